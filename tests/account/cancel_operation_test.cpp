// ReelpostCancelOperation: another thread stops an account's network
// operation blocked on a peer that never answers, and a cancel made while
// nothing runs stops the next one instead of being lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "account/youtube_info.h"
#include "account_operations.h"
#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/service_hosts.h"

namespace reelpost::account {
namespace {

using namespace std::chrono_literals;
using testing::Faults;
using testing::HostText;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;
using testing::ServiceHosts;

// Far below the exchanges' own two minutes, far above a cancel's second.
constexpr auto kCancelledWithin = 10s;

class CancelOperationTest : public ::testing::TestWithParam<Operation> {
 protected:
  LoopbackServer& Server() { return OnLoginHost(GetParam()) ? hosts_.login : hosts_.api; }
  Reply SuccessReply() const { return account::SuccessReply(GetParam()); }
  int32_t Run() { return account::Run(account_, GetParam(), &created_id_); }

  int32_t LastFailureKind() {
    ReelpostFailure failure{};
    failure.size = sizeof failure;
    ReelpostGetLastFailure(&account_, &failure);
    return failure.kind;
  }

  ServiceHosts hosts_;
  YouTubeInfo account_;
  std::u16string created_id_;
};

TEST_P(CancelOperationTest, AnotherThreadStopsTheExchangeInFlight) {
  Faults faults;
  faults.never_answer = true;
  Server().SetFaults(faults);

  int32_t cancel_result = -1;
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Cancel once the request sits unanswered at the peer, plus a little.
    if (!Server().WaitForRequests(1, 20s)) return;
    std::this_thread::sleep_for(300ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel_result = ReelpostCancelOperation(&account_);
  });
  const int32_t result = Run();
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();

  EXPECT_EQ(result, 0);
  ASSERT_EQ(cancel_result, 1) << "the exchange was in flight";
  EXPECT_LT(returned_at - cancelled_at, kCancelledWithin);
  EXPECT_EQ(LastFailureKind(), REELPOST_FAILURE_CANCELLED);
  if (GetParam() == Operation::kCreatePlaylist) {
    EXPECT_EQ(created_id_, u"");
  }

  // The next one is not cancelled too.
  Server().SetFaults(Faults{});
  Server().SetReply(SuccessReply());
  EXPECT_EQ(Run(), 1);
}

TEST_P(CancelOperationTest, ACancelWithNothingInFlightStopsOnlyTheNextOperation) {
  Server().SetReply(SuccessReply());
  EXPECT_EQ(ReelpostCancelOperation(&account_), 0) << "nothing was in flight";
  // A second cancel is the same kept cancel, not two.
  EXPECT_EQ(ReelpostCancelOperation(&account_), 0);

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LastFailureKind(), REELPOST_FAILURE_CANCELLED);
  EXPECT_TRUE(Server().Requests().empty()) << "a cancelled operation sends nothing";

  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(LastFailureKind(), REELPOST_FAILURE_NONE);
  EXPECT_EQ(Server().Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryNetworkOperation, CancelOperationTest,
                         ::testing::Values(Operation::kLogin, Operation::kFetchCategories,
                                           Operation::kCreatePlaylist, Operation::kAddVideo,
                                           Operation::kCheckConnection),
                         [](const ::testing::TestParamInfo<Operation>& param) {
                           return std::string(Name(param.param));
                         });

// A creation the service refuses is followed by a look-up of the title; a
// cancel during the creation stops the look-up too, and hands out no id.
TEST(CancelPlaylistTest, AStoppedCreationLooksNothingUp) {
  ServiceHosts hosts;
  YouTubeInfo account;
  std::atomic<int> handled{0};
  hosts.api.SetHandler([&](const RecordedRequest&) {
    // The creation is in flight while its request is answered.
    ++handled;
    ReelpostCancelOperation(&account);
    return Reply{.status = 400, .body = "duplicate"};
  });
  const ReelpostChar* id = nullptr;
  EXPECT_EQ(account.CreatePlaylist(HostText(u"Trips"), HostText(u""), &id), 0);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, 0);
  ReelpostFailure failure{};
  failure.size = sizeof failure;
  ReelpostGetLastFailure(&account, &failure);
  EXPECT_EQ(failure.kind, REELPOST_FAILURE_CANCELLED);
  // Each request is handled while its exchange waits for the answer.
  EXPECT_EQ(handled.load(), 1) << "the look-up was sent";

  // That cancel was spent on the creation.
  hosts.api.SetHandler([](const RecordedRequest&) { return Reply{.status = 201}; });
  EXPECT_EQ(account.AddVideoToPlaylist(HostText(u"video1"), HostText(u"PL1")), 1);
}

TEST(CancelOperationNullTest, ANullAccountIsRefused) {
  EXPECT_EQ(ReelpostCancelOperation(nullptr), 0);
}

}  // namespace
}  // namespace reelpost::account
