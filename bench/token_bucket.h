// Paces a reader to a link's rate. Capacity accrues at the rate while the
// reader waits or reads, but never more than one burst of it: a link that
// had nothing to carry cannot carry more later.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace reelpost::bench {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // A rate of 0 lets everything through at once.
  TokenBucket(uint64_t bytes_per_second, std::size_t burst_bytes)
      : rate_(static_cast<double>(bytes_per_second)),
        burst_(static_cast<double>(burst_bytes)),
        tokens_(static_cast<double>(burst_bytes)),
        refreshed_(Clock::now()) {}

  // Waits until `wanted` bytes (at most a burst) may go; returns how many.
  std::size_t Take(std::size_t wanted) {
    if (rate_ <= 0) return wanted;
    const double granted = std::min(static_cast<double>(wanted), burst_);
    Refresh();
    if (tokens_ < granted) {
      const auto wait = std::chrono::duration<double>((granted - tokens_) / rate_);
      std::this_thread::sleep_for(wait);
      Refresh();
    }
    tokens_ -= granted;  // may dip below 0 after a short sleep; the next take waits longer
    return static_cast<std::size_t>(granted);
  }

  // Gives back what a read granted but did not use.
  void Refund(std::size_t unused) {
    if (rate_ > 0) tokens_ = std::min(burst_, tokens_ + static_cast<double>(unused));
  }

 private:
  void Refresh() {
    const auto now = Clock::now();
    tokens_ =
        std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - refreshed_).count());
    refreshed_ = now;
  }

  double rate_;
  double burst_;
  double tokens_;
  Clock::time_point refreshed_;
};

}  // namespace reelpost::bench
