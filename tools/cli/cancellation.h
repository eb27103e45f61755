// Ctrl-C during an upload. The first one only raises a flag, which the
// progress sink hands to the library through IsCancelled so the upload stops
// cleanly after the current chunk; a second Ctrl-C ends the process at once
// if the network is stuck. Implemented with SIGINT in cancellation_posix.cpp
// and with a console control handler in cancellation_windows.cpp.
#ifndef REELPOST_CLI_CANCELLATION_H
#define REELPOST_CLI_CANCELLATION_H

#include <memory>

namespace reelpost::cli {

enum class BlockingCalls {
  kRestart,    // system calls resume after the handler ran (the default)
  kInterrupt,  // a blocking read returns, so a prompt can give up
};

void WatchForInterrupt(BlockingCalls mode = BlockingCalls::kRestart);
bool InterruptRequested();

// Keeps the interrupt (and the terminal's resize signal) away from threads
// created during its lifetime, so the upload's worker and the progress timer
// never run a handler and only the waiting main thread (or, on Windows, the
// system's own handler thread) does.
class InterruptsHeldFromNewThreads {
 public:
  InterruptsHeldFromNewThreads();
  ~InterruptsHeldFromNewThreads();
  InterruptsHeldFromNewThreads(const InterruptsHeldFromNewThreads&) = delete;
  InterruptsHeldFromNewThreads& operator=(const InterruptsHeldFromNewThreads&) = delete;

 private:
  struct SavedMask;
  std::unique_ptr<SavedMask> saved_;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_CANCELLATION_H
