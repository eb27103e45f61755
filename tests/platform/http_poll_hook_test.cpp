#include "platform/http_poll_hook.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelpost::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Asks every 100 ms over 3 s, a byte moving at each of `bytes_at`; the
// moments (from the start) at which the hook was asked.
std::vector<milliseconds> AskedAt(PollSchedule schedule, const std::vector<int>& bytes_at) {
  const Clock::time_point start{};
  PollHookTimer timer;
  std::vector<milliseconds> asked;
  Clock::time_point now = start;
  timer.SetHook([&] {
    asked.push_back(std::chrono::duration_cast<milliseconds>(now - start));
    return false;
  });
  timer.SetSchedule(schedule, start);
  Clock::time_point last_activity = start;
  for (int ms = 0; ms <= 3000; ms += 100) {
    now = start + milliseconds(ms);
    for (int byte : bytes_at) {
      if (byte == ms) last_activity = now;
    }
    timer.AsksToStop(now, last_activity);
  }
  return asked;
}

TEST(PollHookTimerTest, AsksOnAStallOrSteadilyWhateverBytesMove) {
  using V = std::vector<milliseconds>;
  // Still from the start: at the threshold, then at each interval.
  EXPECT_EQ(AskedAt(PollSchedule::kOnStall, {}),
            (V{milliseconds(1000), milliseconds(1500), milliseconds(2000), milliseconds(2500),
               milliseconds(3000)}));
  // A byte every 800 ms keeps a stall from ever being reached.
  EXPECT_EQ(AskedAt(PollSchedule::kOnStall, {800, 1600, 2400}), V{});
  // A byte after the first question starts the count again.
  EXPECT_EQ(AskedAt(PollSchedule::kOnStall, {1200}),
            (V{milliseconds(1000), milliseconds(2200), milliseconds(2700)}));
  // The steady schedule is kept through any trickle.
  EXPECT_EQ(AskedAt(PollSchedule::kSteady, {800, 1600, 2400}),
            (V{milliseconds(1000), milliseconds(1500), milliseconds(2000), milliseconds(2500),
               milliseconds(3000)}));
}

TEST(PollHookTimerTest, AHookThatThrowsHasNotAskedAndNoHookIsNeverDue) {
  PollHookTimer timer;
  const Clock::time_point start{};
  EXPECT_EQ(timer.NextCall(start), std::nullopt);
  EXPECT_FALSE(timer.AsksToStop(start + milliseconds(5000), start));
  int calls = 0;
  timer.SetHook([&]() -> bool {
    ++calls;
    throw 1;
  });
  EXPECT_FALSE(timer.AsksToStop(start + milliseconds(1000), start));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(timer.NextCall(start), start + milliseconds(1500));
}

}  // namespace
}  // namespace reelpost::platform::detail
