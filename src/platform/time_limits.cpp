#include "platform/time_limits.h"

#include <algorithm>
#include <atomic>

namespace reelpost::platform {
namespace {

// The one process-wide knob: read by every exchange, written only by tests.
std::atomic<int> g_divisor{1};

}  // namespace

std::chrono::milliseconds ScaledTimeLimit(std::chrono::milliseconds limit) {
  const int divisor = g_divisor.load(std::memory_order_relaxed);
  if (divisor <= 1 || limit.count() <= 0) return limit;
  return std::max(limit / divisor, std::chrono::milliseconds(1));
}

ScopedTimeLimitDivisor::ScopedTimeLimitDivisor(int divisor) { g_divisor.store(std::max(divisor, 1)); }
ScopedTimeLimitDivisor::~ScopedTimeLimitDivisor() { g_divisor.store(1); }

}  // namespace reelpost::platform
