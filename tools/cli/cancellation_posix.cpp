#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "cancellation.h"

namespace reelpost::cli {
namespace {

// The one piece of process state a signal handler may touch.
std::atomic<bool> interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) { interrupt_requested.store(true); }

}  // namespace

struct InterruptsHeldFromNewThreads::SavedMask {
  sigset_t previous{};
};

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

// Threads inherit the creating thread's signal mask. SIGWINCH goes with
// SIGINT: a handler run on the library's thread would cut its system calls
// short, too.
InterruptsHeldFromNewThreads::InterruptsHeldFromNewThreads()
    : saved_(std::make_unique<SavedMask>()) {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &held, &saved_->previous);
}

InterruptsHeldFromNewThreads::~InterruptsHeldFromNewThreads() {
  pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
}

}  // namespace reelpost::cli
