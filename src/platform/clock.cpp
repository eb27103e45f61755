/*
 * Reads a monotonic clock in milliseconds and puts the calling thread to sleep.
 */
#include <chrono>
#include <thread>

#include "platform/file.h"

namespace reelpost::platform {

uint32_t TickCountMs() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_start);
  // Keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned subtraction of two
  // readings still works across one wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(milliseconds.count()));
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace reelpost::platform
