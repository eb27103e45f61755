// What the host learns about a finished upload through
// ReelpostGetUploadFailure: each way a run can end, with the service's own
// error document where it sent one.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/text.h"
#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/platform_skip.h"
#include "support/recording_sink.h"
#include "support/service_hosts.h"
#include "support/xml_floods.h"

namespace reelpost::jobs {
namespace {

using testing::Faults;
using testing::FromHost;
using testing::HostText;
using testing::LoopbackServer;
using testing::RecordingSink;
using testing::Reply;
using testing::ScopedEnv;

// The id ends in a video name after "videos/", which makes this a reply the upload can use. The
// case CreatedButNamesNoVideo sends the same shape with nothing after the slash.
constexpr char kEntry[] =
    "<entry xmlns='http://www.w3.org/2005/Atom'><id>tag:x:videos/Qx7_-9aZ</id></entry>";
// The text of the code element, too_long, is what the host is expected to find in errorCode.
constexpr char kErrors[] =
    "<?xml version='1.0' encoding='UTF-8'?><errors xmlns='http://schemas.google.com/g/2005'>"
    "<error><domain>yt:validation</domain><code>too_long</code>"
    "<location type='xpath'>media:group/media:title/text()</location></error></errors>";

struct Case {
  const char* name;
  std::optional<Reply> reply;
  Faults faults;
  std::optional<std::pair<const char*, const char*>> setting;
  int cancel_at_query = 0;
  bool cancel_after_body = false;  // the sink asks to stop once the file is out
  bool missing_file = false;
  std::size_t developer_key_bytes = 0;
  int32_t kind;
  int32_t result;
  int32_t http_status;
  const char16_t* error_code = u"";
  std::string detail;  // the failure's words on it, exactly
};

const Reply kPlainTextRefusal{.status = 400,
                              .headers = {{"Content-Type", "text/plain"}},
                              .body = "\n \r\n  media:title is empty\x1b[31m \t\r\nsecond line\n"};
const Reply kLongLineRefusal{.status = 403,
                             .headers = {{"Content-Type", "text/plain"}},
                             .body = std::string(300, 'x') + "\nsecond line"};
const Reply kHtmlRefusal{.status = 413,
                         .headers = {{"Content-Type", "text/html"}},
                         .body = "<!DOCTYPE html>\n<html><head><title>413 Request Entity Too Large"
                                 "</title></head><body><h1>Too large</h1></body></html>"};

class UploadFailureTest : public ::testing::TestWithParam<Case> {
 protected:
  testing::ServiceHosts hosts_;
  testing::TempDir folder_;
};

TEST_P(UploadFailureTest, ReportsHowTheRunEnded) {
  const Case& c = GetParam();
  hosts_.login.SetReply({.status = 200, .body = "Auth=token\nYouTubeUser=alice\n"});
  hosts_.upload.SetReply(c.reply.value_or(Reply{.status = 201, .body = kEntry}));
  hosts_.upload.SetFaults(c.faults);
  std::optional<ScopedEnv> setting;
  if (c.setting) setting.emplace(c.setting->first, c.setting->second);

  IYouTubeInfo* account = CreateYouTubeInfo();
  if (c.developer_key_bytes > 0) {
    ASSERT_EQ(account->SetDeveloperKey(std::string(c.developer_key_bytes, 'k').c_str()), 1);
  }
  ASSERT_EQ(account->Login(HostText(u"alice@example.com"), HostText(u"secret")), 1);
  account->SetVideoInfo(HostText(u"Holiday"), HostText(u""), HostText(u""), HostText(u"Travel"),
                        HostText(u"public"));
  const std::string path = c.missing_file
                               ? folder_.path() + "/gone.mp4"
                               : folder_.WriteFile("clip.mp4", std::string(4u << 20, 'c'));
  std::optional<RecordingSink> sink;
  if (c.cancel_after_body) {
    sink.emplace(RecordingSink::CancelAfterFiles{});
  } else {
    sink.emplace(c.cancel_at_query);
  }
  IGDataUploadThread* job =
      CreateGDataUploadThread(&*sink, account, HostText(platform::Utf8ToUtf16(path)));
  ReleaseYouTubeInfo(account);
  ASSERT_NE(job, nullptr);

  ReelpostFailure failure{};
  failure.size = sizeof failure;
  EXPECT_EQ(ReelpostGetUploadFailure(job, &failure), 0) << "nothing to report before a run";
  ASSERT_TRUE(job->Start());
  // WinInet sees an early refusal only once the whole body is out: the
  // upload then ends 0 and the refusal's document is read.
  const bool late = testing::kReplySeenOnlyAfterTheBody && c.faults.reply_after_body_bytes;
  const int32_t expected_result = late ? 0 : c.result;
  const std::u16string expected_code = late ? u"too_long" : c.error_code;
  EXPECT_EQ(static_cast<int32_t>(job->Wait()), expected_result);

  EXPECT_EQ(ReelpostGetUploadFailure(job, &failure), c.kind == REELPOST_FAILURE_NONE ? 0 : 1);
  EXPECT_EQ(failure.kind, c.kind);
  EXPECT_EQ(failure.result, expected_result);
  EXPECT_EQ(failure.httpStatus, c.http_status);
  EXPECT_EQ(FromHost(failure.errorCode), expected_code);
  EXPECT_EQ(platform::Utf16ToUtf8(FromHost(failure.detail)), c.detail);
  if (c.setting) {
    EXPECT_STREQ(failure.setting, c.setting->first);
  }
  ReelpostChar watch[REELPOST_MAX_WATCH_URL] = {};
  job->GetWatchUrl(watch);
  EXPECT_EQ(FromHost(watch).empty(), c.kind != REELPOST_FAILURE_NONE)
      << "a watch page only when published";
  ReleaseGDataUploadThread(job);
}

const Case kCases[] = {
    {.name = "Published", .kind = REELPOST_FAILURE_NONE, .result = 0, .http_status = 201},
    {.name = "RefusedWithAnErrorDocument",
     .reply = Reply{.status = 400, .body = kErrors},
     .kind = REELPOST_FAILURE_SERVICE_REFUSED,
     .result = 0,
     .http_status = 400,
     .error_code = u"too_long"},
    // Without an error document, the first line of its text says why: the
    // terminal's controls replaced, a long line cut.
    {.name = "RefusedWithPlainText",
     .reply = kPlainTextRefusal,
     .kind = REELPOST_FAILURE_SERVICE_REFUSED,
     .result = 0,
     .http_status = 400,
     .detail = "media:title is empty?[31m"},
    {.name = "RefusedWithALongLine",
     .reply = kLongLineRefusal,
     .kind = REELPOST_FAILURE_SERVICE_REFUSED,
     .result = 0,
     .http_status = 403,
     .detail = std::string(197, 'x') + "..."},
    // A service that echoes the credentials never shows them: the sign-in
    // above gave the token "token".
    {.name = "RefusedEchoingTheToken",
     .reply = Reply{.status = 401, .body = "Authorization: GoogleLogin auth=token is not valid\n"},
     .kind = REELPOST_FAILURE_SERVICE_REFUSED,
     .result = 0,
     .http_status = 401,
     .detail = "Authorization: GoogleLogin auth=[hidden] is not valid"},
    {.name = "RefusedWithHtml",
     .reply = kHtmlRefusal,
     .kind = REELPOST_FAILURE_SERVICE_REFUSED,
     .result = 0,
     .http_status = 413,
     .detail = "413 Request Entity Too Large"},
    // A refusal sent before the body was complete is a refusal all the same.
    {.name = "RefusedDuringTheBody",
     .reply = Reply{.status = 403, .body = kErrors},
     .faults = {.reply_after_body_bytes = 100000},
     .kind = REELPOST_FAILURE_SERVICE_REFUSED,
     .result = REELPOST_E_CONNECTION_ABORTED,
     .http_status = 403,
     .error_code = u""},
    {.name = "CreatedButNamesNoVideo",
     .reply = Reply{.status = 201,
                    .body = "<entry xmlns='http://www.w3.org/2005/Atom'><id>"
                            "tag:x:videos/</id></entry>"},
     .kind = REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD,
     .result = 0,
     .http_status = 201},
    // An entry within the reply limit whose markup would hold the parser for
    // minutes names no video, and says so at once.
    {.name = "CreatedWithAFloodedEntry",
     .reply = Reply{.status = 201, .body = testing::EntryAttributeFlood(4u << 20)},
     .kind = REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD,
     .result = 0,
     .http_status = 201},
    {.name = "ResetMidBody",
     .faults = {.reset_after_body_bytes = 40000},
     .kind = REELPOST_FAILURE_NETWORK,
     .result = REELPOST_E_CONNECTION_RESET,
     .http_status = -1},
    {.name = "Cancelled",
     .cancel_at_query = 1,
     .kind = REELPOST_FAILURE_CANCELLED,
     .result = E_UPLOAD_CANCELLED,
     .http_status = -1},
    // The body is out, the head says 201, the entry trickles in: the host's
    // stop is heard all the same, and the run says so.
    {.name = "CancelledWhileTheReplyTrickles",
     .faults = {.reply_body_bytes_per_second = 2},
     .cancel_after_body = true,
     .kind = REELPOST_FAILURE_CANCELLED,
     .result = E_UPLOAD_CANCELLED,
     .http_status = 201},
    {.name = "FileMissing",
     .missing_file = true,
     .kind = REELPOST_FAILURE_FILE,
     .result = REELPOST_E_FILE_NOT_FOUND,
     .http_status = -1},
    // Too long to be a key: refused as an argument before anything is sent.
    {.name = "DeveloperKeyTooLongToSend",
     .developer_key_bytes = 4u << 20,
     .kind = REELPOST_FAILURE_BAD_ARGUMENT,
     .result = REELPOST_E_INVALID_ARGUMENT,
     .http_status = -1},
    {.name = "BadWatchHost",
     .setting = std::pair{"REELPOST_WATCH_HOST", "watch host"},
     .kind = REELPOST_FAILURE_BAD_SETTING,
     .result = REELPOST_E_BAD_SETTING,
     .http_status = -1,
     .detail = "'watch host' holds a space; give a host name, with :PORT if needed"},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryEnding, UploadFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

using AccountPtr = std::unique_ptr<IYouTubeInfo, decltype(&ReleaseYouTubeInfo)>;

// An account signed in as alice at the hosts' sign-in server; null when the
// sign-in failed.
AccountPtr SignedIn(testing::ServiceHosts& hosts) {
  hosts.login.SetReply({.status = 200, .body = "Auth=token\nYouTubeUser=alice\n"});
  AccountPtr account(CreateYouTubeInfo(), ReleaseYouTubeInfo);
  if (account->Login(HostText(u"alice@example.com"), HostText(u"secret")) != 1) account.reset();
  return account;
}

struct JobOutcome {
  int32_t result = -1;
  ReelpostFailure failure{.size = sizeof(ReelpostFailure)};
};

// One upload job of the account run to its end, as the host learns of it.
JobOutcome RunJob(IYouTubeInfo& account, const std::u16string& path) {
  RecordingSink sink;
  const std::unique_ptr<IGDataUploadThread, decltype(&ReleaseGDataUploadThread)> job(
      CreateGDataUploadThread(&sink, &account, HostText(path)), ReleaseGDataUploadThread);
  JobOutcome outcome;
  if (!job || !job->Start()) return outcome;
  outcome.result = static_cast<int32_t>(job->Wait());
  ReelpostGetUploadFailure(job.get(), &outcome.failure);
  return outcome;
}

// A connection refused names where it went: the address REELPOST_CONNECT_TO
// sent it to, not the upload host's name.
TEST(UploadJobConnectionTest, ARefusedConnectionNamesTheAddressDialled) {
  testing::ServiceHosts hosts;
  testing::TempDir folder;
  const AccountPtr account = SignedIn(hosts);
  ASSERT_TRUE(account);
  account->SetVideoInfo(HostText(u"Holiday"), HostText(u""), HostText(u""), HostText(u"Travel"),
                        HostText(u"public"));
  const std::u16string path =
      platform::Utf8ToUtf16(folder.WriteFile("clip.mp4", std::string(1u << 16, 'c')));
  const std::string dialled = "127.0.0.1:" + std::to_string(LoopbackServer().port());
  ScopedEnv down("REELPOST_CONNECT_TO",
                 std::string(testing::ServiceHosts::kUploadHost) + ":80:" + dialled);

  const JobOutcome outcome = RunJob(*account, path);
  EXPECT_EQ(outcome.result, REELPOST_E_CANNOT_CONNECT);
  EXPECT_EQ(outcome.failure.kind, REELPOST_FAILURE_NETWORK);
  EXPECT_EQ(platform::Utf16ToUtf8(FromHost(outcome.failure.detail)), dialled);
}

// With REELPOST_USE_HTTPS=1 the upload host is verified as the sign-in is:
// an authority not trusted ends the run before a byte of the body, the
// token's header included, leaves.
TEST(UploadJobOverHttpsTest, PublishesOverTlsAndAnUntrustedHostGetsNothing) {
  testing::ServiceHosts hosts(testing::ApiTransport::kHttps);
  testing::TempDir folder;
  hosts.upload.SetReply(Reply{.status = 201, .body = kEntry});
  const AccountPtr account = SignedIn(hosts);
  ASSERT_TRUE(account);
  account->SetVideoInfo(HostText(u"Holiday"), HostText(u""), HostText(u""), HostText(u"Travel"),
                        HostText(u"public"));
  const std::u16string path =
      platform::Utf8ToUtf16(folder.WriteFile("clip.mp4", std::string(1u << 20, 'c')));

  const auto run = [&](int32_t expected_result, int32_t expected_kind) {
    const JobOutcome outcome = RunJob(*account, path);
    EXPECT_EQ(outcome.result, expected_result);
    EXPECT_EQ(outcome.failure.kind, expected_kind);
    EXPECT_EQ(outcome.failure.result, expected_result);
  };
  run(0, REELPOST_FAILURE_NONE);
  ASSERT_EQ(hosts.upload.Requests().size(), 1u);
  EXPECT_TRUE(hosts.upload.Requests()[0].body_complete);

  {
    ScopedEnv trust_sign_in_only("REELPOST_CA_FILE", hosts.login.WriteCaFile());
    run(REELPOST_E_INVALID_CA, REELPOST_FAILURE_TLS);
  }
  EXPECT_EQ(hosts.upload.ConnectionCount(), 2u) << "the second run reached the host";
  const auto requests = hosts.upload.Requests();
  for (std::size_t i = 1; i < requests.size(); ++i) {
    if (!testing::kHeadPrecedesOwnTlsCheck) {
      EXPECT_EQ(requests[i].head, "");
    }
    EXPECT_EQ(requests[i].body_bytes, 0u);
  }
}

// A control character in the title would make the upload's entry a
// document no parser reads. The account refuses it, and the next upload
// from it sends nothing, not even with the description of the run before.
TEST(UploadJobMetadataTest, TextsXmlCannotHoldAreRefusedAndTheNextRunSendsNothing) {
  testing::ServiceHosts hosts;
  testing::TempDir folder;
  hosts.upload.SetReply(Reply{.status = 201, .body = kEntry});
  const AccountPtr account = SignedIn(hosts);
  ASSERT_TRUE(account);
  const std::u16string path =
      platform::Utf8ToUtf16(folder.WriteFile("clip.mp4", std::string(1u << 16, 'c')));
  const auto run = [&] {
    const JobOutcome outcome = RunJob(*account, path);
    return std::pair(outcome.result, outcome.failure.kind);
  };

  ASSERT_EQ(account->SetVideoInfo(HostText(u"Holiday"), HostText(u"Sun\tand\r\nsea"), HostText(u""),
                                  HostText(u"Travel"), HostText(u"public")),
            1);
  EXPECT_EQ(run(), std::pair(0, REELPOST_FAILURE_NONE));

  EXPECT_EQ(account->SetVideoInfo(HostText(u"Holiday\u0007"), HostText(u""), HostText(u""),
                                  HostText(u"Travel"), HostText(u"public")),
            0);
  ReelpostFailure failure{};
  failure.size = sizeof failure;
  EXPECT_EQ(ReelpostGetLastFailure(account.get(), &failure), 1);
  EXPECT_EQ(failure.kind, REELPOST_FAILURE_BAD_ARGUMENT);
  EXPECT_EQ(failure.result, 0);
  EXPECT_EQ(run(), std::pair(REELPOST_E_INVALID_ARGUMENT, REELPOST_FAILURE_BAD_ARGUMENT));
  EXPECT_EQ(hosts.upload.ConnectionCount(), 1u) << "the refused run reached the host";
}

}  // namespace
}  // namespace reelpost::jobs
