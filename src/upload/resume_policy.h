// When a resumable upload tries again, and when it gives up. Kept apart from
// the exchanges so the rules can be checked without a network or a clock.
//
// Waits grow exponentially with full jitter: before the n-th retry in a row
// the wait is drawn evenly from [0, min(cap, base * 2^(n-1))]. An attempt
// after which the service holds more of the file than before starts the
// series again from the base. The upload gives up after kMaxFruitlessAttempts
// attempts in a row that moved no acknowledged byte, or once kMaxTimeWithout
// Progress has passed since the last one that did.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace reelpost::upload {

inline constexpr std::chrono::milliseconds kRetryBaseWait{1000};
inline constexpr std::chrono::milliseconds kRetryMaxWait{60'000};
inline constexpr uint32_t kMaxFruitlessAttempts = 8;
inline constexpr std::chrono::minutes kMaxTimeWithoutProgress{30};

class ResumePolicy {
 public:
  using Clock = std::chrono::steady_clock;
  // Returns a number drawn evenly from [0, bound].
  using Draw = std::function<uint64_t(uint64_t bound)>;

  // `base` and `cap` as given; `draw` the jitter's source.
  ResumePolicy(Draw draw, Clock::time_point start,
               std::chrono::milliseconds base = kRetryBaseWait,
               std::chrono::milliseconds cap = kRetryMaxWait);

  // An attempt ended; `held_before` and `held_after` are the bytes the
  // service acknowledged before it and after it.
  void AttemptEnded(uint64_t held_before, uint64_t held_after, Clock::time_point now);

  // True once the upload should stop trying.
  bool GivesUp(Clock::time_point now) const;
  // The wait before the next attempt.
  std::chrono::milliseconds NextWait();

  uint32_t attempts() const { return attempts_; }
  uint32_t fruitless_in_a_row() const { return fruitless_; }

 private:
  Draw draw_;
  std::chrono::milliseconds base_;
  std::chrono::milliseconds cap_;
  Clock::time_point last_progress_;
  uint32_t attempts_ = 0;
  uint32_t fruitless_ = 0;
  uint32_t waits_in_series_ = 0;
};

}  // namespace reelpost::upload
