// A thread of reelpost's own that calls a function at a steady interval
// until the timer is destroyed, which stops and joins it. The function runs
// on that thread; of the library it may call only what the header allows
// from any thread (ReelpostGetResumableProgress).
#ifndef REELPOST_CLI_PERIODIC_TIMER_H
#define REELPOST_CLI_PERIODIC_TIMER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace reelpost::cli {

class PeriodicTimer {
 public:
  PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

 private:
  void Run();

  std::chrono::milliseconds interval_;
  std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_PERIODIC_TIMER_H
