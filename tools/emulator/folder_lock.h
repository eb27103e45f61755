// An exclusive hold on a data folder for as long as its owner lives. A second
// emulator on the same folder would rewrite ca.pem under the hosts of the
// first one. The kernel drops the hold with the process, so an emulator that
// crashed leaves nothing stale behind (only the empty-ish lock file).
#pragma once

#include <filesystem>

#include "emulator/unique_fd.h"

namespace reelpost::emulator {

class FolderLock {
 public:
  // Takes the hold on `folder`, which must exist. Throws std::runtime_error
  // naming the folder (and the holder's process id) when another emulator
  // has it, or when the lock file cannot be opened.
  explicit FolderLock(const std::filesystem::path& folder);

 private:
  UniqueFd file_;
};

}  // namespace reelpost::emulator
