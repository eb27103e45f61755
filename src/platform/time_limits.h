// Every time limit of an exchange (connect, receive, overall) passes through
// here on its way to the backend, so a test can shorten all of them at once
// and a stall case takes seconds instead of minutes. Hosts cannot reach it:
// it is not part of the library's exported interface.
#pragma once

#include <chrono>

namespace reelpost::platform {

// `limit` divided by the divisor in force (1 unless a test set one), and
// never below 1 ms.
std::chrono::milliseconds ScaledTimeLimit(std::chrono::milliseconds limit);

// For tests only: while it lives, ScaledTimeLimit divides by `divisor`. Not
// nestable.
class ScopedTimeLimitDivisor {
 public:
  explicit ScopedTimeLimitDivisor(int divisor);
  ~ScopedTimeLimitDivisor();
  ScopedTimeLimitDivisor(const ScopedTimeLimitDivisor&) = delete;
  ScopedTimeLimitDivisor& operator=(const ScopedTimeLimitDivisor&) = delete;
};

}  // namespace reelpost::platform
