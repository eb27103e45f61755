// Sign-in against a loopback TLS server that stands in for the account-login
// host: the bytes on the wire and the reading of the reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "account/youtube_info.h"
#include "platform/text.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/service_hosts.h"

namespace reelpost::account {
namespace {

using testing::FromHost;
using testing::HostText;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;
using testing::ScopedEnv;

constexpr auto& kLoginHost = testing::ServiceHosts::kLoginHost;
// The feed's address up to the user's segment. Tests append the encoded name and "/uploads"; the
// scheme is http unless a test sets REELPOST_USE_HTTPS to 1.
constexpr char kUploadFeed[] = "http://uploads.reelpost.test/feeds/users/";

// The line as the library wrote it; the Windows HTTP stack puts a space
// after the colon, which HTTP allows.
::testing::Matcher<const std::string&> HasHeaderLine(const std::string& name,
                                                     const std::string& value) {
  // The line break in front keeps the name from matching the tail of a longer header name, and the
  // one behind keeps the value from matching the start of a longer value.
  return ::testing::AnyOf(::testing::HasSubstr("\r\n" + name + ":" + value + "\r\n"),
                          ::testing::HasSubstr("\r\n" + name + ": " + value + "\r\n"));
}

class LoginTest : public ::testing::Test {
 protected:
  int32_t Login(const char16_t* email, const char16_t* password) {
    return account_.Login(HostText(email), HostText(password));
  }
  // The upload parameters are looked at after this call, which is how a test sees which token an
  // upload would carry. The texts themselves do not matter.
  int32_t DescribeVideo() {
    return account_.SetVideoInfo(HostText(u"t"), HostText(u"d"), HostText(u"k"), HostText(u"c"),
                                 HostText(u"p"));
  }
  int32_t LoginWithReply(std::string body, int status = 200) {
    server_.SetReply(Reply{.status = status, .body = std::move(body)});
    return Login(u"someone@example.com", u"secret");
  }
  RecordedRequest LastRequest() const {
    const std::vector<RecordedRequest> requests = server_.Requests();
    // An ASSERT cannot be used in a function that returns a value. The check records the failure
    // and the next line returns an empty request, so back() is never called on an empty vector.
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? RecordedRequest{} : requests.back();
  }
  // Tells a refused call, nullopt, from a token that is present but empty, which a reply of
  // "Auth=" followed by a line feed produces.
  std::optional<std::u16string> AuthToken() {
    std::array<ReelpostChar, REELPOST_MAX_AUTH_TOKEN> buffer{};
    if (account_.GetAuthToken(buffer.data()) == 0) return std::nullopt;
    return FromHost(buffer.data());
  }
  // Unlike AuthToken, this gives the same empty text for a refused call and for an empty name.
  std::u16string UserName() {
    std::array<ReelpostChar, REELPOST_MAX_USER_NAME> buffer{};
    if (account_.GetUserName(buffer.data()) == 0) return {};
    return FromHost(buffer.data());
  }

