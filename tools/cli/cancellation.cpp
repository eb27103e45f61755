#include "cancellation.h"

#include <pthread.h>

#include <atomic>

namespace reelpost::cli {
namespace {

// The one piece of process state a signal handler may touch.
std::atomic<bool> interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) { interrupt_requested.store(true); }

}  // namespace

void WatchForInterrupt(BlockingCalls mode) {
  // Once raised, the handler has reset itself; re-arming would swallow the
  // Ctrl-C that is meant to end a stuck process.
  if (InterruptRequested()) return;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | (mode == BlockingCalls::kRestart ? SA_RESTART : 0);
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return interrupt_requested.load(); }

InterruptsHeldFromNewThreads::InterruptsHeldFromNewThreads() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous_);
}

InterruptsHeldFromNewThreads::~InterruptsHeldFromNewThreads() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace reelpost::cli
