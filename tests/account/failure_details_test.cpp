// What the host learns when an account operation fails: every operation
// against every fault, read back through ReelpostGetLastFailure.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/youtube_info.h"
#include "account_operations.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/service_hosts.h"

namespace reelpost::account {
namespace {

using testing::Faults;
using testing::FromHost;
using testing::HostText;
using testing::LoopbackServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::ServiceHosts;

// A loopback port nothing listens on any more.
uint16_t ClosedPort() {
  // The port number is read before the local server is destroyed on return, so the caller gets a
  // port whose listener has just gone.
  const LoopbackServer gone;
  return gone.port();
}

// CellName indexes its table of names by these values, so a new fault needs its name added at the
// same position there.
enum class Fault {
  kNone,
  kRefused,
  kUntrustedCa,
  kSilent,
  kServiceSaysNo,
  kGarbage,
  kBadSetting,
  kBadUseHttps,
  kCaFileMissing,
};

// A result of 0 means no transport error code is expected. An http_status of -1 means no status is
// reported, which holds for successful operations too, although the server did answer them.
struct Expected {
  int32_t kind;
  int32_t result;
  int32_t http_status;
};

struct Cell {
  Operation operation;
  Fault fault;
  Expected expected;
};

// Both constants are HRESULTs that wrap a Win32 error: 0x8007 in the high half, the error number
// in the low half. 0x2EFD is 12029 and 0x2EE2 is 12002.
constexpr int32_t kRefusedConnect = static_cast<int32_t>(0x80072EFDu);  // 12029
constexpr int32_t kTimedOut = static_cast<int32_t>(0x80072EE2u);        // 12002

// GoogleTest builds a new fixture for each cell, so no server reply, setting or recorded failure
// carries over from one cell to the next.
class FailureDetailsTest : public ::testing::TestWithParam<Cell> {
 protected:
  bool OnLoginHost() const { return account::OnLoginHost(GetParam().operation); }
  LoopbackServer& Server() { return OnLoginHost() ? hosts_.login : hosts_.api; }

  // Must run before Run, because the operation has to meet the fault when it starts. A fault is
  // either a behaviour of the loopback server or a setting held in override_ for the rest of the
  // test.
  void Arrange(Fault fault) {
    switch (fault) {
      case Fault::kNone:
        Server().SetReply(SuccessReply());
        break;
      case Fault::kRefused: {
        // The override has the form host:port:address:port. It sends the connection for the
        // service's usual host and port to a closed loopback port, and dialled_ keeps that address
        // for the check on the detail.
        const std::string host = OnLoginHost() ? ServiceHosts::kLoginHost : ServiceHosts::kApiHost;
        const int port = OnLoginHost() ? 443 : 80;
        dialled_ = "127.0.0.1:" + std::to_string(ClosedPort());
        override_ = std::make_unique<ScopedEnv>("REELPOST_CONNECT_TO",
                                                host + ":" + std::to_string(port) + ":" + dialled_);
        break;
      }
      case Fault::kUntrustedCa:
        override_ = std::make_unique<ScopedEnv>("REELPOST_CA_FILE", "");
        break;
      case Fault::kSilent: {
        Faults faults;
        // The request is taken but no reply comes, so only the library's own time limit can end
        // the operation. shorter_limits_ keeps that wait short.
        faults.never_answer = true;
        Server().SetFaults(faults);
        break;
      }
      case Fault::kServiceSaysNo:
        // Sign-in reads its refusal from Error= lines in the body, so its reply carries one. For
        // the other operations the 403 has to be enough.
        Server().SetReply(
            Reply{.status = 403, .body = OnLoginHost() ? "Error=BadAuthentication\n" : "no\n"});
        break;
      case Fault::kGarbage:
        // The status is 200 on purpose: the failure can then come only from reading the body.
        Server().SetReply(Reply{.status = 200, .body = "<<not what was asked for"});
        break;
      case Fault::kBadSetting:
        // The same malformed value serves for whichever setting BadSettingName picks, and the test
        // later looks for it, quoted, in the detail.
        override_ = std::make_unique<ScopedEnv>(BadSettingName(), "host with spaces");
        break;
      case Fault::kBadUseHttps:
        override_ = std::make_unique<ScopedEnv>(BadSettingName(), "yes");
        break;
      case Fault::kCaFileMissing:
        override_ = std::make_unique<ScopedEnv>(BadSettingName(), missing_ca_file_);
        break;
    }
  }

