/*
 * Tests title-to-id lookup at two levels. A table of feed strings goes straight to
 * ScanPlaylistFeed, and FindPlaylistIdByTitle then runs against the loopback server, whose
 * recorded requests are inspected afterwards. In both, finding nothing shows as an empty id,
 * whether the title, the markup, the status or the network is the cause.
 */
#include "catalog/playlist_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/api_host_test.h"

namespace reelpost::catalog {
namespace {

std::string Entry(const std::string& children) { return "<entry>" + children + "</entry>"; }

// Both arguments are pasted in as markup, so a caller escapes them itself, as in "Rock &amp;
// Roll". The id appears twice: a scan that took the <id> element would give
// "tag:example,2008:playlist:PL1" where "PL1" is expected.
std::string Playlist(const std::string& title, const std::string& id) {
  return Entry("<id>tag:example,2008:playlist:" + id + "</id><title>" + title +
               "</title><yt:countHint>3</yt:countHint><yt:playlistId>" + id + "</yt:playlistId>");
}

// The feed has a title of its own ahead of the entries, which lets a case show that only titles
// inside an entry are matched.
std::string Feed(const std::string& entries) {
  return "<?xml version='1.0' encoding='UTF-8'?>"
         "<feed xmlns='http://www.w3.org/2005/Atom' "
         "xmlns:yt='http://gdata.youtube.com/schemas/2007'>"
         "<title>Playlists of alice</title>" +
         entries + "</feed>";
}

TEST(ScanPlaylistFeedTest, FindsTheFirstEntryWithTheExactTitle) {
  struct Case {
    const char* name;
    std::string feed;
    std::u16string title;
    std::u16string expected;
  };
  // Title and id must come from the same entry, in either order. An entry with the right title but
  // no id does not end the scan: with "Trips" lacking an id followed by "Trips" with PL3, the
  // answer is PL3.
  const std::vector<Case> cases = {
      {"first of two same-titled entries",
       Feed(Playlist("Other", "PL0") + Playlist("Trips", "PL1") + Playlist("Trips", "PL2")),
       u"Trips", u"PL1"},
      {"title compared with case", Feed(Playlist("Trips", "PL1")), u"trips", u""},
      {"title compared whole", Feed(Playlist("Trips 2024", "PL1")), u"Trips", u""},
      {"ampersand read as one character", Feed(Playlist("Rock &amp; Roll", "PL7")), u"Rock & Roll",
       u"PL7"},
      {"non-ASCII title", Feed(Playlist("Ferien \xc3\xa9t\xc3\xa9", "PL8")),
       u"Ferien \u00e9t\u00e9", u"PL8"},
      {"the feed's own title is not an entry", Feed(Playlist("Trips", "PL1")),
       u"Playlists of alice", u""},
      {"no entry has the title", Feed(Playlist("A", "PL1") + Playlist("B", "PL2")), u"C", u""},
      {"an id is never borrowed from the next entry",
       Feed(Entry("<title>Trips</title>") + Playlist("Other", "PL9")), u"Trips", u""},
      {"an entry without id lets a later entry of that title answer",
       Feed(Entry("<title>Trips</title>") + Playlist("Trips", "PL3")), u"Trips", u"PL3"},
      {"id before title in the same entry",
       Feed(Entry("<yt:playlistId>PL4</yt:playlistId><title>Trips</title>")), u"Trips", u"PL4"},
      {"id of an earlier entry is not taken",
       Feed(Entry("<yt:playlistId>PL5</yt:playlistId>") + Entry("<title>Trips</title>")), u"Trips",
       u""},
      {"elements named as written, prefix included",
       Feed(Entry("<title>Trips</title><playlistId>PL6</playlistId>")), u"Trips", u""},
      {"error page", "<errors><error><code>NotFound</code></error></errors>", u"Trips", u""},
      {"not XML", "User not found", u"Trips", u""},
      {"empty reply", "", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanPlaylistFeed(c.feed, c.title), c.expected);
  }
}

class FindPlaylistIdByTitleTest : public ApiHostTest {};

TEST_F(FindPlaylistIdByTitleTest, GetsTheUsersFeedWithoutCredentials) {
  server_.SetReply(Ok(Feed(Playlist("Trips", "PLtrips"))));
  // The name has to stay one path segment, so its slash becomes %2F and its space %20; U+00EB is
  // encoded from its two UTF-8 bytes, C3 AB.
  EXPECT_EQ(FindPlaylistIdByTitle(u"Zo\u00eb Smith/x", u"Trips"), u"PLtrips");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/feeds/api/users/Zo%C3%AB%20Smith%2Fx/playlists?v=2");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Clipwright");
  for (const char* header : {"Authorization", "GData-Version", "X-GData-Key", "Content-Type"}) {
    EXPECT_FALSE(requests[0].Header(header)) << header;
  }
  EXPECT_EQ(requests[0].body_bytes, 0u);
}

// A sign-in that named no user reads the signed-in user's feed, "default".
TEST_F(FindPlaylistIdByTitleTest, EmptyUserNameAsksForDefaultAndAnErrorPageFindsNothing) {
  server_.SetReply(Ok("<html><body>Not Found</body></html>", 404));
  EXPECT_EQ(FindPlaylistIdByTitle(u"", u"Trips"), u"");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/feeds/api/users/default/playlists?v=2");
}

TEST_F(FindPlaylistIdByTitleTest, FeedLongerThanOneReadIsJoined) {
  std::string entries;
  // The entries come to over 40,000 bytes and the wanted one is the last, so a reply cut short
  // anywhere would lose it.
  for (int i = 0; i < 300; ++i)
    entries += Playlist("List " + std::to_string(i), "PL" + std::to_string(i));
  server_.SetReply(Ok(Feed(entries)));
  EXPECT_EQ(FindPlaylistIdByTitle(u"alice", u"List 299"), u"PL299");
}

TEST_F(FindPlaylistIdByTitleTest, NoNetworkFindsNothing) {
  CutNetwork();
  EXPECT_EQ(FindPlaylistIdByTitle(u"alice", u"Trips"), u"");
}

}  // namespace
}  // namespace reelpost::catalog
