#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/posix/system_errors.h"
#include "platform/text.h"

namespace reelpost::platform {
namespace {

// A path with a NUL inside would name a different file once it reaches the
// system, so it names none.
bool HasEmbeddedNul(std::u16string_view path) { return path.find(u'\0') != path.npos; }

// Windows tells a missing file (2) from a missing folder on the way to it
// (3); Linux answers ENOENT for both.
uint32_t OpenError(int error, const std::string& native_path) {
  if (error == ENOENT) {
    const auto slash = native_path.rfind('/');
    if (slash != std::string::npos && slash != 0) {
      struct stat info {};
      const std::string parent = native_path.substr(0, slash);
      if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kErrorPathNotFound;
    }
  }
  return Win32ErrorFromErrno(error);
}

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

InputFile InputFile::Open(std::u16string_view path, Status& status) {
  if (HasEmbeddedNul(path)) {
    status = Status(kErrorInvalidName);
    return InputFile();
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are
  // accepted below, for which the flag changes nothing.
  const std::string native = NativePath(path);
  int fd = -1;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    status = Status(OpenError(errno, native));
    return InputFile();
  }
  InputFile file(fd);

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    status = Status(Win32ErrorFromErrno(errno));
    return InputFile();
  }
  // Like a Windows open of a directory without backup semantics: access
  // denied. Devices, FIFOs and sockets have no size to stream, so they are
  // refused the same way.
  if (!S_ISREG(info.st_mode)) {
    status = Status(kErrorAccessDenied);
    return InputFile();
  }
  status = Status::Ok();
  return file;
}

uint64_t InputFile::Size() const {
  struct stat info {};
  const int fd = Descriptor(handle_);
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

std::optional<FileTime> InputFile::ModificationTime() const {
  struct stat info {};
  const int fd = Descriptor(handle_);
  if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
  return FileTime{.seconds = info.st_mtim.tv_sec,
                  .nanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec)};
}

// Fills the buffer unless the end of the file comes first, as a Windows read
// of a disk file does, so a short count always means the end was reached.
Status InputFile::Read(std::span<std::byte> buffer, std::size_t& bytes_read) {
  bytes_read = 0;
  const int fd = Descriptor(handle_);
  if (fd < 0) return Status(kErrorInvalidHandle);
  while (bytes_read < buffer.size()) {
    const std::size_t wanted = std::min<std::size_t>(buffer.size() - bytes_read, SSIZE_MAX);
    const ssize_t got = ::read(fd, buffer.data() + bytes_read, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status(Win32ErrorFromErrno(errno));
    }
    if (got == 0) break;
    bytes_read += static_cast<std::size_t>(got);
  }
  return Status::Ok();
}

void InputFile::Close() {
  if (handle_ != kNoHandle) {
    // No retry on EINTR: on Linux the descriptor is released either way.
    ::close(Descriptor(std::exchange(handle_, kNoHandle)));
  }
}

bool PathExists(std::u16string_view path) {
  if (path.empty() || HasEmbeddedNul(path)) return false;
  struct stat info {};
  return ::stat(NativePath(path).c_str(), &info) == 0;
}

std::u16string_view FileNameOf(std::u16string_view path) {
  const auto slash = path.rfind(u'/');
  return slash == path.npos ? path : path.substr(slash + 1);
}

std::string NativePath(std::u16string_view path) { return Utf16ToUtf8(path); }

}  // namespace reelpost::platform
