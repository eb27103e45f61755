/*
 * Takes a settled count of the process's handles and threads before a run, then polls afterwards
 * until the counts are back within that baseline or time runs out.
 */
#include "faults/process_resources.h"

#include <thread>

#include "platform/http_client.h"

namespace reelpost::testing {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSample{20};
constexpr int kSteadySamples = 5;
constexpr milliseconds kLongestWaitForSteady{5000};

}  // namespace

ProcessResources SteadyProcessResources() {
  // Connections kept for reuse are the cache's, not a leak: close them first.
  platform::FlushSharedConnections();
  const auto deadline = std::chrono::steady_clock::now() + kLongestWaitForSteady;
  ProcessResources last = CountProcessResources();
  // Five equal samples in a row, about 100 ms of quiet, end the wait; one that differs restarts
  // the count. At the deadline the latest sample is returned, steady or not.
  for (int same = 0; same < kSteadySamples && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(kSample);
    const ProcessResources now = CountProcessResources();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Fewer than the baseline also passes; only handles get an allowance, so one extra thread fails.
bool ReleasedAll(const ProcessResources& now, const ProcessResources& baseline) {
  return now.threads <= baseline.threads &&
         now.handles <= baseline.handles + kHandlesTheSystemKeeps;
}

ProcessResources WaitForProcessResources(const ProcessResources& baseline, milliseconds limit) {
  platform::FlushSharedConnections();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ProcessResources now = CountProcessResources();
  while (!ReleasedAll(now, baseline) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kSample);
    now = CountProcessResources();
  }
  // After a time-out this still exceeds the baseline, so callers must test it with ReleasedAll.
  return now;
}

std::string Describe(const ProcessResources& resources) {
  return std::to_string(resources.handles) + " handles, " +
         std::to_string(resources.threads) + " threads";
}

}  // namespace reelpost::testing
