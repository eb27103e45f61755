// ReelpostCancelOperation: another thread stops a sign-in or category
// download blocked on a peer that never answers, and a cancel made while
// nothing runs stops the next one instead of being lost.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "account/youtube_info.h"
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
using testing::Reply;
using testing::ServiceHosts;

enum class Operation { kLogin, kFetchCategories };

// Far below the exchanges' own two minutes, far above a cancel's second.
constexpr auto kCancelledWithin = 10s;

class CancelOperationTest : public ::testing::TestWithParam<Operation> {
 protected:
  LoopbackServer& Server() {
    return GetParam() == Operation::kLogin ? hosts_.login : hosts_.api;
  }

  Reply SuccessReply() const {
    return GetParam() == Operation::kLogin
               ? Reply{.body = "Auth=token\nYouTubeUser=someone\n"}
               : Reply{.body = "<app:categories xmlns:app='http://www.w3.org/2007/app'/>"};
  }

  int32_t Run() {
    if (GetParam() == Operation::kLogin) {
      return account_.Login(HostText(u"someone@example.com"), HostText(u"secret"));
    }
    return account_.FetchCategories();
  }

  int32_t LastFailureKind() {
    ReelpostFailure failure{};
    failure.size = sizeof failure;
    ReelpostGetLastFailure(&account_, &failure);
    return failure.kind;
  }

  ServiceHosts hosts_;
  YouTubeInfo account_;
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

std::string OperationName(const ::testing::TestParamInfo<Operation>& param) {
  return param.param == Operation::kLogin ? "Login" : "FetchCategories";
}

INSTANTIATE_TEST_SUITE_P(SignInAndCatalogue, CancelOperationTest,
                         ::testing::Values(Operation::kLogin, Operation::kFetchCategories),
                         OperationName);

TEST(CancelOperationNullTest, ANullAccountIsRefused) {
  EXPECT_EQ(ReelpostCancelOperation(nullptr), 0);
}

}  // namespace
}  // namespace reelpost::account