  // The setting each operation needs that the bad-setting cells spoil.
  const char* BadSettingName() const {
    // These two faults name one fixed setting whatever the operation, so they are settled before
    // the switch, which would otherwise answer with a host setting.
    if (GetParam().fault == Fault::kBadUseHttps) return "REELPOST_USE_HTTPS";
    if (GetParam().fault == Fault::kCaFileMissing) return "REELPOST_CA_FILE";
    // CheckConnection is given a full URL by its caller and so does not depend on a host setting;
    // the connection override is the setting spoiled for it.
    switch (GetParam().operation) {
      case Operation::kLogin:
        return "REELPOST_LOGIN_HOST";
      case Operation::kCheckConnection:
        return "REELPOST_CONNECT_TO";
      default:
        return "REELPOST_API_HOST";
    }
  }

  Reply SuccessReply() const { return account::SuccessReply(GetParam().operation); }

  int32_t Run() { return account::Run(account_, GetParam().operation); }

  ServiceHosts hosts_;
  // Stall cells end in a fraction of a second instead of half a minute.
  platform::ScopedTimeLimitDivisor shorter_limits_{100};
  // Declared after hosts_, so it is destroyed first and the override ends while the servers still
  // exist.
  std::unique_ptr<ScopedEnv> override_;
  std::string dialled_;  // where a refused connection went
  testing::TempDir folder_;
  // Members are initialised in declaration order, so folder_ has to stay above this line. Nothing
  // creates the file, which is what makes the setting unusable.
  const std::string missing_ca_file_ = folder_.path() + "/no-such-ca.pem";
  YouTubeInfo account_;
};

TEST_P(FailureDetailsTest, ReportsKindCodeAndStatus) {
  const Cell& cell = GetParam();
  Arrange(cell.fault);
  const int32_t result = Run();
  EXPECT_EQ(result, cell.fault == Fault::kNone ? 1 : 0);

  ReelpostFailure failure{};
  // The caller states how large its struct is, and the library writes no field beyond that size.
  // Leaving it at zero would make the call fail.
  failure.size = sizeof failure;
  // The call returns 0 when there is no failure to tell, yet it still fills the struct: the zeroed
  // httpStatus has to come back as -1 on success.
  EXPECT_EQ(ReelpostGetLastFailure(&account_, &failure), cell.fault == Fault::kNone ? 0 : 1);
  EXPECT_EQ(failure.kind, cell.expected.kind);
  EXPECT_EQ(failure.result, cell.expected.result);
  EXPECT_EQ(failure.httpStatus, cell.expected.http_status);
  const std::string detail = platform::Utf16ToUtf8(FromHost(failure.detail));
  if (cell.expected.kind == REELPOST_FAILURE_BAD_SETTING) {
    EXPECT_STREQ(failure.setting, BadSettingName());
    EXPECT_TRUE(Server().Requests().empty()) << "nothing may be sent";
    EXPECT_EQ(Server().ConnectionCount(), 0u) << "nor a connection made";
    // The value and what the setting takes instead.
    const std::string value = cell.fault == Fault::kBadUseHttps    ? "'yes'"
                              : cell.fault == Fault::kCaFileMissing ? "'" + missing_ca_file_ + "'"
                                                                    : "'host with spaces'";
    // Only the quoted value and the start of the advice are looked for, so the rest of the wording
    // can change without breaking the test.
    EXPECT_NE(detail.find(value), std::string::npos) << detail;
    EXPECT_NE(detail.find("; give "), std::string::npos) << detail;
  } else if (cell.fault == Fault::kRefused) {
    EXPECT_EQ(detail, dialled_) << "the address dialled, not the service's name";
  } else {
    EXPECT_EQ(detail, "");
  }
}

// The table holds 33 cells, not the full product of operations and faults: six faults for each of
// four operations, then nine cells that apply to particular operations.
std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (Operation operation : {Operation::kLogin, Operation::kFetchCategories,
                              Operation::kCreatePlaylist, Operation::kAddVideo}) {
    cells.push_back({operation, Fault::kNone, {REELPOST_FAILURE_NONE, 0, -1}});
    cells.push_back({operation, Fault::kRefused, {REELPOST_FAILURE_NETWORK, kRefusedConnect, -1}});
    cells.push_back({operation, Fault::kSilent, {REELPOST_FAILURE_TIMEOUT, kTimedOut, -1}});
    // The exchange itself worked, so the result stays 0 and the status carries the reason.
    cells.push_back({operation, Fault::kServiceSaysNo, {REELPOST_FAILURE_SERVICE_REFUSED, 0, 403}});
    cells.push_back({operation, Fault::kBadSetting, {REELPOST_FAILURE_BAD_SETTING, 0, -1}});
    // Sign-in needs it too: it makes the upload URL.
    cells.push_back({operation, Fault::kBadUseHttps, {REELPOST_FAILURE_BAD_SETTING, 0, -1}});
  }
  // Among these operations only sign-in is served on port 443, so it alone gets a cell for an
  // untrusted certificate.
  cells.push_back(
      {Operation::kLogin, Fault::kUntrustedCa, {REELPOST_FAILURE_TLS, REELPOST_E_INVALID_CA, -1}});
  cells.push_back(
      {Operation::kLogin, Fault::kGarbage, {REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, 0, 200}});
  // A CA file that cannot be used is the setting's fault, not a TLS one.
  for (Operation operation : {Operation::kLogin, Operation::kFetchCategories}) {
    // FetchCategories goes to port 80 and must fail as well, so the setting is checked even when
    // the request uses no TLS.
    cells.push_back({operation, Fault::kCaFileMissing, {REELPOST_FAILURE_BAD_SETTING, 0, -1}});
  }
  cells.push_back({Operation::kFetchCategories,
                   Fault::kGarbage,
                   {REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, 0, 200}});
  // AddVideoToPlaylist has no such cell. The cancel tests show it succeeding on a 201 with no body
  // given.
  cells.push_back({Operation::kCreatePlaylist,
                   Fault::kGarbage,
                   {REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, 0, 200}});
  // Any answer counts for the connectivity check, so only the transport
  // faults apply.
  cells.push_back({Operation::kCheckConnection, Fault::kNone, {REELPOST_FAILURE_NONE, 0, -1}});
  cells.push_back({Operation::kCheckConnection,
                   Fault::kRefused,
                   {REELPOST_FAILURE_NETWORK, kRefusedConnect, -1}});
  cells.push_back(
      {Operation::kCheckConnection, Fault::kBadSetting, {REELPOST_FAILURE_BAD_SETTING, 0, -1}});
  return cells;
}

// Names such as "Login_Refused" must be unique and use only letters, digits and underscores, or
// GoogleTest rejects the suite. Listing the same operation and fault twice in Cells would break
// that.
std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  // In the order of Fault's enumerators, since the cast below uses the enumerator's value as the
  // index.
  static const char* const kFaults[] = {"None",          "Refused", "UntrustedCa", "Silent",
                                        "ServiceSaysNo", "Garbage", "BadSetting",  "BadUseHttps",
                                        "CaFileMissing"};
  return std::string(Name(info.param.operation)) + "_" +
         kFaults[static_cast<int>(info.param.fault)];
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FailureDetailsTest, ::testing::ValuesIn(Cells()),
                         CellName);

