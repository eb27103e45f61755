#include "platform/windows/http_target.h"

#include <algorithm>
#include <vector>

namespace reelpost::platform::windows {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal takes its length from `a` alone and would read
// past a shorter `b`.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Spaces and control bytes would let the address reshape the request line.
bool HasForbiddenByte(std::string_view url) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control bytes.
  return std::any_of(url.begin(), url.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

// Digits only, leading zeros allowed; 0 is taken and fails when connecting.
bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
  uint32_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after every digit, so a long run of digits is refused before `value` can wrap
    // around; `port` is written only on success.
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Only for characters that passed IsHex: 'B' gives 'b' - 'a' + 10 = 11.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return AsciiLower(c) - 'a' + 10;
}

// "%XX" escapes decoded; a "%" that starts no escape stays as it is.
std::string DecodePercent(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoding is a single pass whose output is not scanned again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// A registered name may hold anything but blanks, control bytes, the
// delimiters and the characters the Linux backend refuses.
bool IsValidRegisteredName(std::string_view host) {
  constexpr std::string_view kRefused = "!\"#$&'()*+,/:;<=>?@[\\]^`{}";
  return !host.empty() && std::none_of(host.begin(), host.end(), [&](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
           kRefused.find(c) != std::string_view::npos;
  });
}

// Four decimal parts of 0 to 255 without leading zeros, as inet_pton reads
// the end of an IPv6 address.
bool IsDottedQuad(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 4 && IsDigit(text[digits])) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    text.remove_prefix(digits);
  }
  return text.empty();
}

// The text forms inet_pton takes, as the Linux backend checks them: eight
// groups of one to four hex digits, where one "::" stands for one or more
// zero groups and a dotted IPv4 address may take the last two.
bool IsValidIpv6Address(std::string_view text) {
  int groups = 0;
  bool compressed = text.starts_with("::");
  if (compressed) {
    text.remove_prefix(2);
  } else if (text.starts_with(':')) {
    return false;
  }
  while (!text.empty()) {
    const auto colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!IsDottedQuad(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), IsHex)) {
      return false;
    }
    ++groups;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      if (compressed) return false;
      compressed = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return false;
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

// One part of a numeric IPv4 address: decimal, octal after "0", hex after "0x".
bool ParseIpv4Part(std::string_view part, uint64_t& value) {
  int base = 10;
  // A bare "0x" is too short for this branch, falls to octal and fails on the 'x'; a lone "0"
  // stays decimal.
  if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return false;
  value = 0;
  for (const char c : part) {
    // 99 is above every base, so a character that is no digit fails the same test as an 8 in an
    // octal part.
    const int digit = IsHex(c) ? HexValue(c) : 99;
    if (digit >= base) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

// Numeric IPv4 forms ("1.2.3", "0x7f.1", "2130706433") in dotted-quad form,
// the way the Linux backend names them; other names pass unchanged.
std::string NormalizedIpv4(const std::string& host) {
  std::vector<uint64_t> parts;
  std::string_view rest = host;
  while (true) {
    const auto dot = rest.find('.');
    uint64_t value = 0;
    // A fifth part, an empty one (as after a trailing dot) or one that is not a number makes the
    // host an ordinary name, not an error.
    if (parts.size() == 4 || !ParseIpv4Part(rest.substr(0, dot), value)) return host;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return host;
    address |= parts[i] << (8 * (3 - i));
  }
  const int last_bits = 8 * static_cast<int>(5 - parts.size());
  if (parts.back() >= (uint64_t{1} << last_bits)) return host;
  address |= parts.back();
  std::string dotted;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!dotted.empty()) dotted += '.';
    dotted += std::to_string((address >> shift) & 0xFF);
  }
  return dotted;
}

