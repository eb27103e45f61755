// Where WinInet handles are closed: never on the thread that lets go of them.
// Wine's WinInet reads the rest of a reply when a request handle is closed
// (measured: the rest of an announced 4 GiB at about 11 MB/s, a chunked body
// until the server stops), so a close may take as long as the server likes,
// and no caller's deadline may depend on it.
//
// A few pinned threads (pinned_thread.h) run the closes in the order they
// were posted. A thread starts when a close is posted and none is idle, and
// ends once nothing was posted for `linger`: while a close is waiting or
// running the library stays loaded, after the last one it can go. Threads
// and waiting closes are both bounded, so exchanges with servers that never
// stop sending cannot pile up threads; a close beyond the bound is refused
// at once and its owner decides what becomes of the handles.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace reelpost::platform::windows {

class CloseQueue {
 public:
  using Close = std::function<void()>;

  struct Limits {
    std::size_t threads = 0;
    std::size_t waiting = 0;  // posted, not yet started
    std::chrono::milliseconds linger{0};
  };
  // Two threads: a close ends at once unless WinInet drains a reply, and
  // the exchange cuts its connection before that can start (http_exchange.h);
  // what still drains is a connection we could not find, which is rare.
  static constexpr Limits kLimits{2, 32, std::chrono::milliseconds(2000)};

  // The process's queue, with kLimits. Never destroyed: its threads may
  // outlive the library's static objects.
  static CloseQueue& Shared();

  explicit CloseQueue(Limits limits);
  // Never waits; closes already posted still run.
  ~CloseQueue();
  CloseQueue(const CloseQueue&) = delete;
  CloseQueue& operator=(const CloseQueue&) = delete;

  // Takes `close` and returns true, or leaves it untouched and returns false
  // when `waiting` closes are already queued or no thread can be had.
  bool TryPost(Close&& close);

  // Threads alive now.
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace reelpost::platform::windows
