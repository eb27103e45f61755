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
// waits for the end rather than leave a thread using freed memory (called on
// the worker itself, it detaches).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <latch>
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
  static void Entry(Thread* self);

  std::thread thread_;  // touched only by the owner: Start and the destructor
  std::latch stored_{1};

  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool started_ = false;
  std::thread::id worker_id_;
  bool finished_ = false;
  uint32_t exit_code_ = 0;
};

}  // namespace reelpost::jobs
