// The control protocol of reelpost-test-tls-relay, a native helper that
// terminates TLS for test processes that cannot (Windows tests under Wine).
// A test process connects to the relay's control port on 127.0.0.1 and sends
// LF-terminated lines:
//
//   listen upstream=<port> validity=current|expired names=<name>[,<name>...]
//     -> ok port=<TLS port> ca-bytes=<n>\n followed by the n bytes of the CA's PEM
//   shutdown
//     -> ok\n, then the relay exits
//   anything else, or a refused request
//     -> error <reason>\n
//
// A listener accepts TLS for a certificate made on the spot for the names
// (and 127.0.0.1), signed by a CA of its own, and relays the plain bytes to
// 127.0.0.1:<upstream> both ways, passing closes and resets through. It
// lives as long as the control connection that asked for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::testing::relay {

inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kMaxCaBytes = 64 * 1024;
inline constexpr std::size_t kMaxNames = 8;

struct ListenRequest {
  uint16_t upstream_port = 0;
  std::vector<std::string> names;
  bool expired = false;
  bool operator==(const ListenRequest&) const = default;
};

struct Command {
  enum class Kind { kListen, kShutdown };
  Kind kind = Kind::kListen;
  ListenRequest listen;
};

struct ListenReply {
  uint16_t port = 0;
  std::size_t ca_bytes = 0;
};

// Lines without their LF.
std::string FormatListenRequest(const ListenRequest& request);
std::string FormatListenReply(const ListenReply& reply);
std::string FormatError(std::string_view reason);

// Nothing when the line is not a well-formed command; `error` says why.
std::optional<Command> ParseCommand(std::string_view line, std::string& error);
// Nothing when the relay refused or the line is malformed; `error` says why.
std::optional<ListenReply> ParseListenReply(std::string_view line, std::string& error);

// Letters, digits, '-' and '.', at most 253 characters: what a certificate's
// DNS name may hold here.
bool IsCertificateName(std::string_view name);

}  // namespace reelpost::testing::relay