TEST(SignInRefusalTest, TheServiceReasonAndCaptchaReachTheHost) {
  ServiceHosts hosts;
  hosts.login.SetReply(Reply{.status = 403,
                             .body = "Url=https://accounts.example/ServiceLogin\r\n"
                                     "Error=CaptchaRequired\r\n"
                                     "CaptchaToken=tok-123\r\n"
                                     "CaptchaUrl=Captcha?ctoken=abc\r\n"});
  YouTubeInfo account;
  EXPECT_EQ(account.Login(HostText(u"someone@example.com"), HostText(u"secret")), 0);
  ReelpostFailure failure{};
  failure.size = sizeof failure;
  ASSERT_EQ(ReelpostGetLastFailure(&account, &failure), 1);
  EXPECT_EQ(failure.kind, REELPOST_FAILURE_SERVICE_REFUSED);
  // The lines end in CRLF, yet the carriage return is not part of the value. The token of a
  // successful sign-in differs: there the carriage return stays.
  EXPECT_EQ(FromHost(failure.serviceError), u"CaptchaRequired");
  EXPECT_EQ(FromHost(failure.serviceUrl), u"https://accounts.example/ServiceLogin");
  EXPECT_EQ(FromHost(failure.captchaToken), u"tok-123");
  // The relative address is handed over as the service sent it, not joined to a host.
  EXPECT_EQ(FromHost(failure.captchaUrl), u"Captcha?ctoken=abc");

  // The answer goes back with the token, encoded like every other field.
  hosts.login.SetReply(Reply{.body = "Auth=t\nYouTubeUser=someone\n"});
  // The answer "a b&c" holds a space and an ampersand. Sent raw, the ampersand would end the field
  // early; encoded, it arrives as a%20b%26c.
  EXPECT_EQ(ReelpostLoginWithCaptcha(&account, HostText(u"someone@example.com"),
                                     HostText(u"secret"), HostText(u"tok-123"), HostText(u"a b&c")),
            1);
  // The successful sign-in clears the refusal recorded before it, so there is nothing left to
  // report.
  EXPECT_EQ(ReelpostGetLastFailure(&account, &failure), 0);
  EXPECT_TRUE(
      hosts.login.Requests().back().body.ends_with("&logintoken=tok-123&logincaptcha=a%20b%26c"));
}

