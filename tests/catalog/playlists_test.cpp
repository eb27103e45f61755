/*
 * Tests playlist creation and adding a video by comparing the requests the loopback server
 * recorded with the exact expected text. CreatePlaylist posts an entry and reads the id from the
 * reply; when that yields none, it looks the title up once in the user's feed. AddVideoToPlaylist
 * posts to a playlist's path and needs no id back. Tests use SetReply when one answer will do, and
 * a handler when the POST and the lookup's GET must be answered differently.
 */
#include "catalog/playlists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalog/api_host_test.h"
#include "platform/text.h"

namespace reelpost::catalog {
namespace {

using reelpost::testing::RecordedRequest;
using reelpost::testing::Reply;
using ::testing::HasSubstr;

// Both kinds of request body start with this text and are compared whole, so a changed quote or
// line break in the library's entry fails these tests.
constexpr char kEntryHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<entry xmlns=\"http://www.w3.org/2005/Atom\"\n"
    "xmlns:yt=\"http://gdata.youtube.com/schemas/2007\">\n";
constexpr char kCreatePath[] = "/feeds/api/users/default/playlists";

std::string CreatedEntry(const std::string& id) {
  return "<?xml version='1.0' encoding='UTF-8'?>"
         "<entry xmlns='http://www.w3.org/2005/Atom' "
         "xmlns:yt='http://gdata.youtube.com/schemas/2007'>"
         "<id>tag:youtube.com,2008:playlist:" +
         id +
         "</id><title>Trips</title>"
         "<yt:playlistId>" +
         id + "</yt:playlistId></entry>";
}

// The title is inserted as markup, so it must arrive already escaped.
std::string FeedWith(const std::string& title, const std::string& id) {
  return "<feed xmlns='http://www.w3.org/2005/Atom' "
         "xmlns:yt='http://gdata.youtube.com/schemas/2007'>"
         "<entry><title>" +
         title + "</title><yt:playlistId>" + id + "</yt:playlistId></entry></feed>";
}

class PlaylistsTest : public ApiHostTest {
 protected:
  // The five added lines as they must appear on the wire, in order.
  std::string ExpectedHeaderLines(std::size_t body_length, const std::string& token) const {
    // The length counts UTF-8 bytes, not characters: an e with an acute accent adds two. The lines
    // are matched as one string, so their order and adjacency are checked too.
    return "Content-Type: application/atom+xml\r\nContent-Length: " + std::to_string(body_length) +
           "\r\nAuthorization: GoogleLogin auth=" + token +
           "\r\nGData-Version: 2\r\nX-GData-Key: key=" + key_ + "\r\n";
  }

  void ExpectPlaylistPost(const RecordedRequest& request, const std::string& target,
                          const std::string& body, const std::string& token) const {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, target);
    EXPECT_EQ(request.body, body);
    EXPECT_TRUE(request.body_complete);
    EXPECT_THAT(request.head, HasSubstr(ExpectedHeaderLines(body.size(), token)));
    EXPECT_EQ(request.Header("User-Agent"), "Clipwright");
    // The substring match above would still pass if the head held a second Content-Length
    // elsewhere, so the headers are counted; each comparison adds 1 or 0.
    int content_lengths = 0;
    for (const auto& header : request.headers) content_lengths += header.first == "Content-Length";
    EXPECT_EQ(content_lengths, 1);
  }

  // Must stay declared before developer_key_, which reads it while the members are initialised in
  // declaration order. It is 98 characters long: 11 of prefix and 87 of filler.
  std::string key_ = "Deploy-Key_" + std::string(87, 'k');
  reelpost::testing::ScopedEnv developer_key_{"REELPOST_DEVELOPER_KEY", key_};
  PlaylistCredentials credentials_{"DQAAAtoken", u"alice"};
  // Starts non-empty so that a failing call has to clear it; an id left over from before would
  // otherwise go unnoticed.
  std::u16string playlist_id_ = u"id of an earlier call";
};

TEST_F(PlaylistsTest, CreatePostsTheEntryAndTakesTheIdFromTheReply) {
  server_.SetReply(Ok(CreatedEntry("PLnew"), 201));
  EXPECT_EQ(CreatePlaylist(credentials_, u"Rock & Roll <live>", u"caf\u00e9", playlist_id_), 1);
  EXPECT_EQ(playlist_id_, u"PLnew");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);  // no lookup when the reply holds an id
  const std::string body = std::string(kEntryHead) +
                           "<title type=\"text\">Rock &amp; Roll &lt;live&gt;</title>\n"
                           "<summary>caf\xc3\xa9</summary>\n</entry>\n";
  ExpectPlaylistPost(requests[0], kCreatePath, body, "DQAAAtoken");
}

