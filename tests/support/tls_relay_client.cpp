/*
 * Finds the relay's control port and holds one TLS listener there for a test. The port comes from
 * a state file; the listener's constructor then connects, sends a single listen line and reads one
 * reply line followed by the CA's PEM bytes. The control connection stays open as a member,
 * because the relay ends the listener when that connection closes. Trouble is thrown as
 * std::runtime_error, except that having no state file named is reported in a string.
 */
#include "support/tls_relay_client.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace reelpost::testing {
namespace {

// Bounds every wait on the relay, so a stuck relay fails the test instead of
// hanging it.
constexpr int kRelayAnswerMilliseconds = 30'000;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("TLS relay: " + what); }

std::optional<std::string> StateFilePath() {
  // A variable set to an empty string counts as unset, so the build's own path is used.
  if (const char* named = std::getenv("REELPOST_TEST_TLS_RELAY"); named != nullptr && *named) {
    return std::string(named);
  }
#if defined(REELPOST_TEST_TLS_RELAY_STATE)
  return std::string(REELPOST_TEST_TLS_RELAY_STATE);
#else
  return std::nullopt;
#endif
}

void SendAll(net::NativeSocket socket, const std::string& data) {
  std::string_view rest = data;
  while (!rest.empty()) {
    const long sent = net::Send(socket, rest.data(), rest.size());
    if (sent <= 0) Fail("lost the control connection: " + net::LastFailureText());
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Appends what arrives until `buffer` holds `size` bytes or, with
// `until_line_end`, an LF.
void ReceiveInto(net::NativeSocket socket, std::string& buffer, std::size_t size,
                 bool until_line_end) {
  char piece[4096];
  while (buffer.size() < size && !(until_line_end && buffer.find('\n') != std::string::npos)) {
    const long got = net::Receive(socket, piece, sizeof piece);
    if (got <= 0) Fail("no answer on the control connection");
    buffer.append(piece, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<uint16_t> LocateTlsRelay(std::string& unavailable) {
  const std::optional<std::string> path = StateFilePath();
  if (!path) {
    unavailable =
        "TLS test servers need the native TLS relay here; configure with "
        "-DREELPOST_NATIVE_TEST_TOOLS=<Linux build>/tests/support";
    return std::nullopt;
  }
  std::ifstream state(*path);
  std::string line;
  std::getline(state, line);
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), port);
  // The whole line must be a port: "40123x" leaves `end` short of the line's end, "70000"
  // overflows uint16_t, and an empty file makes getline fail.
  if (!state || error != std::errc() || end != line.data() + line.size() || port == 0) {
    Fail("no control port in " + *path + " (is the tls_relay test fixture running?)");
  }
  return port;
}

RelayedTlsListener::RelayedTlsListener(uint16_t control_port, const relay::ListenRequest& request)
    : control_(net::ConnectToLoopback(control_port)) {
  if (!control_.valid()) Fail("nothing answers at 127.0.0.1:" + std::to_string(control_port));
  net::SetReceiveTimeout(control_.get(), kRelayAnswerMilliseconds);
  SendAll(control_.get(), relay::FormatListenRequest(request) + "\n");

  std::string received;
  ReceiveInto(control_.get(), received, relay::kMaxLineBytes, true);
  const std::size_t line_end = received.find('\n');
  if (line_end == std::string::npos) Fail("over-long reply");
  std::string error;
  const auto reply = relay::ParseListenReply(std::string_view(received).substr(0, line_end), error);
  if (!reply) Fail(error);
  // The receive that brought the LF may have brought PEM bytes with it. They are kept here and
  // count towards the total that the next call waits for.
  ca_certificate_pem_ = received.substr(line_end + 1);
  ReceiveInto(control_.get(), ca_certificate_pem_, reply->ca_bytes, false);
  // ReceiveInto stops at or past the wanted size, so a surplus shows only in this comparison.
  if (ca_certificate_pem_.size() != reply->ca_bytes) Fail("more than the announced CA bytes");
  port_ = reply->port;
}

}  // namespace reelpost::testing
