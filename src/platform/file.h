// Files, paths and clocks. Sizes and offsets are 64-bit throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result_codes.h"

namespace reelpost::platform {

// When a file's content last changed, as finely as the system records it
// (1 ns on Linux, 100 ns on Windows; some file systems keep whole seconds
// or less). For telling two readings of one file apart.
struct FileTime {
  int64_t seconds = 0;       // since 1970-01-01 00:00 UTC; negative before
  uint32_t nanoseconds = 0;  // within the second, below 10^9
  auto operator<=>(const FileTime&) const = default;
};

// A file opened for sequential reading; closed by the destructor.
class InputFile {
 public:
  // Opens the file at a UTF-16 path. On failure the returned file is not
  // open and `status` holds the Windows error (2, 3, 5, ...).
  static InputFile Open(std::u16string_view path, Status& status);

  InputFile() = default;
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool is_open() const { return handle_ != kNoHandle; }
  // Size of the open file as the system reports it now.
  uint64_t Size() const;
  // The open file's modification time as the system reports it now; none
  // when the file is not open or the system cannot say.
  std::optional<FileTime> ModificationTime() const;
  // Reads up to buffer.size() bytes; bytes_read 0 means end of file.
  Status Read(std::span<std::byte> buffer, std::size_t& bytes_read);
  void Close();

 private:
  // A descriptor or a Windows handle, whichever the system gives.
  static constexpr intptr_t kNoHandle = -1;
  explicit InputFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNoHandle;
};

// True when a file or directory exists at the UTF-16 path.
bool PathExists(std::u16string_view path);
// The text after the last path separator ("/", and "\\" on Windows), the
// whole text when there is none.
std::u16string_view FileNameOf(std::u16string_view path);
// The UTF-16 path as the bytes the file system takes.
std::string NativePath(std::u16string_view path);

// Milliseconds of a monotonic clock, wrapping at 32 bits like a tick count.
uint32_t TickCountMs();
void SleepMs(uint32_t milliseconds);

}  // namespace reelpost::platform
