/*
 * Waits a bounded time for the state folder's lock by polling TryLock.
 */
#include "state_folder.h"

#include <chrono>
#include <thread>

#include "text_conversion.h"

namespace reelpost::cli {

StateFolder::Lock LockSoon(const StateFolder& folder) {
  using namespace std::chrono_literals;
  // A steady clock, so changing the system time cannot stretch or cut the wait.
  const auto give_up_at = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    if (std::optional<StateFolder::Lock> lock = folder.TryLock()) return std::move(*lock);
    // Checked after a try, so at least one is made.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      throw StateError("another reelpost keeps " + Utf8Of(folder.path()) + " locked");
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace reelpost::cli