// "[v6]" with an optional zone ("%25eth0" or "%eth0", up to 15 characters),
// which is dropped.
bool ParseIpLiteral(std::string_view literal, HttpTarget& target) {
  std::string_view address = literal.substr(1, literal.size() - 2);
  if (const auto percent = address.find('%'); percent != std::string_view::npos) {
    std::string_view zone = address.substr(percent + 1);
    if (zone.size() > 2 && zone.starts_with("25")) zone.remove_prefix(2);
    if (zone.empty() || zone.size() > 15) return false;
    address = address.substr(0, percent);
  }
  if (!IsValidIpv6Address(address)) return false;
  target.host = "[" + std::string(address) + "]";
  target.connect_host = std::string(address);
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; an empty port ("host:") is
// the default one.
bool ParseAuthority(std::string_view authority, HttpTarget& target) {
  if (const auto at = authority.find('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information is never sent
  }
  std::string_view host = authority;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port_text = rest.substr(1);
    if (!ParseIpLiteral(host, target)) return false;
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    // A numeric address is read as written; only a name is decoded, as the
    // Linux backend reads them ("%31" is the name "1", not 0.0.0.1).
    target.host = NormalizedIpv4(std::string(host));
    if (target.host == host) {
      target.host = DecodePercent(host);
      if (!IsValidRegisteredName(target.host)) return false;
    }
    target.connect_host = target.host;
  }
  target.port = target.secure ? 443 : 80;
  if (!port_text.empty() && !ParsePort(port_text, target.port)) return false;
  target.connect_port = target.port;
  return true;
}

}  // namespace

std::string HttpTarget::HostHeader() const {
  const uint16_t default_port = secure ? 443 : 80;
  // The default depends on the scheme: port 443 is left out for https but written as ":443" for
  // http.
  return port == default_port ? host : host + ":" + std::to_string(port);
}

Status ParseHttpTarget(std::string_view url, HttpTarget& target) {
  const Status invalid(kErrorInternetInvalidUrl);
  if (HasForbiddenByte(url)) return invalid;
  const auto scheme_end = url.find(':');
  if (scheme_end == std::string_view::npos) return invalid;
  // Filled separately and moved out at the end, so a failed parse leaves the caller's `target`
  // untouched.
  HttpTarget result;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (EqualsIgnoringCase(scheme, "https")) {
    result.secure = true;
  } else if (!EqualsIgnoringCase(scheme, "http")) {
    return invalid;
  }
  // One to three slashes, as the Linux backend takes them.
  std::string_view rest = url.substr(scheme_end + 1);
  // A fourth slash stays in `rest` and ends the authority at once; the empty host is then refused.
  std::size_t slashes = 0;
  while (slashes < 3 && slashes < rest.size() && rest[slashes] == '/') ++slashes;
  if (slashes == 0) return invalid;
  rest.remove_prefix(slashes);
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (!ParseAuthority(rest.substr(0, authority_end), result)) return invalid;
  rest.remove_prefix(authority_end);
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  result.object = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  target = std::move(result);
  return Status::Ok();
}

void ApplyConnectTo(const std::vector<std::string>& entries, HttpTarget& target) {
  for (const auto& entry : entries) {
    std::string_view parts[4];
    std::string_view rest = entry;
    bool complete = true;
    for (int i = 0; i < 3 && complete; ++i) {
      const auto colon = rest.find(':');
      complete = colon != std::string_view::npos;
      if (!complete) break;
      parts[i] = rest.substr(0, colon);
      rest.remove_prefix(colon + 1);
    }
    // Whatever follows the third colon is the last part, so a surplus colon ends up here and fails
    // ParsePort.
    parts[3] = rest;
    uint16_t port = 0;
    uint16_t connect_port = 0;
    // An entry that is incomplete or has a bad or empty port is skipped, and later entries still
    // get their turn.
    if (!complete || !ParsePort(parts[1], port) || !ParsePort(parts[3], connect_port)) continue;
    if (!EqualsIgnoringCase(parts[0], target.host) || port != target.port) continue;
    target.connect_host = std::string(parts[2]);
    target.connect_port = connect_port;
    target.remapped = true;
    return;
  }
}

}  // namespace reelpost::platform::windows
