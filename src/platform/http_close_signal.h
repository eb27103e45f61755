// The closed flag of one client handle, shared with its closers and with the
// handles made from it. Close() may come from any thread: it raises the flag
// and wakes every transfer currently blocked on the handle, so the blocked
// call sees the flag within one poll round instead of at its next time-out.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http_client.h"

namespace reelpost::platform::detail {

// Something blocked in a poll that can be woken from another thread.
class Waker {
 public:
  virtual void Wake() = 0;

 protected:
  ~Waker() = default;
};

class CloseSignal {
 public:
  bool closed() const { return closed_.load(); }
  void Close();

  // A waker stays registered only while its call blocks; Detach returns only
  // when no Close() is still using it.
  void Attach(Waker& waker);
  void Detach(Waker& waker);

 private:
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<Waker*> wakers_;
};

class SignalCloser final : public HandleCloser {
 public:
  explicit SignalCloser(std::shared_ptr<CloseSignal> signal) : signal_(std::move(signal)) {}
  void Close() override { signal_->Close(); }

 private:
  std::shared_ptr<CloseSignal> signal_;
};

// Attaches a waker to several signals for one blocking call.
class ScopedWakerRegistration {
 public:
  ScopedWakerRegistration(Waker& waker, std::vector<std::shared_ptr<CloseSignal>> signals);
  ~ScopedWakerRegistration();
  ScopedWakerRegistration(const ScopedWakerRegistration&) = delete;
  ScopedWakerRegistration& operator=(const ScopedWakerRegistration&) = delete;

 private:
  Waker& waker_;
  std::vector<std::shared_ptr<CloseSignal>> signals_;
};

}  // namespace reelpost::platform::detail
