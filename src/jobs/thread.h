// One operating-system thread per object, running the derived class's Run.
//
// Start creates the thread held at a latch that opens only once the thread
// member is stored, so Run never begins before the object knows its thread.
// Wait returns Run's result bits, any number of times, from any thread but
// the worker; on an object never started it returns REELPOST_WAIT_NOT_STARTED
// at once. Start succeeds at most once.
//
// An object is destroyed only after Wait has returned or when it was never
// started; the destructor then joins a thread whose Run has already ended.
// Destroying it while Run still runs is the owner's error: the destructor
// waits for the end rather than leave a thread using freed memory. Called on
// the worker itself (a Run that releases its own object, say from a sink
// call), it detaches; the worker then touches only the state it shares.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

namespace reelpost::jobs {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  virtual int32_t Run() = 0;

  // False when the thread could not be created or was started before.
  bool Start();
  uint32_t Wait();

 protected:
  // Joins a started worker; for derived destructors that must outlive it.
  void JoinIfStarted();

 private:
  // What the worker still writes after Run has returned; shared so that it
  // outlives an object destroyed from inside its own Run.
  struct SharedState {
    std::latch stored{1};
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool started = false;
    std::thread::id worker_id;
    bool finished = false;
    uint32_t exit_code = 0;
  };

  static void Entry(Thread* self, std::shared_ptr<SharedState> state);

  std::thread thread_;  // touched only by the owner: Start and the destructor
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
};

}  // namespace reelpost::jobs
