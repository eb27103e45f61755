// The API exchanges under REELPOST_USE_HTTPS: plain HTTP on port 80 by
// default, TLS on port 443 when it is 1, verified as the sign-in is, and the
// same requests either way.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/api_host_test.h"
#include "catalog/category_catalog.h"
#include "catalog/playlists.h"
#include "platform/failure.h"
#include "platform/result_codes.h"
#include "support/platform_skip.h"

namespace reelpost::catalog {
namespace {

using reelpost::testing::LoopbackServer;
using reelpost::testing::RecordedRequest;
using reelpost::testing::Reply;
using reelpost::testing::ScopedEnv;

LoopbackServer::Options TlsFor(const char* host_name, bool expired = false) {
  LoopbackServer::Options options;
  options.tls = true;
  options.tls_host_name = host_name;
  options.tls_certificate_expired = expired;
  return options;
}

// The API host's answers: one category, a refused creation, the feed the
// lookup then finds the playlist in, an accepted member.
Reply Answer(const RecordedRequest& request) {
  Reply reply;
  if (request.target.starts_with("/schemas/")) {
    reply.body =
        "<app:categories xmlns:app='http://www.w3.org/2007/app' "
        "xmlns:atom='http://www.w3.org/2005/Atom' xmlns:yt='http://gdata.youtube.com/schemas/2007'>"
        "<atom:category term='Film' label='Film'><yt:assignable/></atom:category>"
        "</app:categories>";
  } else if (request.method == "POST" && request.target.ends_with("/playlists")) {
    reply.status = 400;
    reply.body = "Playlist already exists";
  } else if (request.method == "GET") {
    reply.body =
        "<feed xmlns='http://www.w3.org/2005/Atom' "
        "xmlns:yt='http://gdata.youtube.com/schemas/2007'>"
        "<entry><title>Trips</title><yt:playlistId>PLtrips</yt:playlistId></entry></feed>";
  } else {
    reply.status = 201;
    reply.body = "<entry/>";
  }
  return reply;
}

class ApiOverHttpsTest : public ::testing::Test {
 protected:
  ApiOverHttpsTest() {
    plain_.SetHandler(Answer);
    tls_.SetHandler(Answer);
  }

  void UseHttps(const char* value) { use_https_.emplace("REELPOST_USE_HTTPS", value); }

  // Every API exchange once: the categories, a creation the service refuses
  // and the lookup that follows, a member. True when all succeeded.
  bool RunEveryExchange() {
    CategoryCatalog catalog;
    std::string reply;
    const PlaylistCredentials credentials{"DQAAAtoken", u"alice"};
    std::u16string playlist_id;
    const bool fetched = catalog.Fetch("Clipwright", reply) == 1 && catalog.Count() == 1;
    const bool created =
        CreatePlaylist(credentials, u"Trips", u"", playlist_id) == 1 && playlist_id == u"PLtrips";
    const bool added = AddVideoToPlaylist(credentials, u"Vid3o", u"PLtrips") == 1;
    return fetched && created && added;
  }

  static std::vector<std::string> Heads(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> heads;
    for (const RecordedRequest& request : requests) heads.push_back(request.head + request.body);
    return heads;
  }

  LoopbackServer plain_;
  LoopbackServer tls_{TlsFor(kApiHostName)};
  ScopedEnv api_host_{"REELPOST_API_HOST", kApiHostName};
  ScopedEnv connect_to_{"REELPOST_CONNECT_TO", plain_.ConnectToEntry(kApiHostName, 80) + "," +
                                                   tls_.ConnectToEntry(kApiHostName, 443)};
  ScopedEnv ca_file_{"REELPOST_CA_FILE", tls_.WriteCaFile()};
  std::optional<ScopedEnv> use_https_;
};

TEST_F(ApiOverHttpsTest, OnlyTheTransportFollowsTheSetting) {
  UseHttps("0");
  ASSERT_TRUE(RunEveryExchange());
  const std::vector<RecordedRequest> over_http = plain_.Requests();
  ASSERT_EQ(over_http.size(), 4u);
  EXPECT_TRUE(tls_.Requests().empty());

  UseHttps("1");
  ASSERT_TRUE(RunEveryExchange());
  EXPECT_EQ(plain_.Requests().size(), 4u) << "nothing more in the clear";
  // Byte for byte what went over plain HTTP, Host header included.
  EXPECT_EQ(Heads(tls_.Requests()), Heads(over_http));
}

struct RefusedPeer {
  const char* name;
  LoopbackServer::Options options;
  uint32_t win32_error;
};

// The same verification as the sign-in: the peer's chain, name and dates.
TEST_F(ApiOverHttpsTest, APeerThatFailsVerificationGetsNoRequest) {
  UseHttps("1");
  const RefusedPeer peers[] = {
      {"name of another host", TlsFor("other.reelpost.test"),
       platform::kErrorInternetSecCertCnInvalid},
      {"expired", TlsFor(kApiHostName, /*expired=*/true),
       platform::kErrorInternetSecCertDateInvalid},
      {"authority not trusted", TlsFor(kApiHostName), platform::kErrorInternetInvalidCa},
  };
  for (const RefusedPeer& peer : peers) {
    SCOPED_TRACE(peer.name);
    LoopbackServer server(peer.options);
    server.SetHandler(Answer);
    ScopedEnv route("REELPOST_CONNECT_TO", server.ConnectToEntry(kApiHostName, 443));
    // Only the last peer's authority is left out.
    ScopedEnv trust("REELPOST_CA_FILE", peer.win32_error == platform::kErrorInternetInvalidCa
                                            ? tls_.WriteCaFile()
                                            : server.WriteCaFile());
    CategoryCatalog catalog;
    std::string reply;
    platform::Failure failure;
    EXPECT_EQ(catalog.Fetch("Clipwright", reply, &failure), 0);
    EXPECT_EQ(failure.kind, platform::FailureKind::kTls);
    EXPECT_EQ(failure.win32_error, peer.win32_error);
    if (!testing::kHeadPrecedesOwnTlsCheck) {
      EXPECT_TRUE(server.Requests().empty());
    }
    for (const auto& request : server.Requests()) EXPECT_EQ(request.body_bytes, 0u);
  }
}

}  // namespace
}  // namespace reelpost::catalog
