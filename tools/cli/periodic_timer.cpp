#include "periodic_timer.h"

#include <exception>

namespace reelpost::cli {

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : interval_(interval), tick_(std::move(tick)), thread_([this] { Run(); }) {}

PeriodicTimer::~PeriodicTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PeriodicTimer::Run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    lock.unlock();
    try {
      tick_();
    } catch (const std::exception&) {
      // A drawing that failed (memory) is skipped; the next tick tries again.
    }
    lock.lock();
  }
}

}  // namespace reelpost::cli
