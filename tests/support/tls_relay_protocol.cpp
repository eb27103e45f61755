/*
 * Writes and reads the one-line messages that pass between a test process and the relay. The
 * Format functions build a line without its LF, and the Parse functions split such a line into
 * space-separated key=value words and check every value before handing back a struct. Failure is
 * an empty optional plus a reason in `error`, which the parsers leave untouched on success. The
 * string views made on the way point into the caller's line, while the returned structs own their
 * text.
 */
#include "support/tls_relay_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace reelpost::testing::relay {
namespace {

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers depend on this, either skipping the empty parts or refusing them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that does not fit, so "12x" would read as 12
  // without the check on `end`. A value too large for Number, such as 65536 for a port, comes back
  // as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  const auto port = ParseNumber<uint16_t>(text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

// key=value words after the command word; false on a word without '='.
bool ParseFields(std::string_view rest,
                 std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  for (std::string_view word : Split(rest, ' ')) {
    // Repeated, leading or trailing spaces leave empty words, which are harmless.
    if (word.empty()) continue;
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) return false;
    fields.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return true;
}

std::optional<ListenRequest> ParseListen(std::string_view rest, std::string& error) {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  if (!ParseFields(rest, fields)) {
    error = "listen takes key=value fields";
    return std::nullopt;
  }
  ListenRequest request;
  bool has_validity = false;
  // A repeated upstream or validity overrides the earlier one, while repeated names add to the
  // list.
  for (const auto& [key, value] : fields) {
    if (key == "upstream") {
      const auto port = ParsePort(value);
      if (!port) {
        error = "bad upstream port";
        return std::nullopt;
      }
      request.upstream_port = *port;
    } else if (key == "validity") {
      if (value != "current" && value != "expired") {
        error = "validity is current or expired";
        return std::nullopt;
      }
      request.expired = value == "expired";
      has_validity = true;
    } else if (key == "names") {
      // "names=" yields one empty name, so it passes the emptiness check below and is refused by
      // IsCertificateName.
      for (std::string_view name : Split(value, ',')) request.names.emplace_back(name);
    } else {
      error = "unknown field " + std::string(key);
      return std::nullopt;
    }
  }
  // Zero can stand for a missing upstream because ParsePort never lets a zero through.
  if (request.upstream_port == 0 || !has_validity || request.names.empty()) {
    error = "listen needs upstream, validity and names";
    return std::nullopt;
  }
  if (request.names.size() > kMaxNames ||
      !std::all_of(request.names.begin(), request.names.end(), IsCertificateName)) {
    error = "bad certificate names";
    return std::nullopt;
  }
  return request;
}

}  // namespace

bool IsCertificateName(std::string_view name) {
  return !name.empty() && name.size() <= 253 && std::all_of(name.begin(), name.end(), [](char c) {
    // isalnum is undefined for negative values, which a plain char may hold for bytes above 127,
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

// Does not check the names: one that holds a space or comma would be read back as different words
// or names, and it is ParseListen that refuses what results.
std::string FormatListenRequest(const ListenRequest& request) {
  std::string line = "listen upstream=" + std::to_string(request.upstream_port) +
                     " validity=" + (request.expired ? "expired" : "current") + " names=";
  for (std::size_t i = 0; i < request.names.size(); ++i) {
    if (i > 0) line += ',';
    line += request.names[i];
  }
  return line;
}

std::string FormatListenReply(const ListenReply& reply) {
  return "ok port=" + std::to_string(reply.port) + " ca-bytes=" + std::to_string(reply.ca_bytes);
}

std::string FormatError(std::string_view reason) {
  std::string line = "error ";
  // One line, whatever the reason holds.
  for (char c : reason) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

std::optional<Command> ParseCommand(std::string_view line, std::string& error) {
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  Command command;
  // "shutdown now" has a rest, so it falls through to the unknown command error.
  if (word == "shutdown" && rest.empty()) {
    command.kind = Command::Kind::kShutdown;
    return command;
  }
  if (word == "listen") {
    auto request = ParseListen(rest, error);
    if (!request) return std::nullopt;
    command.kind = Command::Kind::kListen;
    command.listen = std::move(*request);
    return command;
  }
  error = "unknown command";
  return std::nullopt;
}

std::optional<ListenReply> ParseListenReply(std::string_view line, std::string& error) {
  if (line.starts_with("error ")) {
    error = "relay refused: " + std::string(line.substr(6));
    return std::nullopt;
  }
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  if (!line.starts_with("ok ") || !ParseFields(line.substr(3), fields)) {
    error = "malformed relay reply";
    return std::nullopt;
  }
  ListenReply reply;
  std::optional<std::size_t> ca_bytes;
  // Unknown keys are skipped here, unlike in ParseListen. A bad port leaves reply.port at 0 and a
  // bad count leaves ca_bytes empty, and the check after the loop catches both.
  for (const auto& [key, value] : fields) {
    if (key == "port") {
      if (const auto port = ParsePort(value)) reply.port = *port;
    } else if (key == "ca-bytes") {
      ca_bytes = ParseNumber<std::size_t>(value);
    }
  }
  // The upper bound limits how many bytes the client will wait for and hold on the word of the
  // reply.
  if (reply.port == 0 || !ca_bytes || *ca_bytes == 0 || *ca_bytes > kMaxCaBytes) {
    error = "malformed relay reply";
    return std::nullopt;
  }
  reply.ca_bytes = *ca_bytes;
  return reply;
}

}  // namespace reelpost::testing::relay
