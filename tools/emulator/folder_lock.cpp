/*
 * Takes a non-blocking exclusive flock on a lock file in the data folder and keeps it by holding
 * the descriptor open. When the lock is already taken, the constructor reads the process id noted
 * in the file and throws a message that carries it. The file is opened without truncation, so a
 * refused start leaves that id readable.
 */
#include "emulator/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

constexpr char kLockFileName[] = "emulator.lock";

// The process id the holder wrote, if it reads as one.
std::string HolderOf(int fd) {
  std::array<char, 32> text{};
  const ssize_t n = pread(fd, text.data(), text.size() - 1, 0);
  if (n <= 0) return {};
  std::string_view digits(text.data(), static_cast<size_t>(n));
  digits = digits.substr(0, digits.find('\n'));
  // "4242\n" gives "4242"; an empty file or text that is no number gives "", and the message then
  // names no process.
  return ParseDecimal(digits) ? std::string(digits) : std::string();
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kLockFileName;
  file_ = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!file_.valid()) {
    throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  while (flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(errno));
    }
    const std::string holder = HolderOf(file_.get());
    throw std::runtime_error("the data folder " + folder.string() +
                             " is in use by another reelpost-emulator" +
                             (holder.empty() ? "" : " (process " + holder + ")") +
                             ": give each emulator a --data folder of its own");
  }
  // The process id only serves the message above: the hold is the flock.
  const std::string pid = std::to_string(getpid()) + "\n";
  // Written only once the lock is held, so a refused start cannot overwrite the holder's id. A
  // failed write is tolerated.
  const bool noted = ftruncate(file_.get(), 0) == 0 &&
                     pwrite(file_.get(), pid.data(), pid.size(), 0) ==
                         static_cast<ssize_t>(pid.size());
  static_cast<void>(noted);
}

}  // namespace reelpost::emulator
