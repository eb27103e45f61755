#include "platform/http_poll_hook.h"

#include <algorithm>

namespace reelpost::platform::detail {

void PollHookTimer::SetSchedule(PollSchedule schedule, Clock::time_point now) {
  if (schedule == PollSchedule::kSteady) {
    steady_since_ = now;
  } else {
    steady_since_.reset();
  }
}

std::optional<PollHookTimer::Clock::time_point> PollHookTimer::NextCall(
    Clock::time_point last_activity) const {
  if (!hook_) return std::nullopt;
  // The schedule restarts from its origin: the steady schedule's start, or
  // the last byte that moved.
  const Clock::time_point origin = steady_since_ ? *steady_since_ : last_activity;
  const Clock::time_point first = origin + kStallBeforePoll;
  if (!last_call_ || *last_call_ < origin) return first;
  return std::max(first, *last_call_ + kPollHookInterval);
}

bool PollHookTimer::AsksToStop(Clock::time_point now, Clock::time_point last_activity) {
  const std::optional<Clock::time_point> due = NextCall(last_activity);
  if (!due || now < *due) return false;
  last_call_ = now;
  try {
    return hook_();
  } catch (...) {
    return false;
  }
}

}  // namespace reelpost::platform::detail
