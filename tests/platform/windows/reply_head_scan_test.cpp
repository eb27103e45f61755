// Whether the front of a reply holds its whole head, within a bound.
#include "platform/windows/reply_head_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace reelpost::platform::windows {
namespace {

// The first bytes of a reply, the bound on its head in bytes, and the verdict the scan must give.
struct ScanCase {
  const char* name;
  std::string bytes;
  std::size_t limit;
  HeadScan expected;
};

class ReplyHeadScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ReplyHeadScanTest, TellsWholeFromPartialAndTooLarge) {
  EXPECT_EQ(ScanReplyHead(GetParam().bytes, GetParam().limit), GetParam().expected);
}

// 38 bytes: 15 of status line, 17 of header, and three line ends of two. A limit of 38 therefore
// still admits it and 37 does not.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";

// An interim 100 head does not end the search, and its 25 bytes count: with the 38 of kHead the
// end falls at 63, over the limit of 48, though kHead alone would fit. Status 101 is the exception
// and ends the scan at once. A short prefix is judged by whether it can still grow into a status
// line, so "HTT" waits for more while "<h" is refused after two bytes.
INSTANTIATE_TEST_SUITE_P(
    Heads, ReplyHeadScanTest,
    ::testing::Values(
        ScanCase{"Empty", "", 64, HeadScan::kIncomplete},
        ScanCase{"StatusLineOnly", "HTTP/1.1 200 OK\r\n", 64, HeadScan::kIncomplete},
        ScanCase{"WholeWithBody", kHead + "ok", 64, HeadScan::kWhole},
        ScanCase{"EndingExactlyAtTheBound", kHead, kHead.size(), HeadScan::kWhole},
        ScanCase{"EndingOneByteOver", kHead, kHead.size() - 1, HeadScan::kTooLarge},
        ScanCase{"NoEndAndPastTheBound", "HTTP/1.1 200 OK\r\nX: " + std::string(80, 'x'), 64,
                 HeadScan::kTooLarge},
        ScanCase{"BareLineFeeds", "HTTP/1.1 200 OK\nA: 1\n\n", 64, HeadScan::kWhole},
        ScanCase{"MixedLineEnds", "HTTP/1.1 200 OK\nA: 1\n\r\n", 64, HeadScan::kWhole},
        ScanCase{"InterimThenNothing", "HTTP/1.1 100 Continue\r\n\r\n", 64, HeadScan::kIncomplete},
        ScanCase{"InterimThenFinal", "HTTP/1.1 100 Continue\r\n\r\n" + kHead, 128,
                 HeadScan::kWhole},
        ScanCase{"InterimsCountTowardsTheBound", "HTTP/1.1 100 Continue\r\n\r\n" + kHead,
                 kHead.size() + 10, HeadScan::kTooLarge},
        ScanCase{"SwitchingProtocolsIsFinal", "HTTP/1.1 101 Switching\r\n\r\n", 64,
                 HeadScan::kWhole},
        // Without a status line WinInet would make a 200 of any bytes.
        ScanCase{"StartOfAStatusLine", "HTT", 64, HeadScan::kIncomplete},
        ScanCase{"GarbageInsteadOfAStatusLine", "HHHHHHHH\r\n\r\n", 64, HeadScan::kNoStatusLine},
        ScanCase{"ShortGarbage", "<h", 64, HeadScan::kNoStatusLine}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace reelpost::platform::windows
