// The request head as WinInet sends it: the same request line, Host,
// User-Agent, Content-Length and added lines as the Linux backend, in
// WinInet's own order and spelling ("Name: value"), plus exactly the lines
// WinInet adds itself: "Connection: close" and, on every verb but GET,
// "Cache-Control: no-cache".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "support/loopback_server.h"

namespace reelpost::platform {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;
using testing::ScopedEnv;
using Header = std::pair<std::string, std::string>;

constexpr const char* kHost = "uploads.reelpost.test";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// Names compared case-insensitively, values as they are, order ignored.
std::vector<Header> AsSet(std::vector<Header> headers) {
  for (auto& header : headers) header.first = Lower(header.first);
  std::sort(headers.begin(), headers.end());
  return headers;
}

std::vector<Header> WithWinInetLines(std::vector<Header> headers, const std::string& verb) {
  headers.emplace_back("Connection", "close");
  if (verb != "GET") headers.emplace_back("Cache-Control", "no-cache");
  return headers;
}

struct HeadCase {
  const char* name;
  const char* verb;
  const char* block;
  std::string body;
  std::vector<Header> expected;  // besides WinInet's own lines
};

class WinInetHeadTest : public ::testing::TestWithParam<HeadCase> {
 protected:
  LoopbackServer server_;
  ScopedEnv connect_to_{"REELPOST_CONNECT_TO", server_.ConnectToEntry(kHost, 80)};
  ScopedEnv no_proxy_{"no_proxy", "*"};
  InternetSession session_{"Clipwright"};
};

TEST_P(WinInetHeadTest, CarriesTheAskedLinesAndWinInetsOwnAndTheBodyAsGiven) {
  const HeadCase& c = GetParam();
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, c.verb, "/youtube/accounts/ClientLogin?x=1", false);
  ASSERT_TRUE(request.AddHeaders(c.block).ok());
  ASSERT_EQ(request.Send(c.body), Status::Ok());
  EXPECT_EQ(request.StatusCode(), 200);

  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  const auto recorded = server_.Requests().at(0);
  EXPECT_TRUE(recorded.head.starts_with(std::string(c.verb) +
                                        " /youtube/accounts/ClientLogin?x=1 HTTP/1.1\r\n"));
  EXPECT_EQ(AsSet(recorded.headers), AsSet(WithWinInetLines(c.expected, c.verb)));
  EXPECT_EQ(recorded.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, WinInetHeadTest,
    ::testing::Values(
        HeadCase{"SignInBlockKeepsItsOwnContentLength",
                 "POST",
                 "Content-Type:application/x-www-form-urlencoded\nContent-Length:17",
                 "Email=a&Passwd=bc",
                 {{"Host", kHost},
                  {"User-Agent", "Clipwright"},
                  {"Content-Type", "application/x-www-form-urlencoded"},
                  {"Content-Length", "17"}}},
        HeadCase{"EmptyAndRepeatedLinesStay",
                 "POST",
                 "X-Note: one\r\nX-Empty:\r\nX-Note: two\r\n",
                 "xyz",
                 {{"Host", kHost},
                  {"User-Agent", "Clipwright"},
                  {"X-Note", "one"},
                  {"X-Empty", ""},
                  {"X-Note", "two"},
                  {"Content-Length", "3"}}},
        HeadCase{
            "GetHasNoBodyHeaders", "GET", "", "", {{"Host", kHost}, {"User-Agent", "Clipwright"}}},
        HeadCase{"EmptyPostAnnouncesZero",
                 "POST",
                 "",
                 "",
                 {{"Host", kHost}, {"User-Agent", "Clipwright"}, {"Content-Length", "0"}}},
        HeadCase{"NonAsciiBytesPassUnchanged",
                 "POST",
                 "Slug: vid\xC3\xA9o \xE2\x82\xAC\x81.mp4",
                 std::string("\x00\xFF\r\n", 4),
                 {{"Host", kHost},
                  {"User-Agent", "Clipwright"},
                  {"Slug", "vid\xC3\xA9o \xE2\x82\xAC\x81.mp4"},
                  {"Content-Length", "4"}}}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(WinInetStreamedHeadTest, OneContentLengthAndTheOriginalHostWithItsPort) {
  LoopbackServer server;
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server.ConnectToEntry(kHost, 8080));
  ScopedEnv no_proxy("no_proxy", "*");
  InternetSession session("");
  HttpConnection connection(session, kHost, 8080);
  HttpRequest request(connection, "POST", "/feeds/users/x/uploads", false);
  ASSERT_TRUE(request.AddHeaders("Slug: movie.mp4\r\nConnection: keep-alive\r\n").ok());
  const std::string body(300000, 'b');
  ASSERT_EQ(request.BeginSend(body.size()), Status::Ok());
  std::size_t written = 0;
  ASSERT_EQ(request.Write(std::as_bytes(std::span(body)), written), Status::Ok());
  ASSERT_EQ(request.End(), Status::Ok());

  ASSERT_TRUE(server.WaitForRequests(1, milliseconds(5000)));
  const auto recorded = server.Requests().at(0);
  // No agent, no User-Agent; an added Connection line replaces WinInet's.
  EXPECT_EQ(AsSet(recorded.headers), AsSet({{"Host", std::string(kHost) + ":8080"},
                                            {"Slug", "movie.mp4"},
                                            {"Connection", "keep-alive"},
                                            {"Content-Length", "300000"},
                                            {"Cache-Control", "no-cache"}}));
  EXPECT_TRUE(recorded.body_complete);
  EXPECT_EQ(recorded.body, body);
}

}  // namespace
}  // namespace reelpost::platform