// A null summary still produces an empty summary element, and default credentials still send the
// Authorization line, with nothing after "auth=".
TEST_F(PlaylistsTest, SignedOutCreateSendsAnEmptyTokenAndANullSummary) {
  server_.SetReply(Ok(CreatedEntry("PL1"), 201));
  ASSERT_EQ(CreatePlaylist({}, u"\u00e9", nullptr, playlist_id_), 1);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = std::string(kEntryHead) +
                           "<title type=\"text\">\xc3\xa9</title>\n<summary></summary>\n</entry>\n";
  ExpectPlaylistPost(requests[0], kCreatePath, body, "");
}

TEST_F(PlaylistsTest, RefusedCreateLooksTheTitleUpOnce) {
  server_.SetHandler([](const RecordedRequest& request) {
    Reply reply;
    if (request.method == "POST") {
      reply.status = 400;
      reply.body = "Playlist already exists";
    } else {
      // The feed holds the escaped title while the call passes a plain ampersand, so the two match
      // only once the entity has been decoded.
      reply.body = FeedWith("Rock &amp; Roll", "PLexisting");
    }
    return reply;
  });
  credentials_.user_name = u"Zo\u00eb";
  // A refused creation still returns 1 here, because the lookup found an existing playlist of that
  // title and its id is handed out.
  EXPECT_EQ(CreatePlaylist(credentials_, u"Rock & Roll", u"", playlist_id_), 1);
  EXPECT_EQ(playlist_id_, u"PLexisting");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/feeds/api/users/Zo%C3%AB/playlists?v=2");
  EXPECT_FALSE(requests[1].Header("Authorization"));
}

