#include "platform/windows/http_worker.h"

#include <windows.h>

#include <deque>
#include <mutex>

#include "platform/windows/pinned_thread.h"
#include "platform/windows/wininet_handle.h"

namespace reelpost::platform::windows {

struct HttpWorker::Queue {
  SlimLock lock;
  std::deque<Job> jobs;
  bool stopping = false;
  KernelHandle wake = MakeEvent();
};

namespace {

void RunJobs(HttpWorker::Queue& queue) {
  while (true) {
    HttpWorker::Job job;
    {
      std::lock_guard guard(queue.lock);
      if (queue.stopping) return;
      if (!queue.jobs.empty()) {
        job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
      }
    }
    if (!job) {
      // The auto-reset event stays set until a wait consumes it, so a Post between the unlock and
      // this wait is not lost. A leftover signal only costs one more look at the queue.
      WaitForSingleObject(queue.wake.get(), INFINITE);
      continue;
    }
    try {
      job();
    } catch (...) {
      // A job reports its own failures; the jobs behind it still run.
    }
  }
}

}  // namespace

std::unique_ptr<HttpWorker> HttpWorker::Start() {
  auto queue = std::make_shared<Queue>();
  if (!queue->wake) return nullptr;
  if (!StartPinnedThread("reelpost-http", [queue] { RunJobs(*queue); })) return nullptr;
  return std::unique_ptr<HttpWorker>(new HttpWorker(std::move(queue)));
}

HttpWorker::~HttpWorker() {
  // Declared outside the lock's scope, so the dropped jobs and whatever they own are destroyed
  // after the unlock.
  std::deque<Job> dropped;
  {
    std::lock_guard guard(queue_->lock);
    queue_->stopping = true;
    dropped.swap(queue_->jobs);
  }
  SetEvent(queue_->wake.get());
}

void HttpWorker::Post(Job job) {
  {
    std::lock_guard guard(queue_->lock);
    queue_->jobs.push_back(std::move(job));
  }
  SetEvent(queue_->wake.get());
}

}  // namespace reelpost::platform::windows
