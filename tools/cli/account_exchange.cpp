#include "account_exchange.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "cancellation.h"
#include "terminal.h"

namespace reelpost::cli {
namespace {

// How soon a Ctrl-C is seen: the handler only raises a flag.
constexpr std::chrono::milliseconds kInterruptPoll{50};

struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  int32_t result = 0;
  std::exception_ptr error;
};

}  // namespace

int32_t RunCancellable(IYouTubeInfo& account, const std::string& what,
                       const std::function<int32_t()>& call) {
  WatchForInterrupt();
  // Cancelled before it began: nothing is sent.
  if (InterruptRequested()) return 0;
  Outcome outcome;
  std::thread worker;
  {
    InterruptsHeldFromNewThreads hold;
    worker = std::thread([&] {
      int32_t result = 0;
      std::exception_ptr error;
      try {
        result = call();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(outcome.mutex);
      outcome.result = result;
      outcome.error = error;
      outcome.done = true;
      outcome.changed.notify_all();
    });
  }
  bool announced = false;
  std::unique_lock lock(outcome.mutex);
  while (!outcome.changed.wait_for(lock, kInterruptPoll, [&] { return outcome.done; })) {
    if (announced || !InterruptRequested()) continue;
    announced = true;
    lock.unlock();
    WriteText(StandardStream::kError, "stopping the " + what + "... (Ctrl-C again to quit now)\n");
    ReelpostCancelOperation(&account);
    lock.lock();
  }
  lock.unlock();
  worker.join();
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.result;
}

}  // namespace reelpost::cli
