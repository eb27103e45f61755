// The parts of InputFile that do not depend on the system; each backend
// provides Open, Size, ModificationTime, Read and Close.
#include "platform/file.h"

#include <utility>

namespace reelpost::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

}  // namespace reelpost::platform
