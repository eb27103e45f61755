// A private thread that runs the blocking WinInet steps of one exchange,
// one after the other, so the calling thread can stop waiting for a step
// that does not end (Wine's WinInet ignores a close from another thread and
// its own connect time-out).
//
// A job must own, through shared pointers or by value, everything it
// touches: the thread may go on long after the exchange that posted the job
// was given up and destroyed. The thread is pinned (pinned_thread.h): a
// host that unloads the library while a step still blocks never runs
// unmapped code.
#pragma once

#include <functional>
#include <memory>

namespace reelpost::platform::windows {

class HttpWorker {
 public:
  using Job = std::function<void()>;

  // Starts the thread; null when the system gives none.
  static std::unique_ptr<HttpWorker> Start();

  // The thread ends once the job it runs returns; jobs not started yet are
  // dropped unrun. Never waits.
  ~HttpWorker();
  HttpWorker(const HttpWorker&) = delete;
  HttpWorker& operator=(const HttpWorker&) = delete;

  // Jobs run in the order they were posted.
  void Post(Job job);

  struct Queue;

 private:
  explicit HttpWorker(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<Queue> queue_;
};

}  // namespace reelpost::platform::windows
