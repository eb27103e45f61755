/*
 * Builds the texts a resumable upload sends and judges what comes back, keeping no state and
 * touching no connection. A session address must pass AcceptSessionAddress before any PUT uses it.
 * Reply statuses are then sorted into outcomes, and for a 308 HeldBytesOf turns the Range into the
 * offset from which ContentRangeOf names the next send.
 */
#include "upload/resumable_protocol.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"

namespace reelpost::upload {
namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

// At most 19 digits are taken, and the largest such number is below 2^64, so the value cannot
// overflow. Comparing end with the text's end refuses trailing characters, as in "12a".
std::optional<uint64_t> ParseDecimal(std::string_view text) {
  uint64_t value = 0;
  if (text.empty() || text.size() > 19) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsPrintableAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c > 0x20 && c < 0x7F; });
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::string_view b) {
  return platform::AsciiLower(a) == platform::AsciiLower(platform::Utf8ToUtf16(b));
}

}  // namespace

std::string ResumableSessionPath(std::u16string_view user_name) {
  return "/resumable/feeds/api/users/" + platform::UserPathSegment(user_name) + "/uploads";
}

// L is the last byte's index, hence the minus one: first 100 of total 250 gives "bytes
// 100-249/250".
std::string ContentRangeOf(uint64_t first, uint64_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(total - 1) + "/" +
         std::to_string(total);
}

std::string StatusQueryRangeOf(uint64_t total) { return "bytes */" + std::to_string(total); }

std::optional<uint64_t> HeldBytesOf(std::optional<std::string_view> range, uint64_t total) {
  if (!range) return 0;
  constexpr std::string_view kPrefix = "bytes=0-";
  if (!range->starts_with(kPrefix)) return std::nullopt;
  const std::optional<uint64_t> last = ParseDecimal(range->substr(kPrefix.size()));
  // K is an index, so it must stay below total: with total 250, "bytes=0-99" yields 100 and
  // "bytes=0-250" nothing.
  if (!last || *last >= total) return std::nullopt;
  return *last + 1;
}

SessionReply ClassifySessionReply(int32_t status) {
  switch (status) {
    case 200:
    case 201:
      return SessionReply::kComplete;
    case 308:
      return SessionReply::kIncomplete;
    case 404:
    case 410:
      return SessionReply::kExpired;
    case 500:
    case 502:
    case 503:
    case 504:
      return SessionReply::kRetry;
    default:
      return SessionReply::kRefused;
  }
}

std::optional<SessionAddress> AcceptSessionAddress(std::u16string_view url,
                                                   std::string_view upload_host, bool use_https) {
  platform::UrlParts parts;
  if (!platform::CrackUrl(url, parts)) return std::nullopt;
  const std::u16string_view scheme = use_https ? u"https" : u"http";
  const uint16_t port = use_https ? kHttpsPort : kHttpPort;
  const bool own_port = parts.port == 0 || parts.port == port;
  // A fragment is never sent; one in the address means it is not ours.
  const bool has_fragment = parts.extra.find(u'#') != std::u16string::npos;
  if (parts.scheme != scheme || !own_port || !parts.user.empty() || !parts.password.empty() ||
      has_fragment || parts.path.empty() || !EqualsIgnoringAsciiCase(parts.host, upload_host) ||
      !IsPrintableAscii(parts.path) || !IsPrintableAscii(parts.extra)) {
    return std::nullopt;
  }
  // The host is the caller's own spelling, not the reply's.
  return SessionAddress{std::string(upload_host), platform::Utf16ToUtf8(parts.path + parts.extra),
                        use_https};
}

}  // namespace reelpost::upload