  testing::ServiceHosts hosts_;
  // Bound to a member of hosts_, which therefore has to be declared first.
  LoopbackServer& server_ = hosts_.login;
  YouTubeInfo account_;
};

TEST_F(LoginTest, PostsTheFormWithItsTwoHeaderLines) {
  ASSERT_EQ(LoginWithReply("Auth=t\nYouTubeUser=u\n"), 1);
  const RecordedRequest request = LastRequest();
  // The at sign is encoded as %40, and the fields are compared in this exact order. The same
  // string supplies the expected Content-Length.
  const std::string body =
      "Email=someone%40example.com&Passwd=secret&service=youtube&source=Clipwright";
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/youtube/accounts/ClientLogin");
  EXPECT_EQ(request.body, body);
  EXPECT_TRUE(request.body_complete);
  EXPECT_THAT(request.head,
              ::testing::StartsWith("POST /youtube/accounts/ClientLogin HTTP/1.1\r\n"));
  EXPECT_THAT(request.head, HasHeaderLine("Content-Type", "application/x-www-form-urlencoded"));
  EXPECT_THAT(request.head, HasHeaderLine("Content-Length", std::to_string(body.size())));
  EXPECT_EQ(request.Header("Host"), kLoginHost);
  EXPECT_EQ(request.Header("User-Agent"), "Clipwright");

  // Looking a header up by name would not reveal a second copy, so the whole list is walked. A
  // repeated Content-Length could make a server misjudge where the body ends.
  int content_types = 0;
  int content_lengths = 0;
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Type" || name == "content-type") ++content_types;
    if (name == "Content-Length" || name == "content-length") ++content_lengths;
  }
  EXPECT_EQ(content_types, 1);
  EXPECT_EQ(content_lengths, 1);
}

TEST_F(LoginTest, EncodesEmailAndPasswordInTheBody) {
  struct Case {
    const char16_t* email;
    const char16_t* password;
    std::string fields;
  };
  // A space becomes %20, not a plus sign, and text is encoded byte by byte as UTF-8, so é gives
  // %C3%A9. The characters '()*-._ pass unchanged while the tilde becomes %7E. A null password is
  // sent as an empty field.
  const Case cases[] = {
      {u"first.last@mail.example.org", u"pw", "Email=first.last%40mail.example.org&Passwd=pw"},
      {u"a@b.c", u"a b&c=d+e~f", "Email=a%40b.c&Passwd=a%20b%26c%3Dd%2Be%7Ef"},
      {u"a@b.c", u"caf\u00e9", "Email=a%40b.c&Passwd=caf%C3%A9"},
      {u"a@b.c", u"'()*-._Az09", "Email=a%40b.c&Passwd='()*-._Az09"},
      {u"a@b.c", u"%/?#:;,$!\"<>\\^[]`{|}",
       "Email=a%40b.c&Passwd=%25%2F%3F%23%3A%3B%2C%24%21%22"
       "%3C%3E%5C%5E%5B%5D%60%7B%7C%7D"},
      {u"", nullptr, "Email=&Passwd="},
  };
  server_.SetReply(Reply{.body = "Auth=t\nYouTubeUser=u\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    ASSERT_EQ(Login(c.email, c.password), 1);
    const RecordedRequest request = LastRequest();
    const std::string body = c.fields + "&service=youtube&source=Clipwright";
    EXPECT_EQ(request.body, body);
    // The length counts the encoded bytes, which can be up to three times as many as the ASCII
    // characters typed.
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
  }
}

TEST_F(LoginTest, SourceNameIsAgentAndEncodedSourceField) {
  ASSERT_EQ(account_.SetSourceName("Editor Pro/2 (beta)"), 1);
  ASSERT_EQ(LoginWithReply("Auth=t\nYouTubeUser=u\n"), 1);
  const RecordedRequest request = LastRequest();
  // The header carries the name as given, while the form field below needs it encoded: the slash
  // becomes %2F, but the parentheses stay.
  EXPECT_EQ(request.Header("User-Agent"), "Editor Pro/2 (beta)");
  EXPECT_THAT(request.body,
              ::testing::EndsWith("&service=youtube&source=Editor%20Pro%2F2%20(beta)"));

  // A name holding form syntax stays one field.
  ASSERT_EQ(account_.SetSourceName("App&service=other&x="), 1);
  ASSERT_EQ(LoginWithReply("Auth=t\nYouTubeUser=u\n"), 1);
  EXPECT_THAT(LastRequest().body,
              ::testing::EndsWith("&service=youtube&source=App%26service%3Dother%26x%3D"));
}

// Nothing is cut to a fixed working size: the longest source name and long
// credentials arrive whole.
TEST_F(LoginTest, LongFieldsAreSentWhole) {
  // A name of exactly REELPOST_MAX_SOURCE_NAME characters is accepted, so this limit does not
  // count a terminator, unlike the token and user name limits in the reply table.
  const std::string source(REELPOST_MAX_SOURCE_NAME, 's');
  ASSERT_EQ(account_.SetSourceName(source.c_str()), 1);
  const std::u16string email(1500, u'e');
  // Every ampersand grows to three bytes, so 800 of them take 2400 bytes in the body. This catches
  // a buffer sized for the text before encoding.
  const std::u16string password(800, u'&');
  server_.SetReply(Reply{.body = "Auth=t\nYouTubeUser=u\n"});
  ASSERT_EQ(Login(email.c_str(), password.c_str()), 1);

  const RecordedRequest request = LastRequest();
  std::string encoded_password;
  for (int i = 0; i < 800; ++i) encoded_password += "%26";
  const std::string body = "Email=" + std::string(1500, 'e') + "&Passwd=" + encoded_password +
                           "&service=youtube&source=" + source;
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request.Header("User-Agent"), source);
}

// One row of the reply table. The status comes last so that rows expecting 200 can leave it out,
// and the name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
struct ReplyCase {
  const char* name;
  std::string body;
  int32_t result;
  std::string token;         // when result is 1
  std::u16string user_name;  // when result is 1
  std::string url_segment;   // when result is 1
  int status = 200;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

std::string LongToken(std::size_t units) { return std::string(units, 'T'); }

// Adds the parameter to the existing fixture, so table tests can use the same helpers as the
// TEST_F tests.
class LoginReplyTest : public LoginTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LoginReplyTest, ReadsTokenAndUserName) {
  const ReplyCase& c = GetParam();
  ASSERT_EQ(LoginWithReply(c.body, c.status), c.result);
  // The reply is kept word for word whether or not the sign-in succeeds.
  EXPECT_EQ(account_.reply_text(), c.body);
  // The account is new in every row, so a refusal must leave it with no name and no upload URL.
  // After an earlier success the outcome differs, as the next test shows.
  if (c.result == 0) {
    EXPECT_FALSE(account_.signed_in());
    EXPECT_EQ(AuthToken(), std::nullopt);
    EXPECT_EQ(UserName(), u"");
    EXPECT_EQ(account_.upload_url(), "");
    return;
  }
  EXPECT_EQ(AuthToken(), platform::Utf8ToUtf16(c.token));
  EXPECT_EQ(UserName(), c.user_name);
  EXPECT_EQ(account_.upload_url(), kUploadFeed + c.url_segment + "/uploads");
}

// A token ends only at a line feed: without one the sign-in fails, and a carriage return before it
// stays in the token. Everything after the token's line becomes the user name once the markers and
// the closing line feeds are gone, so "YouTubeUser=bob\nExtra=1\n\n" gives "bob\nExtra=1". The
// longest rows are one below each limit, which leaves room for the terminator in the caller's
// buffer.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginReplyTest,
    ::testing::Values(
        ReplyCase{"Normal", "Auth=DQAAAHoken\nYouTubeUser=alice\n", 1, "DQAAAHoken", u"alice",
                  "alice"},
        // No user named: the feeds are the signed-in user's, "default".
        ReplyCase{"PrecedingLineNoUser", "SID=123\nLSID=456\nAuth=tok\n", 1, "tok", u"",
                  "default"},
        ReplyCase{"NoLineFeedAfterToken", "SID=1\nAuth=tok", 0, "", u"", ""},
        ReplyCase{"NoAuth", "Error=BadAuthentication\n", 0, "", u"", "", 403},
        ReplyCase{"EmptyBody", "", 0, "", u"", ""},
        ReplyCase{"EmptyToken", "Auth=\nYouTubeUser=bob\n", 1, "", u"bob", "bob"},
        ReplyCase{"CrLfLines", "Auth=tok\r\nYouTubeUser=bob\r\n", 1, "tok\r", u"bob\r", "bob%0D"},
        ReplyCase{"ThirdLine", "Auth=tok\nYouTubeUser=bob\nExtra=1\n\n", 1, "tok", u"bob\nExtra=1",
                  "bob%0AExtra%3D1"},
        ReplyCase{"MarkersRemovedEverywhere", "Auth=tok\nYouTubeUser=bo\nYouTubeUser=b\n", 1, "tok",
                  u"bo\nb", "bo%0Ab"},
        // Removing the inner marker joins its neighbours into another one.
        ReplyCase{"MarkerFormedByRemoval", "Auth=tok\nYouTuYouTubeUser=beUser=ann\n", 1, "tok",
                  u"ann", "ann"},
        ReplyCase{"NonAsciiUserName", "Auth=tok\nYouTubeUser=Ren\xC3\xA9 M\n", 1, "tok",
                  u"Ren\u00e9 M", "Ren%C3%A9%20M"},
        // The status is not looked at: the text alone decides.
        ReplyCase{"ErrorStatusWithAuth", "Auth=tok\nYouTubeUser=u\n", 1, "tok", u"u", "u", 500},
        ReplyCase{
            "SeveralReads",
            "Lead=" + std::string(700, 'x') + "\nAuth=" + LongToken(600) + "\nYouTubeUser=carol\n",
            1, LongToken(600), u"carol", "carol"},
        ReplyCase{"LongestToken", "Auth=" + LongToken(REELPOST_MAX_AUTH_TOKEN - 1) + "\n", 1,
                  LongToken(REELPOST_MAX_AUTH_TOKEN - 1), u"", "default"},
        ReplyCase{"TokenTooLong", "Auth=" + LongToken(REELPOST_MAX_AUTH_TOKEN) + "\n", 0, "", u"",
                  ""},
        ReplyCase{"LongestUserName",
                  "Auth=t\nYouTubeUser=" + std::string(REELPOST_MAX_USER_NAME - 1, 'u') + "\n", 1,
                  "t", std::u16string(REELPOST_MAX_USER_NAME - 1, u'u'),
                  std::string(REELPOST_MAX_USER_NAME - 1, 'u')},
        ReplyCase{"UserNameTooLong",
                  "Auth=t\nYouTubeUser=" + std::string(REELPOST_MAX_USER_NAME, 'u') + "\n", 0, "",
                  u"", ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(LoginTest, FailedLoginAfterSuccessKeepsUserNameAndUploadUrl) {
  ASSERT_EQ(LoginWithReply("Auth=first\nYouTubeUser=alice\n"), 1);
  const std::string url = account_.upload_url();
  EXPECT_EQ(url, std::string(kUploadFeed) + "alice/uploads");

  // Three ways to be refused: no token at all, a token without its line feed, and a valid token
  // followed by a user name one character too long.
  const std::string refusals[] = {
      "Error=BadAuthentication\n",
      "Auth=second",
      "Auth=t\nYouTubeUser=" + std::string(REELPOST_MAX_USER_NAME, 'm') + "\n",
  };
  for (const std::string& refusal : refusals) {
    SCOPED_TRACE(refusal.substr(0, 30));
    EXPECT_EQ(LoginWithReply(refusal), 0);
    // The old token goes at once, so a failed sign-in cannot leave the account using earlier
    // credentials, while the name and URL stay.
    EXPECT_EQ(AuthToken(), std::nullopt);
    EXPECT_EQ(UserName(), u"alice");
    EXPECT_EQ(account_.upload_url(), url);
  }
  EXPECT_EQ(DescribeVideo(), 1);
  // The key is still present with an empty value; at() would throw if it were missing.
  EXPECT_EQ(account_.upload_parameters().at("auth_token"), "");
}

TEST_F(LoginTest, SignedInTokenReachesTheUploadParameters) {
  ASSERT_EQ(LoginWithReply("Auth=tok-123\nYouTubeUser=alice\n"), 1);
  ASSERT_EQ(DescribeVideo(), 1);
  EXPECT_EQ(account_.upload_parameters().at("auth_token"), "tok-123");
}

TEST_F(LoginTest, TheUploadUrlTakesItsSchemeFromUseHttps) {
  // Each setting lasts for one pass of the loop, and the account signs in again because the URL is
  // built during sign-in.
  for (const auto& [use_https, scheme] : {std::pair{"0", "http://"}, std::pair{"1", "https://"}}) {
    ScopedEnv setting("REELPOST_USE_HTTPS", use_https);
    ASSERT_EQ(LoginWithReply("Auth=t\nYouTubeUser=alice\n"), 1);
    EXPECT_EQ(account_.upload_url(),
              std::string(scheme) + "uploads.reelpost.test/feeds/users/alice/uploads");
  }
  // Refused before anything is sent; the last upload URL stays.
  ScopedEnv bad("REELPOST_USE_HTTPS", "yes");
  EXPECT_EQ(LoginWithReply("Auth=t\nYouTubeUser=bob\n"), 0);
  EXPECT_EQ(account_.upload_url(), "https://uploads.reelpost.test/feeds/users/alice/uploads");
  // The two requests are those of the loop: the refused sign-in added none.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(LoginTest, UntrustedServerCertificateFails) {
  ScopedEnv no_ca("REELPOST_CA_FILE", "");
  server_.SetReply(Reply{.body = "Auth=t\nYouTubeUser=u\n"});
  EXPECT_EQ(Login(u"a@b.c", u"secret"), 0);
  EXPECT_FALSE(account_.signed_in());
  // It does not matter whether the server recorded a request, and with none the loop simply
  // passes. What must not happen is that the password reaches a server whose certificate was not
  // accepted.
  for (const RecordedRequest& request : server_.Requests()) {
    EXPECT_THAT(request.body, ::testing::Not(::testing::HasSubstr("secret")));
  }
}

TEST_F(LoginTest, UnreachableHostFails) {
  // Signing in first gives the account a token, a name and a reply text, so the checks below can
  // tell what a failed connection clears from what it keeps.
  ASSERT_EQ(LoginWithReply("Auth=first\nYouTubeUser=alice\n"), 1);
  // Port 1 on loopback: nothing listens there, the connection is refused.
  ScopedEnv refused("REELPOST_CONNECT_TO", std::string(kLoginHost) + ":443:127.0.0.1:1");
  EXPECT_EQ(Login(u"a@b.c", u"secret"), 0);
  EXPECT_EQ(AuthToken(), std::nullopt);
  EXPECT_EQ(UserName(), u"alice");
  // The text of the earlier reply is gone too, so it cannot be mistaken for an answer to this
  // attempt.
  EXPECT_EQ(account_.reply_text(), "");
}

}  // namespace
}  // namespace reelpost::account
