/*
 * Checks the relay's line formats without any socket or relay. Requests and replies are formatted
 * and parsed back, so both directions have to agree, and one literal line pins the request's wire
 * text. Lists of broken lines then check that the parsers refuse them.
 */
#include "support/tls_relay_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelpost::testing::relay {
namespace {

TEST(TlsRelayProtocolTest, ListenRequestsSurviveTheRoundTrip) {
  // 65535 is the highest port, and the two requests cover both validities as well as one and
  // several names.
  for (const ListenRequest& request :
       {ListenRequest{443, {"accounts.reelpost.test", "localhost"}, false},
        ListenRequest{65535, {"a"}, true}}) {
    const std::string line = FormatListenRequest(request);
    std::string error;
    const std::optional<Command> command = ParseCommand(line, error);
    ASSERT_TRUE(command) << line << ": " << error;
    EXPECT_EQ(command->kind, Command::Kind::kListen);
    EXPECT_EQ(command->listen, request);
  }
  EXPECT_EQ(FormatListenRequest({8080, {"a.test", "b.test"}, true}),
            "listen upstream=8080 validity=expired names=a.test,b.test");
  std::string error;
  EXPECT_EQ(ParseCommand("shutdown", error)->kind, Command::Kind::kShutdown);
}

TEST(TlsRelayProtocolTest, RefusesMalformedCommands) {
  // Each line breaks one rule, several of them just past a limit: port 65536, a name of 254
  // characters where 253 are allowed, and nine names where kMaxNames is 8.
  const std::vector<std::string> lines = {
      "",
      "listen",
      "shutdown now",
      "LISTEN upstream=1 validity=current names=a",
      "listen upstream=0 validity=current names=a",
      "listen upstream=65536 validity=current names=a",
      "listen upstream=12x validity=current names=a",
      "listen upstream=1 validity=soon names=a",
      "listen upstream=1 names=a",
      "listen validity=current names=a",
      "listen upstream=1 validity=current",
      "listen upstream=1 validity=current names=",
      "listen upstream=1 validity=current names=a,,b",
      "listen upstream=1 validity=current names=bad_name",
      "listen upstream=1 validity=current names=a/../b",
      "listen upstream=1 validity=current names=" + std::string(254, 'a'),
      "listen upstream=1 validity=current names=a,b,c,d,e,f,g,h,i",
      "listen upstream=1 validity=current names=a host=10.0.0.1",
      "listen upstream=1 validity=current names=a stray",
  };
  for (const std::string& line : lines) {
    std::string error;
    EXPECT_FALSE(ParseCommand(line, error)) << line;
    // A refusal has to carry a reason, since that is all the caller gets to report.
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(TlsRelayProtocolTest, ReadsRepliesAndRefusals) {
  std::string error;
  const auto reply = ParseListenReply(FormatListenReply({40123, 656}), error);
  ASSERT_TRUE(reply) << error;
  EXPECT_EQ(reply->port, 40123);
  EXPECT_EQ(reply->ca_bytes, 656u);

  // The LF inside the reason must turn into a space, or the reply would end early and leave a
  // stray second line.
  EXPECT_FALSE(ParseListenReply(FormatError("no\nsuch thing"), error));
  EXPECT_EQ(error, "relay refused: no such thing");
  // The last count is far above kMaxCaBytes, 65536, and "okay" shows that the "ok " prefix needs
  // its space.
  for (const std::string line : {"ok", "ok port=1", "ok ca-bytes=5", "ok port=0 ca-bytes=5",
                                 "ok port=1 ca-bytes=0", "ok port=1 ca-bytes=99999999", "okay"}) {
    EXPECT_FALSE(ParseListenReply(line, error)) << line;
  }
}

}  // namespace
}  // namespace reelpost::testing::relay
