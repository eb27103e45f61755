/*
 * Counts the entries of two folders under /proc/self and polls those counts every 20 ms, until
 * they either stop changing or equal an earlier count. Both polling functions flush the shared
 * connections before the first count. On a timeout they return the last count instead of failing,
 * so the caller has to compare the result itself.
 */
#include "faults/process_resources.h"

#include <filesystem>
#include <iterator>
#include <thread>

#include "platform/http_client.h"

namespace reelpost::testing {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSample{20};
constexpr int kSteadySamples = 5;
constexpr milliseconds kLongestWaitForSteady{5000};

// A folder that cannot be opened counts as 0 instead of throwing. The iterator holds a descriptor
// of its own while it walks /proc/self/fd, which adds the same one entry to every count and so
// cancels out in comparisons.
std::size_t EntriesOf(const char* folder) {
  std::error_code error;
  const std::filesystem::directory_iterator entries(folder, error);
  return error ? 0 : static_cast<std::size_t>(std::distance(entries, {}));
}

}  // namespace

ProcessResources CountProcessResources() {
  return {EntriesOf("/proc/self/fd"), EntriesOf("/proc/self/task")};
}

ProcessResources SteadyProcessResources() {
  // Connections kept for reuse are the cache's, not a leak: close them first.
  platform::FlushSharedConnections();
  const auto deadline = std::chrono::steady_clock::now() + kLongestWaitForSteady;
  ProcessResources last = CountProcessResources();
  for (int same = 0; same < kSteadySamples && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(kSample);
    const ProcessResources now = CountProcessResources();
    // One differing count starts the run over. Five equal comparisons in a row take at least 100
    // ms.
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

ProcessResources WaitForProcessResources(const ProcessResources& baseline, milliseconds limit) {
  platform::FlushSharedConnections();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ProcessResources now = CountProcessResources();
  while (!(now == baseline) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kSample);
    now = CountProcessResources();
  }
  return now;
}

std::string Describe(const ProcessResources& resources) {
  return std::to_string(resources.open_files) + " open files, " +
         std::to_string(resources.threads) + " threads";
}

}  // namespace reelpost::testing
