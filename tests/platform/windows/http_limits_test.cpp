// What the WinInet backend enforces itself because Wine's WinInet does not:
// the connect time-out, and a reply cut short of its Content-Length.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/loopback_client.h"
#include "support/loopback_server.h"

namespace reelpost::platform {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;
using testing::ScopedEnv;

// Ten times the 1000 ms time-out set below, which leaves room for a slow machine.
constexpr std::chrono::seconds kPromptly{10};

TEST(WinInetLimitsTest, ConnectTimeOutEndsAConnectToAFullAcceptQueue) {
  testing::SaturatedListener listener;
  ScopedEnv connect_to("REELPOST_CONNECT_TO",
                       "api.reelpost.test:80:127.0.0.1:" + std::to_string(listener.port()));
  ScopedEnv no_proxy("no_proxy", "*");
  InternetSession session("Clipwright");
  session.SetConnectTimeout(milliseconds(1000));
  std::mutex mutex;
  std::vector<InternetStatus> statuses;
  // The callback and the final comparison both take the mutex, so statuses may be filled from a
  // thread other than the test's.
  session.SetStatusCallback([&](const StatusNotification& n) {
    std::lock_guard lock(mutex);
    statuses.push_back(n.status);
  });
  {
    HttpConnection connection(session, "api.reelpost.test", 80);
    HttpRequest request(connection, "GET", "/feeds/api/categories", false);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request.Send(), Status(kErrorInternetTimeout));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  }
  using S = InternetStatus;
  std::lock_guard lock(mutex);
  // The whole list is compared, so a repeated step or a status after kConnectingToServer fails the
  // test too: a connect that never finishes must not report itself connected.
  EXPECT_EQ(statuses,
            (std::vector<S>{S::kResolvingName, S::kNameResolved, S::kConnectingToServer}));
}

TEST(WinInetLimitsTest, ReplyCutShortOfItsLengthFailsAfterItsBytes) {
  LoopbackServer server;
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server.ConnectToEntry("api.reelpost.test", 80));
  ScopedEnv no_proxy("no_proxy", "*");
  testing::Reply reply;
  reply.headers = {{"Content-Length", "1000"}, {"Connection", "close"}};
  reply.body = std::string(500, 'r');
  server.SetReply(reply);
  InternetSession session("Clipwright");
  HttpConnection connection(session, "api.reelpost.test", 80);
  HttpRequest request(connection, "GET", "/feeds/api/categories", false);
  ASSERT_EQ(request.Send(), Status::Ok());
  std::string received;
  Status status;
  // Smaller than the 500 bytes that arrive, so the body needs at least two reads and the failure
  // has to come after data already handed over.
  std::string buffer(300, '\0');
  while (status.ok()) {
    std::size_t read = 0;
    status = request.Read(std::as_writable_bytes(std::span(buffer)), read);
    // A good read of zero bytes means a normal end. Leaving here keeps status ok, so a short reply
    // taken for a whole one fails the check after the loop.
    if (status.ok() && read == 0) break;
    // Runs for a failing read as well, so bytes delivered together with the error count. Resetting
    // read on each turn means that a failure which sets nothing adds nothing.
    received.append(buffer.data(), read);
  }
  EXPECT_EQ(status, Status(kErrorInternetConnectionAborted));
  EXPECT_EQ(received, reply.body);
}

}  // namespace
}  // namespace reelpost::platform
