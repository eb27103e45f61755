// The added header block: whatever a caller passes, an accepted block splits
// into lines that cannot start a line of their own on the wire.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/http_header_block.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace detail = reelpost::platform::detail;
  using reelpost::fuzz::Require;
  const std::string_view block(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> lines;
  const auto status = detail::SplitHeaderBlock(block, lines);
  if (!status.ok()) {
    // The vector was empty before the call, so any element here would be a line kept from a block
    // that was then refused.
    Require(lines.empty(), "refused block appends nothing");
    return 0;
  }
  for (const std::string& line : lines) {
    // The explicit length 3 keeps the NUL in the searched set. A view made from the literal alone
    // would end at that NUL and look for CR and LF only.
    Require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
            "accepted line holds no CR, LF or NUL");
    Require(line.find(':') != std::string::npos, "accepted line has a colon");
    Require(!detail::HeaderName(line).empty(), "accepted line has a name");
    Require(reelpost::platform::IsSafeHeaderValue(detail::HeaderValue(line)),
            "accepted value is a safe header value");
    (void)detail::ParseContentLength(detail::HeaderValue(line));
  }
  if (!lines.empty()) {
    const std::string name(detail::HeaderName(lines.front()));
    // A non-empty result is enough, because a block may repeat a name and the lookup may then find
    // several lines.
    Require(!detail::FindHeaders(lines, name).empty(), "a line's own name finds it");
  }
  (void)detail::ParseContentLength(block);
  return 0;
}
