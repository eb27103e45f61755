#include "platform/windows/reply_head_scan.h"

#include <algorithm>

namespace reelpost::platform::windows {
namespace {

// Where the head starting at `from` ends (just past its blank line), or npos.
// A bare LF ends lines as CR LF does, as WinInet reads them.
std::size_t HeadEnd(std::string_view bytes, std::size_t from) {
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    std::size_t next = at + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

// "HTTP/1.1 100 Continue" and the like, which another head follows; 101
// switches protocols and is final.
bool IsInterim(std::string_view head) {
  const std::size_t space = head.find(' ');
  if (!head.starts_with("HTTP/") || space == std::string_view::npos || head.size() < space + 4) {
    return false;
  }
  const std::string_view code = head.substr(space + 1, 3);
  return code[0] == '1' && code != "101" &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HeadScan ScanReplyHead(std::string_view bytes, std::size_t limit) {
  constexpr std::string_view kStatusLineStart = "HTTP/";
  const std::size_t seen = std::min(bytes.size(), kStatusLineStart.size());
  if (bytes.substr(0, seen) != kStatusLineStart.substr(0, seen)) return HeadScan::kNoStatusLine;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = HeadEnd(bytes, from);
    if (end == std::string_view::npos) {
      return bytes.size() > limit ? HeadScan::kTooLarge : HeadScan::kIncomplete;
    }
    if (end > limit) return HeadScan::kTooLarge;
    if (!IsInterim(bytes.substr(from, end - from))) return HeadScan::kWhole;
    from = end;
  }
}

}  // namespace reelpost::platform::windows
