#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "state_folder.h"
#include "terminal.h"

namespace reelpost::cli {
namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr char kLockName[] = ".lock";

// An owned descriptor, closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Descriptor() { Reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_;
};

StateError Failure(const std::string& what, int error) {
  return StateError(what + ": " + strerror(error));
}

std::optional<std::filesystem::path> AbsoluteSetting(const char* name) {
  const std::optional<std::string> value = EnvironmentVariable(name);
  // A relative one is invalid and to be ignored, as the XDG rules say.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// The parents that are missing are made as private as the folder: that is
// what the XDG rules ask of a state home.
void MakeFolders(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : path) {
    made /= part;
    if (mkdir(made.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
      throw Failure("cannot create " + made.string(), errno);
    }
  }
}

// The folder must be the user's own directory, reached without following a
// link at its last step; a mode that lets others in is taken back.
Descriptor OpenPrivateFolder(const std::filesystem::path& path) {
  Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ELOOP || errno == ENOTDIR) {
      throw StateError(path.string() + " is not a folder (a link or a file is in its place)");
    }
    throw Failure("cannot open " + path.string(), errno);
  }
  struct stat info {};
  if (fstat(folder.get(), &info) != 0) throw Failure("cannot examine " + path.string(), errno);
  if (info.st_uid != geteuid()) throw StateError(path.string() + " belongs to another user");
  if ((info.st_mode & 077) != 0 && fchmod(folder.get(), kPrivateFolder) != 0) {
    throw Failure("cannot make " + path.string() + " private", errno);
  }
  return folder;
}

void WriteAll(int fd, std::string_view text, const std::string& what) {
  while (!text.empty()) {
    const ssize_t wrote = write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) throw Failure("cannot write " + what, wrote < 0 ? errno : EIO);
    text.remove_prefix(static_cast<size_t>(wrote));
  }
}

// Unique within the folder: the process and a count within it.
std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return "." + name + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".new";
}

}  // namespace

struct StateFolder::Handle {
  std::filesystem::path path;
  Descriptor folder;

  std::string Named(const std::string& name) const { return (path / name).string(); }
};

struct StateFolder::Lock::Handle {
  Descriptor file;
};

std::optional<std::filesystem::path> StateFolder::DefaultPath() {
  if (const auto state_home = AbsoluteSetting("XDG_STATE_HOME")) return *state_home / "reelpost";
  if (const auto home = AbsoluteSetting("HOME")) return *home / ".local" / "state" / "reelpost";
  return std::nullopt;
}

StateFolder StateFolder::Open(const std::filesystem::path& path) {
  MakeFolders(path);
  auto handle = std::make_unique<Handle>();
  handle->path = path;
  handle->folder = OpenPrivateFolder(path);
  return StateFolder(std::move(handle));
}

StateFolder::StateFolder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StateFolder::StateFolder(StateFolder&&) noexcept = default;
StateFolder& StateFolder::operator=(StateFolder&&) noexcept = default;
StateFolder::~StateFolder() = default;

const std::filesystem::path& StateFolder::path() const { return handle_->path; }

std::optional<std::string> StateFolder::Read(const std::string& name, size_t limit) const {
  const std::string shown = handle_->Named(name);
  // Non-blocking, so a pipe planted in its place cannot hold the open up.
  Descriptor file(
      openat(handle_->folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw StateError(shown + " is a symbolic link");
    throw Failure("cannot open " + shown, errno);
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) throw Failure("cannot examine " + shown, errno);
  if (!S_ISREG(info.st_mode)) throw StateError(shown + " is not a regular file");
  if (info.st_uid != geteuid()) throw StateError(shown + " belongs to another user");
  if ((info.st_mode & 077) != 0) throw StateError(shown + " is open to other users");
  if (static_cast<uint64_t>(info.st_size) > limit) throw StateError(shown + " is too long");
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure("cannot read " + shown, errno);
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > limit) throw StateError(shown + " is too long");
  }
}

// A new file, never an existing one (O_EXCL, which also refuses a link),
// made private before a byte goes in, synced, and renamed over the old
// name, which replaces whatever is there instead of writing through it.
void StateFolder::Replace(const std::string& name, std::string_view text) const {
  const int folder = handle_->folder.get();
  const std::string temporary = TemporaryName(name);
  const std::string shown = handle_->Named(name);
  Descriptor file(openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (!file) throw Failure("cannot create a file in " + handle_->path.string(), errno);
  try {
    // The umask may have taken bits away; never more than these.
    if (fchmod(file.get(), kPrivateFile) != 0) throw Failure("cannot protect " + shown, errno);
    WriteAll(file.get(), text, shown);
    if (fsync(file.get()) != 0) throw Failure("cannot write " + shown, errno);
    file = Descriptor();
    if (renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
      throw Failure("cannot replace " + shown, errno);
    }
  } catch (const StateError&) {
    unlinkat(folder, temporary.c_str(), 0);
    throw;
  }
  // The rename itself lasts a crash once the folder is synced.
  fsync(folder);
}

void StateFolder::Remove(const std::string& name) const {
  if (unlinkat(handle_->folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    throw Failure("cannot remove " + handle_->Named(name), errno);
  }
}

StateFolder::Lock::Lock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StateFolder::Lock::Lock(Lock&&) noexcept = default;
// Closing the file lets the lock go.
StateFolder::Lock::~Lock() = default;

// A lock file of its own for each holder: flock belongs to an open file, so
// two holders in one process exclude each other too.
std::optional<StateFolder::Lock> StateFolder::TryLock() const {
  auto handle = std::make_unique<Lock::Handle>();
  handle->file =
      Descriptor(openat(handle_->folder.get(), kLockName,
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile));
  if (!handle->file) throw Failure("cannot open " + handle_->Named(kLockName), errno);
  if (flock(handle->file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    throw Failure("cannot lock " + handle_->Named(kLockName), errno);
  }
  return Lock(std::move(handle));
}

}  // namespace reelpost::cli
