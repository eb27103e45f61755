#include "jobs/thread.h"

#include <system_error>

#include "reelpost/reelpost.h"

namespace reelpost::jobs {

Thread::~Thread() { JoinIfStarted(); }

bool Thread::Start() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started) return false;
    try {
      thread_ = std::thread(&Thread::Entry, this, state_);
    } catch (const std::system_error&) {
      return false;
    }
    state_->started = true;
    state_->worker_id = thread_.get_id();
  }
  state_->stored.count_down();
  return true;
}

// Waits for Run's end rather than joining, so any number of threads may wait
// at once and the worker's own calls never block on a waiter.
uint32_t Thread::Wait() {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) return REELPOST_WAIT_NOT_STARTED;
  if (state_->worker_id == std::this_thread::get_id()) return REELPOST_WAIT_ON_OWN_THREAD;
  state_->finished_changed.wait(lock, [this] { return state_->finished; });
  return state_->exit_code;
}

void Thread::JoinIfStarted() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

// `self` may be gone once Run has returned; only `state` is used after it.
void Thread::Entry(Thread* self, std::shared_ptr<SharedState> state) {
  state->stored.wait();
  const auto exit_code = static_cast<uint32_t>(self->Run());
  std::lock_guard lock(state->mutex);
  state->exit_code = exit_code;
  state->finished = true;
  state->finished_changed.notify_all();
}

}  // namespace reelpost::jobs
