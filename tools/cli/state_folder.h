// reelpost's own folder of state and the few file operations it needs in
// it. What the folder holds (a session address) lets anyone who reads it
// write to an upload, so the folder and its files are the user's alone, a
// file is replaced whole or not at all, and a link planted where a file
// should be is refused rather than followed. One implementation per
// platform: state_folder_posix.cpp and state_folder_windows.cpp.
#ifndef REELPOST_CLI_STATE_FOLDER_H
#define REELPOST_CLI_STATE_FOLDER_H

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reelpost::cli {

// Why the folder or one of its files cannot be used, in words for a warning.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateFolder {
 public:
  // $XDG_STATE_HOME/reelpost (an absolute one), else ~/.local/state/reelpost
  // on Linux; %LOCALAPPDATA%\reelpost on Windows. nullopt when the
  // environment names no such place.
  static std::optional<std::filesystem::path> DefaultPath();

  // Opens the folder, creating it and its missing parents for the user
  // alone. An existing folder of the user's is made private again; one that
  // is a link or another user's throws StateError.
  static StateFolder Open(const std::filesystem::path& path);

  StateFolder(StateFolder&&) noexcept;
  StateFolder& operator=(StateFolder&&) noexcept;
  ~StateFolder();

  const std::filesystem::path& path() const;

  // The whole of the file `name`; nullopt when there is none. Throws
  // StateError for one that cannot be trusted: a link, not a regular file,
  // another user's, open to others, or longer than `limit` bytes.
  std::optional<std::string> Read(const std::string& name, size_t limit) const;
  // Puts `text` in place of the file `name` in one step (a new file renamed
  // over it), readable and writable by the user only. Throws StateError.
  void Replace(const std::string& name, std::string_view text) const;
  // Removes the file `name` if there is one. Throws StateError.
  void Remove(const std::string& name) const;

  // Held by one process at a time, so that two reelpost processes do not
  // lose each other's changes to a file.
  class Lock {
   public:
    Lock(Lock&&) noexcept;
    ~Lock();

   private:
    friend class StateFolder;
    struct Handle;
    explicit Lock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
  };
  // nullopt while another process holds it.
  std::optional<Lock> TryLock() const;

 private:
  struct Handle;
  explicit StateFolder(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// TryLock until it succeeds or about two seconds have passed: nothing
// holds the lock for long, and a process stopped while it held it must
// not hang the upload. Throws StateError when it stays taken.
StateFolder::Lock LockSoon(const StateFolder& folder);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_STATE_FOLDER_H
