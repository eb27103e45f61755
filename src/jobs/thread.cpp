#include "jobs/thread.h"

#include <system_error>

#include "reelpost/reelpost.h"

namespace reelpost::jobs {
namespace {

// Wait called by the worker on itself could never return.
constexpr uint32_t kWaitOnOwnThread = 0x8007046Bu;  // HRESULT of ERROR_POSSIBLE_DEADLOCK

}  // namespace

Thread::~Thread() { JoinIfStarted(); }

bool Thread::Start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return false;
    try {
      thread_ = std::thread(&Thread::Entry, this);
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    worker_id_ = thread_.get_id();
  }
  stored_.count_down();
  return true;
}

// Waits for Run's end rather than joining, so any number of threads may wait
// at once and the worker's own calls never block on a waiter.
uint32_t Thread::Wait() {
  std::unique_lock lock(mutex_);
  if (!started_) return REELPOST_WAIT_NOT_STARTED;
  if (worker_id_ == std::this_thread::get_id()) return kWaitOnOwnThread;
  finished_changed_.wait(lock, [this] { return finished_; });
  return exit_code_;
}

void Thread::JoinIfStarted() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Thread::Entry(Thread* self) {
  self->stored_.wait();
  const auto exit_code = static_cast<uint32_t>(self->Run());
  {
    std::lock_guard lock(self->mutex_);
    self->exit_code_ = exit_code;
    self->finished_ = true;
    self->finished_changed_.notify_all();
  }
}

}  // namespace reelpost::jobs
