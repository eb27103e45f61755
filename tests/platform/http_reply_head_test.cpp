// Reply heads no service sends, as every backend must meet them: each is a
// reply not understood, refused within a bounded time, while heads within
// the bounds still get through.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/http_transfer.h"
#include "platform/time_limits.h"
#include "support/loopback_server.h"
#include "support/platform_skip.h"

namespace reelpost::platform {
namespace {

using std::chrono::milliseconds;

constexpr char kHost[] = "api.reelpost.test";
constexpr std::chrono::seconds kPromptly{10};
// The head's time limit and the receive time-out become 3 s.
constexpr int kDivisor = 10;

std::string HeaderLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "X-Filler-" + std::to_string(i) + ": .\r\n";
  return lines;
}

std::string Head(const std::string& lines) {
  return "HTTP/1.1 200 OK\r\n" + lines + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
}

std::string LongLine(std::size_t bytes) { return "X-Long: " + std::string(bytes, 'l') + "\r\n"; }

struct HeadCase {
  const char* name;
  std::string reply;
  uint32_t lines_per_second = 0;
  std::optional<int32_t> status_code;  // none: refused as a reply not understood
  // What the WinInet backend gives until its own head bounds are in.
  const char* windows_pending = nullptr;
};

class ReplyHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ReplyHeadTest, IsRefusedAsNotUnderstoodOrGetsThrough) {
  const HeadCase& c = GetParam();
  if (c.windows_pending != nullptr) REELPOST_PENDING_ON_WINDOWS(c.windows_pending);
  testing::LoopbackServer server;
  testing::ScopedEnv connect_to("REELPOST_CONNECT_TO", server.ConnectToEntry(kHost, 80));
  testing::ScopedEnv no_proxy("no_proxy", "*");
  testing::Faults faults;
  faults.raw_reply = c.reply;
  faults.reply_head_lines_per_second = c.lines_per_second;
  server.SetFaults(faults);
  const ScopedTimeLimitDivisor shorter_limits(kDivisor);

  InternetSession session("Clipwright");
  HttpConnection connection(session, kHost, 80);
  HttpRequest request(connection, "GET", "/feeds/api/categories", false);
  const auto started = std::chrono::steady_clock::now();
  const Status status = request.Send();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  if (c.status_code) {
    EXPECT_EQ(status.win32_error(), kErrorSuccess);
    EXPECT_EQ(request.StatusCode(), c.status_code);
  } else {
    EXPECT_EQ(status.win32_error(), kErrorHttpInvalidServerResponse);
    EXPECT_EQ(request.StatusCode(), std::nullopt);
  }
}

const std::size_t kBound = detail::kMaxReplyHeadBytes;
constexpr char kTakenWhole[] = "the head bounds of the WinInet backend; it takes this head (200)";

INSTANTIATE_TEST_SUITE_P(
    Heads, ReplyHeadTest,
    ::testing::Values(
        HeadCase{"GarbageStatusLine", std::string(64, 'H') + "\r\nContent-Length: 0\r\n\r\n", 0,
                 std::nullopt},
        HeadCase{"HeaderLineOverTheBound", Head(LongLine(kBound + 16 * 1024)), 0, std::nullopt},
        HeadCase{"HeaderLineOfAMebibyte", Head(LongLine(1u << 20)), 0, std::nullopt},
        HeadCase{"HundredThousandHeaderLines", Head(HeaderLines(100'000)), 0, std::nullopt},
        // Two lines a second, each well within the receive time-out.
        HeadCase{"HeadTrickledLineByLine", Head(HeaderLines(1000)), 2, std::nullopt},
        HeadCase{"HeadJustWithinTheBound", Head(LongLine(kBound - 1024)), 0, 200},
        HeadCase{"HeadTrickledWithinTheTimeLimit", Head(HeaderLines(6)), 10, 200}),
    [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace reelpost::platform
