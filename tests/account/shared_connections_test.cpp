// Sign-ins and catalogue reads leave their connection for the next one;
// catalogue changes never ride a cached connection. No request is added or
// dropped by the reuse.
#include <gtest/gtest.h>

#include <string>

#include "account/youtube_info.h"
#include "catalog/api_exchange.h"
#include "platform/http_client.h"
#include "support/service_hosts.h"

namespace reelpost::account {
namespace {

constexpr char kCategories[] =
    "<?xml version='1.0' encoding='UTF-8'?><app:categories "
    "xmlns:app='http://www.w3.org/2007/app' xmlns:atom='http://www.w3.org/2005/Atom' "
    "xmlns:yt='http://gdata.youtube.com/schemas/2007'><atom:category term='Film' label='Film' "
    "xml:lang='en-US'><yt:assignable/></atom:category></app:categories>";

class SharedAccountConnectionsTest : public ::testing::Test {
 protected:
  SharedAccountConnectionsTest() {
    platform::FlushSharedConnections();
    hosts_.login.SetReply({.status = 200, .body = "Auth=t\nYouTubeUser=u\n"});
    hosts_.api.SetReply({.status = 200, .body = kCategories});
  }
  ~SharedAccountConnectionsTest() override { platform::FlushSharedConnections(); }

  testing::ServiceHosts hosts_;
};

TEST_F(SharedAccountConnectionsTest, SignInsAndCategoryDownloadsEachKeepOneConnection) {
  YouTubeInfo account;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(account.Login(u"someone@example.com", u"secret"), 1);
    ASSERT_EQ(account.FetchCategories(), 1);
  }
  EXPECT_EQ(hosts_.login.ConnectionCount(), 1u);
  EXPECT_EQ(hosts_.api.ConnectionCount(), 1u);
  ASSERT_TRUE(hosts_.login.WaitForRequests(3, std::chrono::seconds(10)));
  ASSERT_TRUE(hosts_.api.WaitForRequests(3, std::chrono::seconds(10)));
  EXPECT_EQ(hosts_.login.Requests().size(), 3u);
  EXPECT_EQ(hosts_.api.Requests().size(), 3u);

  platform::FlushSharedConnections();
  ASSERT_EQ(account.Login(u"someone@example.com", u"secret"), 1);
  EXPECT_EQ(hosts_.login.ConnectionCount(), 2u);
}

// A change sent again on a new connection, after a cached one turned out
// closed, would be made twice: only reads are shared.
TEST_F(SharedAccountConnectionsTest, CatalogueChangesKeepAConnectionOfTheirOwn) {
  const auto exchange = [](const char* verb) {
    catalog::ApiRequest request;
    request.agent = "Clipwright";
    request.verb = verb;
    request.object = "/feeds/api/users/default/playlists";
    request.body = verb == std::string("POST") ? "<entry/>" : "";
    return catalog::ExchangeWithApiHost(request).sent;
  };
  for (const char* verb : {"GET", "GET", "POST", "POST", "GET"})
    ASSERT_TRUE(exchange(verb)) << verb;
  EXPECT_EQ(hosts_.api.ConnectionCount(), 3u);
}

}  // namespace
}  // namespace reelpost::account
