// The private worker that blocks in WinInet for a transfer, and what a
// transfer given up while its worker still blocks leaves behind.
#include "platform/windows/http_worker.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "support/loopback_server.h"

namespace reelpost::platform {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;
using testing::ScopedEnv;

constexpr std::chrono::seconds kPromptly{10};

struct EventDeleter {
  void operator()(HANDLE event) const { CloseHandle(event); }
};
using Event = std::unique_ptr<std::remove_pointer_t<HANDLE>, EventDeleter>;

Event ManualEvent() { return Event(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(HttpWorkerTest, RunsJobsInOrderOffTheCallingThread) {
  auto worker = windows::HttpWorker::Start();
  ASSERT_NE(worker, nullptr);
  auto order = std::make_shared<std::vector<int>>();
  auto threads = std::make_shared<std::vector<DWORD>>();
  const Event done = ManualEvent();
  for (int i = 0; i < 5; ++i) {
    worker->Post([order, threads, i] {
      order->push_back(i);
      threads->push_back(GetCurrentThreadId());
    });
  }
  const HANDLE signal = done.get();
  worker->Post([signal] { SetEvent(signal); });
  ASSERT_EQ(WaitForSingleObject(done.get(), 10'000), WAIT_OBJECT_0);
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const DWORD id : *threads) EXPECT_NE(id, GetCurrentThreadId());
}

// What a blocked job owns stays alive until it returns, however long after
// the worker was let go; the jobs behind it never run.
TEST(HttpWorkerTest, LetGoWhileBlockedTheJobKeepsWhatItOwnsAndLaterJobsAreDropped) {
  auto worker = windows::HttpWorker::Start();
  ASSERT_NE(worker, nullptr);
  auto release = std::shared_ptr<void>(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
  auto started = std::shared_ptr<void>(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
  auto owned = std::make_shared<std::string>("still here");
  std::weak_ptr<std::string> watch = owned;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  worker->Post([release, started, owned, finished] {
    SetEvent(started.get());
    WaitForSingleObject(release.get(), 20'000);
    *finished = !owned->empty();
  });
  worker->Post([later_ran] { *later_ran = true; });
  owned.reset();
  ASSERT_EQ(WaitForSingleObject(started.get(), 10'000), WAIT_OBJECT_0);

  const auto before = std::chrono::steady_clock::now();
  worker.reset();  // never waits for the job
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
  EXPECT_FALSE(watch.expired());

  SetEvent(release.get());
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(*finished);
  EXPECT_FALSE(*later_ran);
}

// Wine's WinInet ignores a close from another thread: the step must still
// return at once, the transfer go away while its worker blocks, and the
// next exchange work.
TEST(HttpWorkerTest, ClosedWhileTheWorkerBlocksReturnsPromptlyAndTheNextExchangeWorks) {
  LoopbackServer server;
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server.ConnectToEntry("uploads.reelpost.test", 80));
  ScopedEnv no_proxy("no_proxy", "*");
  testing::Faults faults;
  faults.stall_after_body_bytes = 1000;
  faults.stall_for = milliseconds(20'000);
  faults.receive_buffer_bytes = 4096;
  server.SetFaults(faults);
  InternetSession session("Clipwright");
  {
    HttpConnection connection(session, "uploads.reelpost.test", 80);
    HttpRequest request(connection, "POST", "/upload", false);
    const std::string piece(32 << 20, 'w');
    ASSERT_EQ(request.BeginSend(piece.size()), Status::Ok());
    auto closer = request.closer();
    std::thread closing([&] {
      std::this_thread::sleep_for(milliseconds(500));
      closer->Close();
    });
    const auto started = std::chrono::steady_clock::now();
    std::size_t written = 0;
    EXPECT_EQ(request.Write(std::as_bytes(std::span(piece)), written),
              Status(kErrorInternetOperationCancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    closing.join();
  }  // the request and its transfer are gone; the worker may still block

  server.SetFaults({});
  HttpConnection connection(session, "uploads.reelpost.test", 80);
  HttpRequest request(connection, "POST", "/upload", false);
  ASSERT_EQ(request.Send("after"), Status::Ok());
  EXPECT_EQ(request.StatusCode(), 200);
}

}  // namespace
}  // namespace reelpost::platform
