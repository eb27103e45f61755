// What the test process holds open: its handles and threads (on Linux its
// file descriptors and tasks in /proc/self; on Windows the handle count and
// a snapshot's threads). Where the emulator runs in the same process, its
// side of every connection counts too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace reelpost::testing {

struct ProcessResources {
  std::size_t handles = 0;
  std::size_t threads = 0;
  bool operator==(const ProcessResources&) const = default;
};

ProcessResources CountProcessResources();
// Handles the system may still hold a while after an exchange ended, its own
// and not the library's: none on Linux.
extern const std::size_t kHandlesTheSystemKeeps;
// Whether `now` holds no more than `baseline` did, give or take those.
bool ReleasedAll(const ProcessResources& now, const ProcessResources& baseline);
// The count once it has stayed the same for a moment (connections closing
// on the emulator's side after an exchange settle within it).
ProcessResources SteadyProcessResources();
// Waits up to `limit` for the count to fall back to `baseline`
// (ReleasedAll); the last count.
ProcessResources WaitForProcessResources(const ProcessResources& baseline,
                                         std::chrono::milliseconds limit);
std::string Describe(const ProcessResources& resources);

}  // namespace reelpost::testing
