#include "platform/windows/close_queue.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/windows/pinned_thread.h"
#include "platform/windows/wininet_handle.h"

namespace reelpost::platform::windows {

namespace {

struct Queued {
  uint64_t ticket = 0;
  CloseQueue::Close close;
};

}  // namespace

struct CloseQueue::State {
  explicit State(Limits queue_limits) : limits(queue_limits) {}

  const Limits limits;
  mutable SlimLock lock;
  std::deque<Queued> closes;
  uint64_t tickets = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;
  KernelHandle wake = MakeEvent();
};

namespace {

using State = CloseQueue::State;

// The next close, or none once the queue stayed empty for the linger.
CloseQueue::Close NextClose(State& state) {
  std::unique_lock guard(state.lock);
  if (state.closes.empty()) {
    ++state.idle;
    guard.unlock();
    WaitForSingleObject(state.wake.get(), static_cast<DWORD>(state.limits.linger.count()));
    guard.lock();
    --state.idle;
  }
  if (state.closes.empty()) {
    --state.threads;
    return {};
  }
  CloseQueue::Close close = std::move(state.closes.front().close);
  state.closes.pop_front();
  return close;
}

void RunCloses(const std::shared_ptr<State>& state) {
  while (CloseQueue::Close close = NextClose(*state)) {
    try {
      close();
    } catch (...) {
      // A close that throws must not keep the ones behind it waiting.
    }
  }
}

}  // namespace

CloseQueue& CloseQueue::Shared() {
  static CloseQueue* const shared = new CloseQueue(kLimits);
  return *shared;
}

CloseQueue::CloseQueue(Limits limits) : state_(std::make_shared<State>(limits)) {}

CloseQueue::~CloseQueue() = default;

bool CloseQueue::TryPost(Close&& close) {
  uint64_t ticket = 0;
  bool start_thread = false;
  {
    std::lock_guard guard(state_->lock);
    if (!state_->wake || state_->closes.size() >= state_->limits.waiting) return false;
    ticket = ++state_->tickets;
    state_->closes.push_back({ticket, std::move(close)});
    if (state_->idle == 0 && state_->threads < state_->limits.threads) {
      ++state_->threads;
      start_thread = true;
    }
  }
  SetEvent(state_->wake.get());
  if (!start_thread ||
      StartPinnedThread("reelpost-close", [state = state_] { RunCloses(state); })) {
    return true;
  }
  std::lock_guard guard(state_->lock);
  --state_->threads;
  if (state_->threads > 0) return true;  // a running thread gets to it
  // Nobody would ever run it: it goes back to its owner.
  const auto queued = std::find_if(state_->closes.begin(), state_->closes.end(),
                                   [&](const Queued& entry) { return entry.ticket == ticket; });
  if (queued == state_->closes.end()) return true;
  close = std::move(queued->close);
  state_->closes.erase(queued);
  return false;
}

std::size_t CloseQueue::threads() const {
  std::lock_guard guard(state_->lock);
  return state_->threads;
}

}  // namespace reelpost::platform::windows
