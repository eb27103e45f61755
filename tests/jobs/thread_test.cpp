/*
 * Runs small Thread subclasses to pin down how Start, Wait and destruction work together. The
 * result of Run comes back through Wait, repeatedly and to several waiters; a thread starts at
 * most once; and an object may be deleted from inside its own Run. Both subclasses call
 * JoinIfStarted in their own destructor, while their members still exist.
 */
#include "jobs/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "reelpost/reelpost.h"

namespace reelpost::jobs {
namespace {

class FunctionThread final : public Thread {
 public:
  explicit FunctionThread(std::function<int32_t()> body) : body_(std::move(body)) {}
  // The join has to happen here and not in a base destructor: by then body_ would be destroyed
  // while the worker might still be calling it.
  ~FunctionThread() override { JoinIfStarted(); }
  int32_t Run() override { return body_(); }

 private:
  std::function<int32_t()> body_;
};

TEST(ThreadTest, WaitReturnsTheBitsOfRunsResult) {
  // The top bit is set, so this is a negative int32_t. Wait hands back the same 32 bits as an
  // unsigned value, and a second Wait gives them again.
  FunctionThread thread([] { return static_cast<int32_t>(0x80040301u); });
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.Wait(), 0x80040301u);
  EXPECT_EQ(thread.Wait(), 0x80040301u);
}

TEST(ThreadTest, WaitLongAfterTheEndStillGivesTheResult) {
  FunctionThread thread([] { return 42; });
  ASSERT_TRUE(thread.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(thread.Wait(), 42u);
}

TEST(ThreadTest, NeverStartedWaitReturnsAtOnceAndDestructionTouchesNoThread) {
  FunctionThread thread([] {
    ADD_FAILURE() << "Run of a thread never started";
    return 0;
  });
  EXPECT_EQ(thread.Wait(), REELPOST_WAIT_NOT_STARTED);
}

TEST(ThreadTest, SecondStartIsRefused) {
  std::atomic<int> runs{0};
  FunctionThread thread([&runs] { return ++runs; });
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  // The body returns the incremented counter, so a result of 1 means a first run. The Start after
  // Wait shows that a finished thread cannot be started again either.
  EXPECT_EQ(thread.Wait(), 1u);
  EXPECT_FALSE(thread.Start());
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, RunSeesTheThreadAlreadyStored) {
  // Wait from inside Run would only find the thread if it was stored first;
  // it answers without joining itself.
  FunctionThread* self = nullptr;
  std::atomic<uint32_t> inner_wait{0};
  FunctionThread thread([&] {
    inner_wait = self->Wait();
    return 7;
  });
  // Set before Start, so the worker finds a valid pointer when it calls Wait.
  self = &thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.Wait(), 7u);
  EXPECT_NE(inner_wait.load(), 7u);
  EXPECT_NE(inner_wait.load(), REELPOST_WAIT_NOT_STARTED);
}

// Stands for a host that releases its job from a sink call on the worker.
class SelfDestroyingThread final : public Thread {
 public:
  explicit SelfDestroyingThread(std::promise<void>& destroyed) : destroyed_(destroyed) {}
  ~SelfDestroyingThread() override {
    // Run deletes the object, so this is called on the worker itself and must not wait for that
    // same thread to end.
    JoinIfStarted();
    destroyed_.set_value();
  }
  int32_t Run() override {
    delete this;
    // After the delete no member may be touched; a constant needs none.
    return 3;
  }

 private:
  std::promise<void>& destroyed_;
};

// What the worker writes after Run must not be the freed object (the
// sanitizer builds see it if it is).
TEST(ThreadTest, RunThatDestroysItsOwnObjectLeavesTheWorkerNothingFreed) {
  std::promise<void> destroyed;
  std::future<void> destruction = destroyed.get_future();
  // The object has to come from new because Run deletes it. It may already be gone when Start
  // returns, so the test keeps no pointer to it.
  ASSERT_TRUE((new SelfDestroyingThread(destroyed))->Start());
  ASSERT_EQ(destruction.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The promise is fulfilled during destruction, before Run has returned. The pause gives the
  // worker time to finish what follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(ThreadTest, ManyThreadsMayWaitAtOnce) {
  std::atomic<bool> release{false};
  FunctionThread thread([&release] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return -5;
  });
  ASSERT_TRUE(thread.Start());
  // Sized once, since each waiter keeps a reference to its element and growth would move them.
  std::vector<uint32_t> results(4);
  std::vector<std::thread> waiters;
  for (uint32_t& result : results) {
    waiters.emplace_back([&thread, &result] { result = thread.Wait(); });
  }
  // Gives the waiters time to block in Wait before the body is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  for (std::thread& waiter : waiters) waiter.join();
  for (const uint32_t result : results) EXPECT_EQ(result, static_cast<uint32_t>(-5));
}

}  // namespace
}  // namespace reelpost::jobs