TEST_F(PlaylistsTest, NoIdAnywhereClearsTheIdAndFails) {
  // The POST is answered with status 200 but no id, so it is the absent id, not an error status,
  // that leads to the lookup. The feed then holds only another title, which makes two requests in
  // all and no id.
  server_.SetHandler([](const RecordedRequest& request) {
    return Ok(request.method == "POST" ? "<entry/>" : FeedWith("Other", "PLother"));
  });
  EXPECT_EQ(CreatePlaylist(credentials_, u"Trips", u"", playlist_id_), 0);
  EXPECT_EQ(playlist_id_, u"");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(PlaylistsTest, BodyLongerThan4095BytesIsSentWhole) {
  server_.SetReply(Ok(CreatedEntry("PLbig"), 201));
  // Each character takes two bytes in UTF-8, so the summary alone is 12,000 bytes on the wire.
  const std::u16string summary(6000, u'\u00e9');
  ASSERT_EQ(CreatePlaylist(credentials_, u"Big", summary.c_str(), playlist_id_), 1);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string encoded_summary;
  for (int i = 0; i < 6000; ++i) encoded_summary += "\xc3\xa9";
  const std::string body = std::string(kEntryHead) + "<title type=\"text\">Big</title>\n<summary>" +
                           encoded_summary + "</summary>\n</entry>\n";
  ExpectPlaylistPost(requests[0], kCreatePath, body, "DQAAAtoken");
}

TEST_F(PlaylistsTest, ReplyLongerThanOneReadIsJoined) {
  // The padding comes before the id, so a reader that stopped after its first chunk would see an
  // entry without one.
  const std::string padding(20'000, ' ');
  server_.SetReply(Ok("<entry>" + padding + "<yt:playlistId>PLlate</yt:playlistId></entry>", 201));
  EXPECT_EQ(CreatePlaylist(credentials_, u"Trips", u"", playlist_id_), 1);
  EXPECT_EQ(playlist_id_, u"PLlate");
}

TEST_F(PlaylistsTest, NoNetworkClearsTheIdAndFails) {
  CutNetwork();
  EXPECT_EQ(CreatePlaylist(credentials_, u"Trips", u"", playlist_id_), 0);
  EXPECT_EQ(playlist_id_, u"");
  EXPECT_EQ(AddVideoToPlaylist(credentials_, u"vid", u"PL1"), 0);
}

TEST_F(PlaylistsTest, TokenThatCouldAddHeaderLinesIsNeverSent) {
  server_.SetReply(Ok(CreatedEntry("PL1"), 201));
  // The last token needs its explicit length: built from the literal alone, the string would end
  // at the NUL and be just "abc".
  for (const std::string& token : {std::string("abc\rdef"), std::string("abc\nX-Injected: 1"),
                                   std::string("abc\r\nX-Injected: 1"), std::string("abc\0d", 5)}) {
    SCOPED_TRACE(::testing::PrintToString(token));
    PlaylistCredentials credentials{token, u"alice"};
    playlist_id_ = u"old";
    EXPECT_EQ(CreatePlaylist(credentials, u"Trips", u"", playlist_id_), 0);
    EXPECT_EQ(playlist_id_, u"");
    EXPECT_EQ(AddVideoToPlaylist(credentials, u"vid", u"PL1"), 0);
  }
  // Counting connections rather than requests shows that the token is refused before a connection
  // is opened, and that the failed creation does not go on to a lookup.
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// Such a name would make the entry a document no parser reads, refused
// by the service; TAB, LF and CR are text like any other.
TEST_F(PlaylistsTest, ControlCharactersXmlForbidsInTheNameAreRefusedBeforeSending) {
  server_.SetReply(Ok(CreatedEntry("PL1"), 201));
  // The values sit at the edges of the forbidden ranges: U+0008 just below TAB, U+000B and U+000C
  // between LF and CR, U+000E just above CR, and U+001F just below the space. Title and summary
  // are both covered.
  const std::pair<const char16_t*, const char16_t*> refused[] = {
      {u"Trips\u0001", u""}, {u"Trips", u"sum\u0008mary"}, {u"\u000B", nullptr},
      {u"Trips\u000C", u""}, {u"Trips", u"\u000E"},        {u"Trips\u001F", u""},
  };
  for (const auto& [title, summary] : refused) {
    SCOPED_TRACE(platform::Utf16ToUtf8(platform::WideView(title)));
    platform::Failure failure;
    playlist_id_ = u"old";
    EXPECT_EQ(CreatePlaylist(credentials_, title, summary, playlist_id_, &failure), 0);
    EXPECT_EQ(playlist_id_, u"");
    EXPECT_EQ(failure.kind, platform::FailureKind::kBadArgument);
  }
  // Has to be checked before the accepted creation below, which does connect.
  EXPECT_EQ(server_.ConnectionCount(), 0u);

  EXPECT_EQ(CreatePlaylist(credentials_, u"Trips\tnow", u"two\r\nlines", playlist_id_), 1);
  EXPECT_EQ(server_.Requests().at(0).body,
            std::string(kEntryHead) +
                "<title type=\"text\">Trips\tnow</title>\n<summary>two\r\nlines</summary>\n"
                "</entry>\n");
}

TEST_F(PlaylistsTest, TokenFromACrLfReplyLosesItsCrAtTheLineEnd) {
  server_.SetReply(Ok("<reply/>", 201));
  // Only a CR at the very end is dropped; one inside the token, as in "abc\rdef", makes the call
  // fail without sending.
  EXPECT_EQ(AddVideoToPlaylist(PlaylistCredentials{"DQAAAtoken\r", u"alice"}, u"vid", u"PL1"), 1);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), "GoogleLogin auth=DQAAAtoken");
}

TEST_F(PlaylistsTest, AddPostsTheVideoIdInTheEntryAndThePlaylistIdInThePath) {
  server_.SetReply(Ok(CreatedEntry("unused"), 201));
  // The arguments swapped by mistake land exactly where they are given.
  EXPECT_EQ(AddVideoToPlaylist(credentials_, u"PL a/b", u"vid-123_x"), 1);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectPlaylistPost(requests[0], "/feeds/api/playlists/vid-123_x",
                     std::string(kEntryHead) + "<id>PL a/b</id>\n</entry>\n", "DQAAAtoken");
}

TEST_F(PlaylistsTest, AddSucceedsOnlyFor2xx) {
  for (int status : {200, 201, 204, 299, 302, 400, 404, 500}) {
    SCOPED_TRACE(status);
    // A 204 reply carries no body in HTTP, so that status gets an empty one. Integer division then
    // picks out the successes: 299 / 100 is 2, while 302 / 100 is 3, so a redirect counts as a
    // failure.
    server_.SetReply(Ok(status == 204 ? "" : "<reply/>", status));
    EXPECT_EQ(AddVideoToPlaylist(credentials_, u"vid", u"PL1"), status / 100 == 2 ? 1 : 0);
  }
}

TEST_F(PlaylistsTest, AddWithEmptyIdsPostsToTheFeedRoot) {
  server_.SetReply(Ok("Invalid request URI", 400));
  // Null ids are treated as empty ones: the request is still sent, with a path ending in the slash
  // and an empty id element, and the 0 comes from the 400 reply.
  EXPECT_EQ(AddVideoToPlaylist({}, nullptr, nullptr), 0);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectPlaylistPost(requests[0], "/feeds/api/playlists/",
                     std::string(kEntryHead) + "<id></id>\n</entry>\n", "");
}

// The root must be an entry and the element must carry its yt prefix. Anything else, text that is
// not XML included, gives an empty id, which is what sends CreatePlaylist to the lookup.
TEST(ReadCreatedPlaylistIdTest, TakesEntryPlaylistIdOnly) {
  EXPECT_EQ(ReadCreatedPlaylistId(CreatedEntry("PL\xc3\xa9")), u"PL\u00e9");
  EXPECT_EQ(ReadCreatedPlaylistId("<feed><yt:playlistId>PL1</yt:playlistId></feed>"), u"");
  EXPECT_EQ(ReadCreatedPlaylistId("<entry><playlistId>PL1</playlistId></entry>"), u"");
  EXPECT_EQ(ReadCreatedPlaylistId("not xml"), u"");
}

}  // namespace
}  // namespace reelpost::catalog
