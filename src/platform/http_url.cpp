// The URL splitter of http_client.h. The rest of the client lives in
// http_client.cpp.
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/http_client.h"

namespace reelpost::platform {
namespace {

// Components that do not fit a 260-unit buffer with its terminator are
// refused, as the Windows splitter refuses them; callers rely on the bound.
constexpr std::size_t kMaxComponentLength = 259;

bool IsAsciiAlpha(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) {
  return IsAsciiDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Spaces and control characters never belong in a URL; letting them through
// would let a URL reshape the request line.
bool HasForbiddenUnit(std::u16string_view url) {
  for (const char16_t c : url) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsValidScheme(std::u16string_view scheme) {
  // The first unit must be a letter, so "1http" is refused although digits may follow later.
  if (scheme.empty() || !IsAsciiAlpha(scheme.front())) return false;
  for (const char16_t c : scheme) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

bool IsValidRegisteredName(std::u16string_view host) {
  if (host.empty()) return false;
  for (const char16_t c : host) {
    // A percent sign is not in the list, so an escaped host such as "a%20b" is refused. Units from
    // 0x80 up pass as they are.
    const bool allowed = IsAsciiAlpha(c) || IsAsciiDigit(c) || c == u'-' || c == u'.' ||
                         c == u'_' || c == u'~' || c >= 0x80;
    if (!allowed) return false;
  }
  return true;
}

bool IsValidIpLiteral(std::u16string_view host) {
  // Three units is the shortest literal with anything between its brackets, and it keeps the
  // substr below in range.
  if (host.size() < 3 || host.front() != u'[' || host.back() != u']') return false;
  for (const char16_t c : host.substr(1, host.size() - 2)) {
    if (!IsHexDigit(c) && c != u':' && c != u'.') return false;
  }
  return true;
}

bool ParsePort(std::u16string_view text, uint16_t& port) {
  // Five digits reach 99999 at most, so `value` cannot overflow before the range check. "00080"
  // gives 80; "0" and "65536" fail.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (const char16_t c : text) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool SplitHostAndPort(std::u16string_view text, UrlParts& parts) {
  std::u16string_view host = text;
  if (!text.empty() && text.front() == u'[') {
    const auto close = text.find(u']');
    if (close == text.npos) return false;
    host = text.substr(0, close + 1);
    // "[::1]:8080" leaves ":8080" here. Without a port the rest is empty and parts.port keeps the
    // value it came with; "[::1]x" is refused.
    const std::u16string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != u':' || !ParsePort(rest.substr(1), parts.port)) return false;
    }
    if (!IsValidIpLiteral(host)) return false;
  } else {
    // The first colon ends the host, so an IPv6 address needs its brackets: "::1" would leave ":1"
    // as the port and fail. "host:" fails too, as an empty port is refused.
    const auto colon = text.find(u':');
    if (colon != text.npos) {
      host = text.substr(0, colon);
      if (!ParsePort(text.substr(colon + 1), parts.port)) return false;
    }
    if (!IsValidRegisteredName(host)) return false;
  }
  parts.host = host;
  return true;
}

}  // namespace

bool CrackUrl(std::u16string_view url, UrlParts& parts) {
  if (HasForbiddenUnit(url)) return false;

  const auto scheme_end = url.find(u"://");
  if (scheme_end == url.npos || !IsValidScheme(url.substr(0, scheme_end))) return false;
  UrlParts result;
  result.scheme = url.substr(0, scheme_end);
  std::u16string_view rest = url.substr(scheme_end + 3);

  const auto authority_end = std::min(rest.find_first_of(u"/?#"), rest.size());
  std::u16string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  // The last "@" ends the user information: a host never holds one.
  if (const auto at = authority.rfind(u'@'); at != authority.npos) {
    const std::u16string_view user_info = authority.substr(0, at);
    // The first colon splits, so a password may hold more of them: "u:a:b" gives "u" and "a:b".
    // Without a colon the whole text is the user.
    const auto colon = user_info.find(u':');
    result.user = user_info.substr(0, colon);
    if (colon != user_info.npos) result.password = user_info.substr(colon + 1);
    authority.remove_prefix(at + 1);
  }
  if (!SplitHostAndPort(authority, result)) return false;

  const auto extra_begin = std::min(rest.find_first_of(u"?#"), rest.size());
  result.path = rest.substr(0, extra_begin);
  result.extra = rest.substr(extra_begin);

  for (const std::u16string* component : {&result.scheme, &result.user, &result.password,
                                          &result.host, &result.path, &result.extra}) {
    // One component that is too long refuses the whole URL: 259 units pass, 260 do not.
    if (component->size() > kMaxComponentLength) return false;
  }
  // Handed over only here, so a refused URL leaves the caller's parts as they were.
  parts = std::move(result);
  return true;
}

}  // namespace reelpost::platform
