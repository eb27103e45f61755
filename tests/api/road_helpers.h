// What the tests that drive the shared library against the emulator share:
// owners of the library's objects and texts of plain ASCII.
#pragma once

#include <string>

#include "reelpost/reelpost.h"

namespace reelpost::testing {

inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

inline std::string Narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

struct AccountDeleter {
  void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
};
struct JobDeleter {
  void operator()(IGDataUploadThread* job) const { ReleaseGDataUploadThread(job); }
};

}  // namespace reelpost::testing
