/*
 * Carries a close from one thread to calls blocked in others, through a flag and a list of wakers
 * guarded by a mutex.
 */
#include "platform/http_close_signal.h"

#include <algorithm>

namespace reelpost::platform::detail {

void CloseSignal::Close() {
  // The flag goes up before the wake, so a woken call finds it set. Attach does not wake, so a
  // call registering after the loop must check closed() itself.
  closed_.store(true);
  std::lock_guard lock(mutex_);
  // Wake runs under the lock and must not call back into this signal, or it would deadlock.
  for (Waker* waker : wakers_) waker->Wake();
}

void CloseSignal::Attach(Waker& waker) {
  std::lock_guard lock(mutex_);
  wakers_.push_back(&waker);
}

void CloseSignal::Detach(Waker& waker) {
  std::lock_guard lock(mutex_);
  wakers_.erase(std::remove(wakers_.begin(), wakers_.end(), &waker), wakers_.end());
}

ScopedWakerRegistration::ScopedWakerRegistration(Waker& waker,
                                                 std::vector<std::shared_ptr<CloseSignal>> signals)
    : waker_(waker), signals_(std::move(signals)) {
  for (auto& signal : signals_) signal->Attach(waker_);
}

ScopedWakerRegistration::~ScopedWakerRegistration() {
  for (auto& signal : signals_) signal->Detach(waker_);
}

}  // namespace reelpost::platform::detail
