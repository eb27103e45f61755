#include "upload/resumable_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "upload/resume_policy.h"

namespace reelpost::upload {
namespace {

TEST(ResumableProtocolTest, SessionPathNamesTheUserOrTheSignedInOne) {
  EXPECT_EQ(ResumableSessionPath(u"alice"), "/resumable/feeds/api/users/alice/uploads");
  EXPECT_EQ(ResumableSessionPath(u""), "/resumable/feeds/api/users/default/uploads");
  // A name cannot reach past its own segment of the path.
  EXPECT_EQ(ResumableSessionPath(u"a/../b?c"), "/resumable/feeds/api/users/a%2F..%2Fb%3Fc/uploads");
}

TEST(ResumableProtocolTest, RangesAreInclusiveAndCountTheWholeFile) {
  EXPECT_EQ(ContentRangeOf(0, 10), "bytes 0-9/10");
  EXPECT_EQ(ContentRangeOf(7340032, 1073741824), "bytes 7340032-1073741823/1073741824");
  EXPECT_EQ(StatusQueryRangeOf(1073741824), "bytes */1073741824");
}

struct HeldCase {
  const char* name;
  std::optional<std::string> range;
  std::optional<uint64_t> held;
};

class HeldBytesTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldBytesTest, TrustsOnlyARangeFromTheStartWithinTheFile) {
  const HeldCase& c = GetParam();
  std::optional<std::string_view> range;
  if (c.range) range = *c.range;
  EXPECT_EQ(HeldBytesOf(range, 1000), c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HeldBytesTest,
    ::testing::Values(HeldCase{"NoRangeHoldsNothing", std::nullopt, 0},
                      HeldCase{"FirstByte", "bytes=0-0", 1},
                      HeldCase{"AllButTheLast", "bytes=0-998", 999},
                      HeldCase{"PastTheEnd", "bytes=0-1000", std::nullopt},
                      HeldCase{"NotFromTheStart", "bytes=10-20", std::nullopt},
                      HeldCase{"Empty", "", std::nullopt},
                      HeldCase{"NoDigits", "bytes=0-", std::nullopt},
                      HeldCase{"Trailing", "bytes=0-5x", std::nullopt},
                      HeldCase{"Negative", "bytes=0--5", std::nullopt},
                      HeldCase{"Overflowing", "bytes=0-99999999999999999999", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ResumableProtocolTest, RepliesMeanWhatTheProtocolSays) {
  EXPECT_EQ(ClassifySessionReply(200), SessionReply::kComplete);
  EXPECT_EQ(ClassifySessionReply(201), SessionReply::kComplete);
  EXPECT_EQ(ClassifySessionReply(308), SessionReply::kIncomplete);
  for (const int32_t gone : {404, 410}) EXPECT_EQ(ClassifySessionReply(gone), SessionReply::kExpired);
  for (const int32_t busy : {500, 502, 503, 504}) {
    EXPECT_EQ(ClassifySessionReply(busy), SessionReply::kRetry);
  }
  for (const int32_t no : {204, 301, 400, 401, 403, 409, 501, 505}) {
    EXPECT_EQ(ClassifySessionReply(no), SessionReply::kRefused) << no;
  }
}

struct AddressCase {
  const char16_t* url;
  bool use_https;
  bool accepted;
  const char* object = "";
};

class SessionAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SessionAddressTest, OnlyTheUploadHostWithTheDeploymentsScheme) {
  const AddressCase& c = GetParam();
  const auto address = AcceptSessionAddress(c.url, "uploads.reelpost.test", c.use_https);
  ASSERT_EQ(address.has_value(), c.accepted) << std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url));
  if (!address) return;
  EXPECT_EQ(address->host, "uploads.reelpost.test");
  EXPECT_EQ(address->object, c.object);
  EXPECT_EQ(address->secure, c.use_https);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SessionAddressTest,
    ::testing::Values(
        AddressCase{u"http://uploads.reelpost.test/resumable/sessions/abc", false, true,
                    "/resumable/sessions/abc"},
        AddressCase{u"http://UPLOADS.reelpost.test:80/s?upload_id=x-1", false, true,
                    "/s?upload_id=x-1"},
        AddressCase{u"https://uploads.reelpost.test/s", true, true, "/s"},
        AddressCase{u"https://uploads.reelpost.test:443/s", true, true, "/s"},
        // Another host, scheme or port would receive the auth token.
        AddressCase{u"http://evil.test/s", false, false},
        AddressCase{u"http://uploads.reelpost.test.evil.test/s", false, false},
        AddressCase{u"http://uploads.reelpost.test/s", true, false},
        AddressCase{u"https://uploads.reelpost.test/s", false, false},
        AddressCase{u"http://uploads.reelpost.test:8080/s", false, false},
        AddressCase{u"http://user:pw@uploads.reelpost.test/s", false, false},
        AddressCase{u"http://uploads.reelpost.test/s#part", false, false},
        AddressCase{u"http://uploads.reelpost.test", false, false},
        AddressCase{u"/resumable/sessions/abc", false, false},
        AddressCase{u"http://uploads.reelpost.test/a b", false, false},
        AddressCase{u"http://uploads.reelpost.test/a\r\nX: y", false, false},
        AddressCase{u"ftp://uploads.reelpost.test/s", false, false}));

TEST(ResumePolicyTest, WaitsDoubleUpToTheCapAndStartAgainAfterProgress) {
  std::vector<uint64_t> bounds;
  const auto start = ResumePolicy::Clock::now();
  ResumePolicy policy([&](uint64_t bound) { bounds.push_back(bound); return bound; }, start);
  for (int i = 0; i < 9; ++i) policy.NextWait();
  EXPECT_EQ(bounds, (std::vector<uint64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000,
                                           60000}));
  policy.AttemptEnded(10, 20, start);
  EXPECT_EQ(policy.NextWait(), std::chrono::milliseconds(1000));
  // Full jitter: the draw itself is the wait.
  ResumePolicy zero([](uint64_t) { return 0; }, start);
  EXPECT_EQ(zero.NextWait(), std::chrono::milliseconds(0));
}

TEST(ResumePolicyTest, GivesUpAfterEightFruitlessAttemptsOrHalfAnHour) {
  const auto start = ResumePolicy::Clock::now();
  ResumePolicy policy([](uint64_t bound) { return bound; }, start);
  for (uint32_t i = 1; i < kMaxFruitlessAttempts; ++i) {
    policy.AttemptEnded(5, 5, start);
    EXPECT_FALSE(policy.GivesUp(start)) << i;
  }
  policy.AttemptEnded(5, 5, start);
  EXPECT_TRUE(policy.GivesUp(start));
  EXPECT_EQ(policy.attempts(), kMaxFruitlessAttempts);

  // One attempt that moved acknowledged bytes starts the count again, also
  // the clock; a service that goes back (a new session) moved nothing.
  policy.AttemptEnded(5, 6, start);
  EXPECT_FALSE(policy.GivesUp(start));
  policy.AttemptEnded(6, 0, start);
  EXPECT_EQ(policy.fruitless_in_a_row(), 1u);
  EXPECT_FALSE(policy.GivesUp(start + kMaxTimeWithoutProgress - std::chrono::seconds(1)));
  EXPECT_TRUE(policy.GivesUp(start + kMaxTimeWithoutProgress));
}

}  // namespace
}  // namespace reelpost::upload
