// When a request's poll hook is due, and asking it: the part of the poll
// schedule (http_client.h) that is no platform work, for every backend.
// A backend tells it when a byte last moved and when a step may ask; it
// never asks more often than the schedule allows.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "platform/http_client.h"

namespace reelpost::platform::detail {

class PollHookTimer {
 public:
  using Clock = std::chrono::steady_clock;

  void SetHook(PollHook hook) { hook_ = std::move(hook); }
  void SetSchedule(PollSchedule schedule, Clock::time_point now);
  bool steady() const { return steady_since_.has_value(); }

  // When the hook is next due, given the moment a byte last moved; none
  // without a hook.
  std::optional<Clock::time_point> NextCall(Clock::time_point last_activity) const;
  // Asks the hook if it is due; true when it asks to stop. A hook that
  // throws has not asked.
  bool AsksToStop(Clock::time_point now, Clock::time_point last_activity);

 private:
  PollHook hook_;
  std::optional<Clock::time_point> steady_since_;
  std::optional<Clock::time_point> last_call_;
};

}  // namespace reelpost::platform::detail
