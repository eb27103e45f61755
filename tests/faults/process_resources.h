// What the test process holds open: file descriptors and threads, counted
// from /proc/self. The emulator runs in the same process, so its side of
// every connection counts too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace reelpost::testing {

struct ProcessResources {
  std::size_t open_files = 0;
  std::size_t threads = 0;
  bool operator==(const ProcessResources&) const = default;
};

ProcessResources CountProcessResources();
// The count once it has stayed the same for a moment (connections closing
// on the emulator's side after an exchange settle within it).
ProcessResources SteadyProcessResources();
// Waits up to `limit` for the count to fall back to `baseline`; the last
// count.
ProcessResources WaitForProcessResources(const ProcessResources& baseline,
                                         std::chrono::milliseconds limit);
std::string Describe(const ProcessResources& resources);

}  // namespace reelpost::testing
