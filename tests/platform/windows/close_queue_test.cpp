// The queue that closes WinInet handles off the caller's thread: closes run
// in order on threads of their own, both threads and waiting closes are
// bounded, and the threads go once there is nothing to close.
#include "platform/windows/close_queue.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace reelpost::platform::windows {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A gate a close can block on until the test opens it.
class Gate {
 public:
  Gate() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle) {}
  void Open() { SetEvent(event_.get()); }
  void Wait() const { WaitForSingleObject(event_.get(), 30'000); }

 private:
  std::shared_ptr<void> event_;
};

// Polls until `done` holds or the generous bound passes.
template <typename Condition>
bool Eventually(Condition done) {
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

struct Record {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<DWORD> threads;
  void Add(int i) {
    std::lock_guard guard(mutex);
    order.push_back(i);
    threads.push_back(GetCurrentThreadId());
  }
  std::size_t size() {
    std::lock_guard guard(mutex);
    return order.size();
  }
};

TEST(CloseQueueTest, RunsClosesInOrderOffTheCallerAndItsThreadsGoWhenIdle) {
  CloseQueue queue({.threads = 1, .waiting = 8, .linger = milliseconds(200)});
  auto record = std::make_shared<Record>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.TryPost([record, i] { record->Add(i); }));
  ASSERT_TRUE(Eventually([&] { return record->size() == 5; }));
  EXPECT_EQ(record->order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const DWORD id : record->threads) EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(Eventually([&] { return queue.threads() == 0; }));

  // A later close gets a thread again.
  ASSERT_TRUE(queue.TryPost([record] { record->Add(5); }));
  EXPECT_TRUE(Eventually([&] { return record->size() == 6; }));
}

// Closes that block (a drain that never ends) hold every thread: the queue
// takes closes up to its bound, then refuses at once, and what it took runs
// once the threads are free.
TEST(CloseQueueTest, BlockedClosesFillTheBoundThenPostsAreRefusedAtOnce) {
  CloseQueue queue({.threads = 2, .waiting = 3, .linger = milliseconds(200)});
  Gate gate;
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto blocking = [gate, ran] {
    gate.Wait();
    ++*ran;
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.TryPost(blocking));
  ASSERT_TRUE(Eventually([&] { return queue.threads() == 2; }));
  std::this_thread::sleep_for(milliseconds(100));  // both running, none waiting
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.TryPost(blocking));

  bool kept = false;
  CloseQueue::Close refused = [&kept] { kept = true; };
  const auto started = Clock::now();
  EXPECT_FALSE(queue.TryPost(std::move(refused)));
  EXPECT_LT(Clock::now() - started, milliseconds(500));
  ASSERT_TRUE(refused);  // handed back untouched
  EXPECT_EQ(queue.threads(), 2u);

  gate.Open();
  EXPECT_TRUE(Eventually([&] { return *ran == 5; }));
  refused();
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace reelpost::platform::windows
