/*
 * Runs posted jobs on a thread that shares one queue with its HttpWorker through a shared pointer,
 * so whichever side lets go last frees it. Start hands the thread a Launch holding that queue and
 * a module reference. Post and the destructor change the queue under its lock and then set the
 * wake event; RunJobs takes one job per lock and sleeps on the event when it finds none.
 */
#include "platform/windows/http_worker.h"

#include <windows.h>

#include <deque>
#include <mutex>

#include "platform/thread_name.h"
#include "platform/windows/wininet_handle.h"

namespace reelpost::platform::windows {

struct HttpWorker::Queue {
  SlimLock lock;
  std::deque<Job> jobs;
  bool stopping = false;
  KernelHandle wake = MakeEvent();
};

namespace {

// What the thread starts with; it owns it from then on.
struct Launch {
  std::shared_ptr<HttpWorker::Queue> queue;
  HMODULE module = nullptr;
};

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
      // A job reports its own failures; one that escapes must not end the
      // process.
    }
  }
}

DWORD WINAPI WorkerMain(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
    // Copied out because launch is gone by the exit call, which never returns and so would run no
    // destructors.
    module = launch->module;
    SetCurrentThreadName("reelpost-http");
    RunJobs(*launch->queue);
  }  // Everything the thread owned is released while the module is still ours.
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

std::unique_ptr<HttpWorker> HttpWorker::Start() {
  auto queue = std::make_shared<Queue>();
  if (!queue->wake) return nullptr;
  auto launch = std::make_unique<Launch>();
  launch->queue = queue;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&WorkerMain), &launch->module)) {
    return nullptr;
  }
  const HMODULE module = launch->module;
  const HANDLE thread = CreateThread(nullptr, 0, &WorkerMain, launch.get(), 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  (void)launch.release();  // the thread's now
  CloseHandle(thread);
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
