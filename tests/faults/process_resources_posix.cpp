/*
 * Counts the entries of two folders under /proc/self, one entry per open descriptor or task; a
 * folder that cannot be opened counts as 0.
 */
#include <filesystem>
#include <iterator>

#include "faults/process_resources.h"

namespace reelpost::testing {
namespace {

std::size_t EntriesOf(const char* folder) {
  std::error_code error;
  const std::filesystem::directory_iterator entries(folder, error);
  return error ? 0 : static_cast<std::size_t>(std::distance(entries, {}));
}

}  // namespace

const std::size_t kHandlesTheSystemKeeps = 0;

ProcessResources CountProcessResources() {
  // The descriptor open on the folder being listed is counted too, in each call alike.
  return {EntriesOf("/proc/self/fd"), EntriesOf("/proc/self/task")};
}

}  // namespace reelpost::testing
