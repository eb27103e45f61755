#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/posix/system_errors.h"

namespace reelpost::platform {

// getrandom waits only until the kernel's pool was first seeded, at boot;
// a large request may come back short or be interrupted, so it loops.
Status FillRandom(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status(Win32ErrorFromErrno(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return Status::Ok();
}

}  // namespace reelpost::platform