TEST(SignInRefusalTest, AValueTooLongForItsFieldIsLeftEmpty) {
  ServiceHosts hosts;
  // A value of exactly REELPOST_MAX_SERVICE_ERROR characters is already too long. It is dropped
  // whole instead of being cut, so the host never acts on half a reason.
  hosts.login.SetReply(Reply{
      .status = 403,
      .body = "Error=" + std::string(REELPOST_MAX_SERVICE_ERROR, 'E') + "\nCaptchaToken=short\n"});
  YouTubeInfo account;
  EXPECT_EQ(account.Login(HostText(u"someone@example.com"), HostText(u"secret")), 0);
  ReelpostFailure failure{};
  failure.size = sizeof failure;
  ASSERT_EQ(ReelpostGetLastFailure(&account, &failure), 1);
  EXPECT_EQ(failure.serviceError[0], 0);
  // One value that does not fit must not cost the host the others.
  EXPECT_EQ(FromHost(failure.captchaToken), u"short");
}

// Found by fuzzing: a lone CR inside a value must not reach the host.
TEST(SignInRefusalTest, AValueEndsAtACarriageReturnToo) {
  ServiceHosts hosts;
  // The value stops at the carriage return and the rest of the line is dropped, so
  // "Bad\rAuthentication" is read as "Bad".
  hosts.login.SetReply(Reply{.status = 403, .body = "Error=Bad\rAuthentication\n"});
  YouTubeInfo account;
  EXPECT_EQ(account.Login(HostText(u"someone@example.com"), HostText(u"secret")), 0);
  ReelpostFailure failure{};
  failure.size = sizeof failure;
  ASSERT_EQ(ReelpostGetLastFailure(&account, &failure), 1);
  EXPECT_EQ(FromHost(failure.serviceError), u"Bad");
}

// A host built against a shorter struct gets only the fields it has.
TEST(FailureLayoutTest, FieldsBeyondTheCallersSizeAreNotWritten) {
  ServiceHosts hosts;
  hosts.login.SetReply(Reply{.status = 403, .body = "Error=BadAuthentication\n"});
  YouTubeInfo account;
  EXPECT_EQ(account.Login(HostText(u"someone@example.com"), HostText(u"wrong")), 0);

  ReelpostFailure failure{};
  // The mark sits in the first field past the stated size. It survives only if the library
  // respects that size, since the service did send a reason that would overwrite it.
  failure.serviceError[0] = u'!';
  failure.size = offsetof(ReelpostFailure, serviceError);
  ASSERT_EQ(ReelpostGetLastFailure(&account, &failure), 1);
  EXPECT_EQ(failure.kind, REELPOST_FAILURE_SERVICE_REFUSED);
  EXPECT_EQ(failure.serviceError[0], u'!');

  // The detail, the last field, is written only for a size that holds it.
  {
    // A malformed setting produces a failure that has a detail. The failure is recorded during
    // Login, so it can still be read after this block ends.
    ScopedEnv bad("REELPOST_LOGIN_HOST", "login host");
    EXPECT_EQ(account.Login(HostText(u"someone@example.com"), HostText(u"wrong")), 0);
  }
  failure.detail[0] = u'!';
  // This size covers the setting's name but stops just before the detail, so the first must be
  // written and the second left alone.
  failure.size = offsetof(ReelpostFailure, detail);
  ASSERT_EQ(ReelpostGetLastFailure(&account, &failure), 1);
  EXPECT_STREQ(failure.setting, "REELPOST_LOGIN_HOST");
  EXPECT_EQ(failure.detail[0], u'!');
  failure.size = sizeof failure;
  // Reading does not use the failure up: the same one is fetched again, now with room for the
  // detail, and the mark is replaced.
  ASSERT_EQ(ReelpostGetLastFailure(&account, &failure), 1);
  EXPECT_NE(FromHost(failure.detail)[0], u'!');

  // A size too small to be usable is refused outright, and the -7 shows that nothing was written.
  // Null for either argument gives 0 as well.
  failure.size = 4;
  failure.kind = -7;
  EXPECT_EQ(ReelpostGetLastFailure(&account, &failure), 0);
  EXPECT_EQ(failure.kind, -7);
  EXPECT_EQ(ReelpostGetLastFailure(&account, nullptr), 0);
  EXPECT_EQ(ReelpostGetLastFailure(nullptr, &failure), 0);
}

TEST(VersionTest, MatchesTheHeader) {
  // Compares the version built into the library with the macros this test was compiled against, so
  // a header and library that do not match are noticed.
  const std::string expected = std::to_string(REELPOST_VERSION_MAJOR) + "." +
                               std::to_string(REELPOST_VERSION_MINOR) + "." +
                               std::to_string(REELPOST_VERSION_PATCH);
  EXPECT_EQ(ReelpostGetVersion(), expected);
}

}  // namespace
}  // namespace reelpost::account
