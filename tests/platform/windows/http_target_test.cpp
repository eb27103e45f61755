// Where a transfer connects: the address as WinInet takes it, and
// REELPOST_CONNECT_TO's entries applied as the Linux backend applies them.
#include "platform/windows/http_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelpost::platform::windows {
namespace {

TEST(HttpTargetTest, SplitsTheAddressIntoWhatWinInetTakes) {
  HttpTarget target;
  // The scheme matches in any case, the host keeps its own, and neither credentials nor fragment
  // reach the object. HostHeader names 8443 because it is not the default port for https.
  ASSERT_EQ(ParseHttpTarget("HTTPS://user:pw@Host.Test:8443/a%20b?q=1#frag", target), Status::Ok());
  EXPECT_TRUE(target.secure);
  EXPECT_EQ(target.host, "Host.Test");
  EXPECT_EQ(target.port, 8443);
  EXPECT_EQ(target.object, "/a%20b?q=1");
  EXPECT_EQ(target.HostHeader(), "Host.Test:8443");

  // The brackets come off for connecting and return in the Host header. A missing path becomes "/"
  // ahead of the query.
  ASSERT_EQ(ParseHttpTarget("http://[::1]?x", target), Status::Ok());
  EXPECT_EQ(target.connect_host, "::1");
  EXPECT_EQ(target.port, 80);
  EXPECT_EQ(target.object, "/?x");
  EXPECT_EQ(target.HostHeader(), "[::1]");
}

TEST(HttpTargetTest, FirstConnectToEntryForTheHostAndPortApplies) {
  // The first entry has the wrong port. The second matches despite its capitals and wins over the
  // third.
  const std::vector<std::string> entries = {"api.test:443:10.0.0.1:1", "API.test:80:127.0.0.1:8080",
                                            "api.test:80:127.0.0.2:9090"};
  HttpTarget target;
  ASSERT_EQ(ParseHttpTarget("http://api.test/feeds", target), Status::Ok());
  ApplyConnectTo(entries, target);
  EXPECT_TRUE(target.remapped);
  EXPECT_EQ(target.connect_host, "127.0.0.1");
  EXPECT_EQ(target.connect_port, 8080);
  EXPECT_EQ(target.HostHeader(), "api.test");

  // The target is reused, so parsing must also clear the remapping left from above; no entry names
  // port 81.
  ASSERT_EQ(ParseHttpTarget("http://api.test:81/feeds", target), Status::Ok());
  ApplyConnectTo(entries, target);
  EXPECT_FALSE(target.remapped);
  EXPECT_EQ(target.connect_host, "api.test");
  EXPECT_EQ(target.connect_port, 81);
}

}  // namespace
}  // namespace reelpost::platform::windows
