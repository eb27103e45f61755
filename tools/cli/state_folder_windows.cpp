/*
 * Implements the state folder with Win32 file calls. Open creates the folder and checks that it is
 * a real directory; after that a StateFolder carries just the path, from which each operation
 * builds the full name of its file. Failed calls surface as StateError with the system's own
 * words, except where a missing file or a taken lock is an ordinary answer. Replace writes a
 * temporary file and moves it into place, and TryLock uses a file of its own, so a held lock does
 * not depend on files that get replaced.
 */
#include <windows.h>

#include <atomic>
#include <string>

#include "state_folder.h"
#include "terminal.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

constexpr wchar_t kLockName[] = L".lock";

// An owned file handle, closed once.
class FileHandle {
 public:
  // INVALID_HANDLE_VALUE marks the empty state because that, not null, is what CreateFileW returns
  // on failure.
  explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  FileHandle& operator=(FileHandle&& other) noexcept {
    // Without this check a self-assignment would close the very handle it is meant to keep.
    if (this != &other) {
      Reset();
      handle_ = other.handle_;
      other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~FileHandle() { Reset(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  void Reset() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  HANDLE handle_;
};

// Falls back to the number, as in "error 5", when the system has no text for the code.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message =
      length > 0 ? ToUtf8(std::wstring_view(text, length)) : "error " + std::to_string(error);
  // FormatMessageW allocated the buffer; after a failure the pointer is still null, which
  // LocalFree accepts.
  LocalFree(text);
  // System texts end in a full stop and a line break; "Access is denied.\r\n" becomes "Access is
  // denied" so that it fits inside a longer message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// The default argument is evaluated at each call. A caller that makes other system calls first
// must save the code and pass it, as Replace does.
StateError Failure(const std::string& what, DWORD error = GetLastError()) {
  return StateError(what + ": " + SystemMessage(error));
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Missing parents are made one by one; the folder's own step must not be a
// link (a junction or a symbolic link planted in its place).
void MakeFolder(const std::filesystem::path& path) {
  std::filesystem::path made;
  // For C:\a\b the steps are C:, C:\, C:\a and C:\a\b, and the last two are created.
  for (const std::filesystem::path& part : path) {
    made /= part;
    if (!made.has_relative_path()) continue;  // the drive and its root
    // "Already exists" is also the answer when a file has the name; for the last step the
    // attribute check below catches that.
    if (!CreateDirectoryW(made.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw Failure("cannot create " + Utf8Of(made));
    }
  }
  // These are the attributes of the link itself, not of its target, so a link shows up here.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw Failure("cannot open " + Utf8Of(path));
  if (IsLink(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw StateError(Utf8Of(path) + " is not a folder (a link or a file is in its place)");
  }
}

// Opened as itself, not as what a link in its place points to.
FileHandle OpenExisting(const std::filesystem::path& path, DWORD access, DWORD share) {
  return FileHandle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The process number keeps processes apart and the atomic count keeps calls within one apart: the
// first call for "session" in process 412 gives ".session.412.1.new".
std::wstring TemporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return ToWide("." + name + "." + std::to_string(GetCurrentProcessId()) + "." +
                std::to_string(++counter) + ".new");
}

void WriteAll(HANDLE file, std::string_view text, const std::string& what) {
  while (!text.empty()) {
    // At most 1,048,576 bytes go in one call, so the size always fits a DWORD: 2,500,000 bytes go
    // as two full pieces and one of 402,848.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD wrote = 0;
    if (!WriteFile(file, text.data(), piece, &wrote, nullptr) || wrote == 0) {
      throw Failure("cannot write " + what);
    }
    text.remove_prefix(wrote);
  }
}

}  // namespace

// The folder sits in the user's profile, whose access list admits the user
// (and the system and administrators, who can read any file anyway); a new
// file takes that list from the folder.
struct StateFolder::Handle {
  std::filesystem::path path;

  std::filesystem::path Named(const std::string& name) const { return path / ToWide(name); }
};

struct StateFolder::Lock::Handle {
  FileHandle file;
  bool locked = false;

  // The body runs before the member `file` is destroyed, so the range is unlocked while the handle
  // is still open. `locked` stays false when TryLock fails, and then the handle is just closed.
  ~Handle() {
    OVERLAPPED whole{};
    if (locked) UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }
};

std::optional<std::filesystem::path> StateFolder::DefaultPath() {
  const std::optional<std::string> local = EnvironmentVariable("LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  const std::filesystem::path base = PathFromUtf8(*local);
  // A relative value would make the folder depend on the current directory, so it counts as no
  // value.
  if (!base.is_absolute()) return std::nullopt;
  return base / L"reelpost";
}

StateFolder StateFolder::Open(const std::filesystem::path& path) {
  MakeFolder(path);
  auto handle = std::make_unique<Handle>();
  handle->path = path;
  return StateFolder(std::move(handle));
}

StateFolder::StateFolder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StateFolder::StateFolder(StateFolder&&) noexcept = default;
StateFolder& StateFolder::operator=(StateFolder&&) noexcept = default;
// Defaulted here and not in the header because destroying the unique_ptr needs the complete Handle
// type.
StateFolder::~StateFolder() = default;

const std::filesystem::path& StateFolder::path() const { return handle_->path; }

std::optional<std::string> StateFolder::Read(const std::string& name, size_t limit) const {
  const std::filesystem::path path = handle_->Named(name);
  const std::string shown = Utf8Of(path);
  // Sharing only reads keeps others from opening the file to write or delete it while this handle
  // is open, so the size taken below stays true.
  const FileHandle file = OpenExisting(path, GENERIC_READ, FILE_SHARE_READ);
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw Failure("cannot open " + shown, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) throw Failure("cannot examine " + shown);
  if (IsLink(info.dwFileAttributes)) throw StateError(shown + " is a symbolic link");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw StateError(shown + " is not a regular file");
  }
  // The size comes in two halves: high 1 and low 0 make 4,294,967,296. It is held against `limit`
  // before any memory is set aside for the text.
  const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > limit) throw StateError(shown + " is too long");
  std::string text(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!ReadFile(file.get(), text.data() + done, piece, &got, nullptr)) {
      throw Failure("cannot read " + shown);
    }
    // The end came early; the text is cut to what was read.
    if (got == 0) break;
    done += got;
  }
  text.resize(done);
  return text;
}

// A new file (CREATE_NEW refuses anything already there, a link included),
// flushed, and moved over the old name, which replaces a link there rather
// than writing through it.
void StateFolder::Replace(const std::string& name, std::string_view text) const {
  // In the same folder, so the move stays on one volume and is a rename, not a copy.
  const std::filesystem::path temporary = handle_->path / TemporaryName(name);
  const std::filesystem::path target = handle_->Named(name);
  const std::string shown = Utf8Of(target);
  {
    // Opened without sharing, so no one else can open the half-written file. The block ends before
    // the move because the handle must be closed by then.
    const FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw Failure("cannot create a file in " + Utf8Of(handle_->path));
    try {
      WriteAll(file.get(), text, shown);
      if (!FlushFileBuffers(file.get())) throw Failure("cannot write " + shown);
    } catch (const StateError&) {
      DeleteFileW(temporary.c_str());
      throw;
    }
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved first, since DeleteFileW may overwrite the last error.
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    throw Failure("cannot replace " + shown, error);
  }
}

void StateFolder::Remove(const std::string& name) const {
  const std::filesystem::path path = handle_->Named(name);
  if (!DeleteFileW(path.c_str())) {
    const DWORD error = GetLastError();
    // A file that is already gone is the state asked for, so this is success.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw Failure("cannot remove " + Utf8Of(path), error);
  }
}

StateFolder::Lock::Lock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StateFolder::Lock::Lock(Lock&&) noexcept = default;
StateFolder::Lock::~Lock() = default;

std::optional<StateFolder::Lock> StateFolder::TryLock() const {
  const std::filesystem::path path = handle_->path / kLockName;
  auto handle = std::make_unique<Lock::Handle>();
  // Everything is shared so that a second process can open the file too and learn from LockFileEx
  // that it is taken; a refused open would throw instead of giving nullopt.
  handle->file =
      FileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle->file) throw Failure("cannot open " + Utf8Of(path));
  OVERLAPPED whole{};
  // Covers the largest range from offset 0, which may reach past the end of the file, so an empty
  // file will do. Returns at once instead of waiting.
  if (!LockFileEx(handle->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  MAXDWORD, MAXDWORD, &whole)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return std::nullopt;
    throw Failure("cannot lock " + Utf8Of(path));
  }
  // Set only now, so that the destructor unlocks nothing that was not locked.
  handle->locked = true;
  return Lock(std::move(handle));
}

}  // namespace reelpost::cli
