/*
 * Counts attempts by whether the service came to hold more bytes, and draws retry waits below a
 * ceiling that doubles. GivesUp and NextWait read the counters AttemptEnded updates, so report an
 * attempt before asking either about it.
 */
#include "upload/resume_policy.h"

#include <algorithm>
#include <utility>

namespace reelpost::upload {

ResumePolicy::ResumePolicy(Draw draw, Clock::time_point start, std::chrono::milliseconds base,
                           std::chrono::milliseconds cap)
    : draw_(std::move(draw)), base_(base), cap_(cap), last_progress_(start) {}

void ResumePolicy::AttemptEnded(uint64_t held_before, uint64_t held_after,
                                Clock::time_point now) {
  ++attempts_;
  if (held_after > held_before) {
    fruitless_ = 0;
    waits_in_series_ = 0;
    last_progress_ = now;
  } else {
    ++fruitless_;
  }
}

bool ResumePolicy::GivesUp(Clock::time_point now) const {
  return fruitless_ >= kMaxFruitlessAttempts || now - last_progress_ >= kMaxTimeWithoutProgress;
}

std::chrono::milliseconds ResumePolicy::NextWait() {
  // Doubling stops at the cap, well before the shift could overflow.
  auto ceiling = base_;
  // With base 1000 and cap 60000, six earlier waits double it to 64000, which min then cuts to
  // 60000.
  for (uint32_t i = 0; i < waits_in_series_ && ceiling < cap_; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, cap_);
  ++waits_in_series_;
  return std::chrono::milliseconds(draw_(static_cast<uint64_t>(ceiling.count())));
}

}  // namespace reelpost::upload
