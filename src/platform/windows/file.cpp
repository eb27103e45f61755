#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "platform/windows/win32_path.h"

namespace reelpost::platform {
namespace {

// A path with a NUL inside would name a different file once it reaches the
// system, so it names none.
bool HasEmbeddedNul(std::u16string_view path) { return path.find(u'\0') != path.npos; }

// The error numbers the Linux backend gives for the same faults; any other
// error is the system's own number.
uint32_t OpenError(DWORD error) {
  switch (error) {
    case ERROR_DIRECTORY:  // a file where a folder was expected
    case ERROR_BAD_PATHNAME:
      return kErrorPathNotFound;
    default:
      return error;
  }
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// FILETIME counts 100-ns units from 1601-01-01 UTC.
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// Largest single ReadFile request; DWORD counts cap it below 4 GiB.
constexpr std::size_t kMaxReadPiece = 1u << 30;

}  // namespace

InputFile InputFile::Open(std::u16string_view path, Status& status) {
  if (HasEmbeddedNul(path)) {
    status = Status(kErrorInvalidName);
    return InputFile();
  }
  // The system answers "path not found" for an empty name; Linux, and hosts
  // that compare codes, expect "file not found".
  if (path.empty()) {
    status = Status(kErrorFileNotFound);
    return InputFile();
  }
  // Other programs may keep the file open, even for writing, as on Linux.
  const HANDLE handle =
      CreateFileW(windows::Win32Path(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    status = Status(OpenError(GetLastError()));
    return InputFile();
  }
  InputFile file(reinterpret_cast<intptr_t>(handle));
  // Pipes and devices have no size to stream: refused as a directory is.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    status = Status(kErrorAccessDenied);
    return InputFile();
  }
  status = Status::Ok();
  return file;
}

uint64_t InputFile::Size() const {
  LARGE_INTEGER size{};
  if (handle_ == kNoHandle || !GetFileSizeEx(AsHandle(handle_), &size) || size.QuadPart < 0) {
    return 0;
  }
  return static_cast<uint64_t>(size.QuadPart);
}

std::optional<FileTime> InputFile::ModificationTime() const {
  FILETIME written{};
  if (handle_ == kNoHandle || !GetFileTime(AsHandle(handle_), nullptr, nullptr, &written)) {
    return std::nullopt;
  }
  const uint64_t units = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  return FileTime{
      .seconds = static_cast<int64_t>(units / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970,
      .nanoseconds = static_cast<uint32_t>(units % kFileTimeUnitsPerSecond) * 100};
}

// Fills the buffer unless the end of the file comes first, so a short count
// always means the end was reached.
Status InputFile::Read(std::span<std::byte> buffer, std::size_t& bytes_read) {
  bytes_read = 0;
  if (handle_ == kNoHandle) return Status(kErrorInvalidHandle);
  while (bytes_read < buffer.size()) {
    const auto wanted = static_cast<DWORD>(std::min(buffer.size() - bytes_read, kMaxReadPiece));
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), buffer.data() + bytes_read, wanted, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return Status(error);
    }
    if (got == 0) break;
    bytes_read += got;
  }
  return Status::Ok();
}

void InputFile::Close() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(std::exchange(handle_, kNoHandle)));
}

bool PathExists(std::u16string_view path) {
  if (path.empty() || HasEmbeddedNul(path)) return false;
  return GetFileAttributesW(windows::Win32Path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::u16string_view FileNameOf(std::u16string_view path) {
  const auto separator = path.find_last_of(u"/\\");
  return separator == path.npos ? path : path.substr(separator + 1);
}

// The wide calls take UTF-16 itself; the narrow form is UTF-8, this
// library's "ANSI" code page on every platform.
std::string NativePath(std::u16string_view path) { return Utf16ToUtf8(path); }

}  // namespace reelpost::platform
