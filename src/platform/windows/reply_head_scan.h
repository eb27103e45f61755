// Whether the bytes at the front of a reply hold its whole head: interim
// (1xx) heads and the final one, up to the blank line that ends it.
#pragma once

#include <cstddef>
#include <string_view>

namespace reelpost::platform::windows {

enum class HeadScan {
  kIncomplete,  // the head goes on past these bytes, so far within the bound
  kWhole,       // the final head ends within the bound
  kTooLarge,    // the heads take more than `limit` bytes
  // The reply does not begin with a status line: WinInet would take it for
  // a body without a head (HTTP/0.9) and call it a 200.
  kNoStatusLine,
};

// `bytes` are the first bytes of the reply; pass at least `limit` + 4 of
// them when there are that many, so a head ending just at the bound is seen.
HeadScan ScanReplyHead(std::string_view bytes, std::size_t limit);

}  // namespace reelpost::platform::windows
