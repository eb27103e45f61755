// Ctrl-C during an upload. The first SIGINT only raises a flag, which the
// progress sink hands to the library through IsCancelled so the upload stops
// cleanly after the current chunk; the handler then resets itself, so a
// second Ctrl-C ends the process at once if the network is stuck.
#ifndef REELPOST_CLI_CANCELLATION_H
#define REELPOST_CLI_CANCELLATION_H

#include <signal.h>

namespace reelpost::cli {

enum class BlockingCalls {
  kRestart,    // system calls resume after the handler ran (the default)
  kInterrupt,  // a blocking read returns EINTR, so a prompt can give up
};

void WatchForInterrupt(BlockingCalls mode = BlockingCalls::kRestart);
bool InterruptRequested();

// Blocks SIGINT on the calling thread for its lifetime. Threads created
// meanwhile inherit the mask, so the upload's worker never sees the signal
// and only the waiting main thread runs the handler.
class InterruptsHeldFromNewThreads {
 public:
  InterruptsHeldFromNewThreads();
  ~InterruptsHeldFromNewThreads();
  InterruptsHeldFromNewThreads(const InterruptsHeldFromNewThreads&) = delete;
  InterruptsHeldFromNewThreads& operator=(const InterruptsHeldFromNewThreads&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_CANCELLATION_H
