/*
 * Runs the account's connection check against a loopback server and against addresses that cannot
 * answer. An HTTP reply of whatever status must give 1, and a failure to get one must give 0.
 * Several tests then call ExpectIdle to see that the probe left neither handles nor a thread
 * behind. One account serves all checks within a test, so state left over from an earlier check
 * would show in the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "account/youtube_info.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/thread_names.h"

namespace reelpost::account {
namespace {

using std::chrono::steady_clock;
using testing::Faults;
using testing::HostText;
using testing::LoopbackServer;
using testing::Reply;
using testing::ScopedEnv;

// Threads of this process that carry the probe's name (0 where the system
// cannot tell thread names).
int ProbeThreadCount() {
  // Without thread names the count is 0, and ExpectIdle then rests on the handle check alone.
  return testing::CountThreadsNamed(ConnectivityCheck::kProbeThreadName).value_or(0);
}

std::u16string LoopbackUrl(const LoopbackServer& server, std::string_view path) {
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
  return std::u16string(url.begin(), url.end());
}

class CheckConnectionTest : public ::testing::Test {
 protected:
  int32_t Check(const std::u16string& url) { return account_.CheckConnection(HostText(url)); }
  // The probe was joined before the check returned; the kernel may list its
  // task a moment longer.
  void ExpectIdle() const {
    EXPECT_TRUE(account_.connectivity_check().handles_empty());
    // Polls every 10 ms for up to 2 seconds and stops early once the thread is gone. The count is
    // taken afresh after the loop, so a thread that outlives the deadline fails the test.
    const auto deadline = steady_clock::now() + std::chrono::seconds(2);
    while (ProbeThreadCount() != 0 && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ProbeThreadCount(), 0);
  }

  LoopbackServer server_;
  ScopedEnv no_connect_to_{"REELPOST_CONNECT_TO", ""};
  YouTubeInfo account_;
};

TEST_F(CheckConnectionTest, AnyAnswerCounts) {
  for (int status : {200, 404, 500}) {
    SCOPED_TRACE(status);
    server_.SetReply(Reply{.status = status, .body = "page"});
    EXPECT_EQ(Check(LoopbackUrl(server_, "/missing")), 1);
    ExpectIdle();
  }
  const auto requests = server_.Requests();
  // Three checks and three requests: an error status such as 500 must not cause a second try.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/missing");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Microsoft Internet Explorer");
  EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);
}

TEST_F(CheckConnectionTest, LongUrlIsOpenedWhole) {
  // The path and query come to 1 + 1200 + 3 + 300 = 1504 characters, so a short fixed buffer on
  // the way would cut the target seen by the server.
  const std::string path = "/" + std::string(1200, 'p') + "?q=" + std::string(300, 'v');
  server_.SetReply(Reply{.status = 404});
  EXPECT_EQ(Check(LoopbackUrl(server_, path)), 1);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, path);
  const std::u16string url = LoopbackUrl(server_, path);
  EXPECT_EQ(account_.connectivity_check().url(), std::string(url.begin(), url.end()));
}

TEST_F(CheckConnectionTest, FailuresGiveZero) {
  const std::u16string urls[] = {
      u"http://nowhere.reelpost.test/",  // reserved name, never resolves
      u"http://127.0.0.1:1/",            // nothing listens
      u"not a url",
      u"",
  };
  for (const std::u16string& url : urls) {
    SCOPED_TRACE(std::string(url.begin(), url.end()));
    EXPECT_EQ(Check(url), 0);
    ExpectIdle();
  }
  // Calls the account directly because the Check helper takes a string and cannot pass a null
  // pointer.
  EXPECT_EQ(account_.CheckConnection(nullptr), 0);
}

// The middle check must not return the success remembered from the first, nor may its failure
// stick to the third.
TEST_F(CheckConnectionTest, FailureAfterSuccessGivesZero) {
  server_.SetReply(Reply{.status = 200});
  ASSERT_EQ(Check(LoopbackUrl(server_, "/")), 1);
  EXPECT_EQ(Check(u"http://127.0.0.1:1/"), 0);
  EXPECT_EQ(Check(LoopbackUrl(server_, "/")), 1);
}

TEST_F(CheckConnectionTest, SilentServerIsAbandonedAfterTheTimeLimit) {
  server_.SetFaults(Faults{.never_answer = true});
  const auto started = steady_clock::now();
  EXPECT_EQ(Check(LoopbackUrl(server_, "/hang")), 0);
  const auto elapsed = steady_clock::now() - started;
  // The lower bound shows that the check really waited for the server, and the upper one leaves
  // slow machines some room.
  EXPECT_GE(elapsed, std::chrono::seconds(5));
  EXPECT_LE(elapsed, std::chrono::seconds(15));
  ExpectIdle();
  // The request did arrive, so the time ran out waiting for the reply and not while connecting.
  EXPECT_EQ(server_.Requests().size(), 1u);

  // The object is ready for the next check.
  server_.SetFaults(Faults{});
  EXPECT_EQ(Check(LoopbackUrl(server_, "/")), 1);
  ExpectIdle();
}

}  // namespace
}  // namespace reelpost::account
