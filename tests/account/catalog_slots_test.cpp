// The catalogue and playlist slots of the account object reach the catalogue
// with the account's own data: the source name as agent, the scheme into the
// upload parameters, the signed-in token and user name into playlist requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "account/youtube_info.h"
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
using testing::TempDir;

// Film lacks the assignable mark, so two of the three categories are expected in the catalogue.
// Music comes before Autos here, which lets the test see the sorting, and "&amp;" shows that
// entities are decoded.
constexpr char kCategories[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<app:categories xmlns:app="urn:test:app" xmlns:atom="urn:test:atom" xmlns:yt="urn:test:yt"
    scheme="http://schemes.reelpost.test/categories.cat">
  <atom:category term="Music" label="Music"><yt:assignable/></atom:category>
  <atom:category term="Autos" label="Autos &amp; Vehicles"><yt:assignable/></atom:category>
  <atom:category term="Film" label="Film"/>
</app:categories>
)";

// Gives each test its own account next to loopback login and API servers. Term and Label turn the
// buffer-filling slots into strings that can be compared directly.
class CatalogSlotsTest : public ::testing::Test {
 protected:
  std::u16string Term(int32_t index) {
    std::array<ReelpostChar, REELPOST_MAX_CATEGORY_TERM> buffer{};
    return account_.GetCategoryTerm(index, buffer.data()) == 1 ? FromHost(buffer.data())
                                                               : u"<none>";
  }
  std::u16string Label(int32_t index) {
    std::array<ReelpostChar, REELPOST_MAX_CATEGORY_LABEL> buffer{};
    return account_.GetCategoryLabel(index, buffer.data()) == 1 ? FromHost(buffer.data())
                                                                : u"<none>";
  }
  // The token and user name that later requests must carry come from this reply, not from the
  // arguments of Login. A failed ASSERT in a helper ends only the helper, so the test body would
  // still run on.
  void SignIn() {
    login_server_.SetReply(Reply{.body = "Auth=tok-42\nYouTubeUser=alice\n"});
    ASSERT_EQ(account_.Login(HostText(u"alice@example.com"), HostText(u"pw")), 1);
  }

  // Members are built in this order and destroyed in reverse: the references need hosts_ to exist
  // first, and the account goes away before the servers it talks to.
  testing::ServiceHosts hosts_;
  LoopbackServer& login_server_ = hosts_.login;
  LoopbackServer& api_server_ = hosts_.api;
  YouTubeInfo account_;
};

TEST_F(CatalogSlotsTest, FetchedCategoriesReachTheSlotsAndTheUploadParameters) {
  ASSERT_EQ(account_.SetSourceName("Editor"), 1);
  // Before a fetch the scheme is the address on the API host. The reply names a different host, so
  // the later check on category_scheme can tell the fetched scheme from this one.
  EXPECT_EQ(account_.category_catalog().scheme(),
            "http://api.reelpost.test/schemas/2007/categories.cat");
  api_server_.SetReply(Reply{.body = kCategories});

  ASSERT_EQ(account_.FetchCategories(), 1);
  ASSERT_EQ(api_server_.Requests().size(), 1u);
  EXPECT_EQ(api_server_.Requests()[0].target, "/schemas/2007/categories.cat");
  EXPECT_EQ(api_server_.Requests()[0].Header("User-Agent"), "Editor");
  // The reply text is kept byte for byte, including the Film entry that the catalogue leaves out.
  EXPECT_EQ(account_.reply_text(), kCategories);

  ASSERT_EQ(account_.GetCategoryCount(), 2);
  // Index 0 is Autos although the reply lists Music first. Indexes 2 and -1 probe just past either
  // end of the two entries.
  EXPECT_EQ(Term(0), u"Autos");
  EXPECT_EQ(Label(0), u"Autos & Vehicles");
  EXPECT_EQ(Term(1), u"Music");
  EXPECT_EQ(Term(2), u"<none>");
  EXPECT_EQ(Term(-1), u"<none>");

  // The fetch has to come first, because SetVideoInfo is expected to put the scheme of the loaded
  // catalogue into the parameters.
  ASSERT_EQ(account_.SetVideoInfo(HostText(u"t"), HostText(u"d"), HostText(u"k"),
                                  HostText(u"Autos"), HostText(u"public")),
            1);
  EXPECT_EQ(account_.upload_parameters().at("category_scheme"),
            "http://schemes.reelpost.test/categories.cat");

  TempDir folder;
  const std::string language = folder.WriteFile(
      "de.xml", R"(<Language><CATEGORY><L from="Music" to="Musik"/></CATEGORY></Language>)");
  // Widens byte by byte, which gives the right path as long as it is ASCII.
  const std::u16string path(language.begin(), language.end());
  EXPECT_EQ(account_.LoadCategoryLanguage(HostText(path)), 1);
  // The language file maps only "Music", and its label changes in place at index 1.
  EXPECT_EQ(Label(1), u"Musik");
  EXPECT_EQ(account_.LoadCategoryLanguage(HostText(u"/nonexistent/reelpost/de.xml")), 0);
}

TEST_F(CatalogSlotsTest, PlaylistRequestsCarryTheSignedInAccount) {
  SignIn();
  api_server_.SetReply(Reply{
      .status = 201,
      .body =
          R"(<entry xmlns="urn:test:atom" xmlns:yt="urn:test:yt"><yt:playlistId>PL9</yt:playlistId></entry>)"});

  const ReelpostChar* id = nullptr;
  ASSERT_EQ(account_.CreatePlaylist(HostText(u"Trips"), HostText(u"Summer"), &id), 1);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(FromHost(id), u"PL9");
  // Passes back the very pointer CreatePlaylist handed out, so the id must still be readable in
  // this second call; the "PL9" in the second target confirms it.
  ASSERT_EQ(account_.AddVideoToPlaylist(HostText(u"vid1"), id), 1);

  const auto requests = api_server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/feeds/api/users/default/playlists");
  EXPECT_EQ(requests[1].target, "/feeds/api/playlists/PL9");
  // Both requests must carry the token, the one that creates the playlist and the one that adds
  // the video.
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.Header("Authorization"), "GoogleLogin auth=tok-42");
  }
}

TEST_F(CatalogSlotsTest, PlaylistLookupUsesTheSignedInUserName) {
  SignIn();
  // Refuses the POST and answers other methods with a feed. "PL7" appears only in that feed, so
  // getting it as the id proves that CreatePlaylist recovered by looking up the existing title.
  api_server_.SetHandler([](const RecordedRequest& request) {
    if (request.method == "POST") return Reply{.status = 400, .body = "duplicate"};
    return Reply{.body =
                     R"(<feed xmlns="urn:test:atom" xmlns:yt="urn:test:yt"><entry>)"
                     R"(<title>Trips</title><yt:playlistId>PL7</yt:playlistId></entry></feed>)"};
  });
  const ReelpostChar* id = nullptr;
  ASSERT_EQ(account_.CreatePlaylist(HostText(u"Trips"), nullptr, &id), 1);
  EXPECT_EQ(FromHost(id), u"PL7");
  const auto requests = api_server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].target, ::testing::HasSubstr("/alice/"));
}

}  // namespace
}  // namespace reelpost::account
