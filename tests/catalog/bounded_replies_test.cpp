// Replies the library keeps are bounded: a peer that sends more than a
// document of its kind could hold makes the operation fail cleanly instead
// of filling the host's memory.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "catalog/api_exchange.h"
#include "catalog/api_host_test.h"
#include "catalog/category_catalog.h"
#include "catalog/playlist_lookup.h"
#include "catalog/playlists.h"
#include "support/xml_floods.h"

namespace reelpost::catalog {
namespace {

// A well-formed document of `size` bytes: whatever its content, its length
// alone must decide.
std::string DocumentOfSize(std::size_t size, const std::string& root) {
  const std::string open = "<" + root + " xmlns:app='http://www.w3.org/2007/app'>";
  const std::string close = "</" + root + ">";
  const std::string comment = "<!--" + std::string(1016, 'x') + "-->";
  std::string document = open;
  while (document.size() + comment.size() + close.size() <= size) document += comment;
  document += std::string(size - document.size() - close.size(), ' ');
  return document + close;
}

class BoundedRepliesTest : public ApiHostTest {};

TEST_F(BoundedRepliesTest, CategoryDocumentPastItsLimitFailsAndKeepsNoText) {
  CategoryCatalog catalog;
  std::string reply_text = "earlier";
  server_.SetReply(Ok(DocumentOfSize(1u << 20, "app:categories")));
  EXPECT_EQ(catalog.Fetch("Clipwright", reply_text), 1);
  EXPECT_EQ(reply_text.size(), 1u << 20);

  server_.SetReply(Ok(DocumentOfSize(kMaxDocumentReplyBytes + 1, "app:categories")));
  platform::Failure failure;
  EXPECT_EQ(catalog.Fetch("Clipwright", reply_text, &failure), 0);
  // A document that merely fails to parse keeps its text; this one was cut off.
  EXPECT_TRUE(reply_text.empty());
  EXPECT_EQ(failure.kind, platform::FailureKind::kReplyNotUnderstood);
  EXPECT_EQ(failure.http_status, 200);
}

TEST_F(BoundedRepliesTest, PlaylistRepliesPastTheirLimitsFail) {
  const PlaylistCredentials credentials{.auth_token = "token", .user_name = u"alice"};
  // The creation reply is over its limit, and so is the feed the lookup
  // falls back to: neither may hand out an id.
  server_.SetHandler([](const testing::RecordedRequest& request) {
    if (request.method == "POST") {
      return Ok("<entry xmlns:yt='y'><yt:playlistId>PL1</yt:playlistId></entry>" +
                    std::string(kMaxEntryReplyBytes, ' '),
                201);
    }
    return Ok("<feed><entry><title>Trip</title><yt:playlistId xmlns:yt='y'>PL2</yt:playlistId>"
              "</entry></feed>" +
              std::string(kMaxDocumentReplyBytes, ' '));
  });
  std::u16string id = u"stale";
  platform::Failure failure;
  EXPECT_EQ(CreatePlaylist(credentials, u"Trip", u"", id, &failure), 0);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(failure.kind, platform::FailureKind::kReplyNotUnderstood);

  server_.SetReply(Ok(std::string(kMaxEntryReplyBytes + 1, ' '), 201));
  EXPECT_EQ(AddVideoToPlaylist(credentials, u"v1", u"PL1", &failure), 0);
  EXPECT_EQ(failure.kind, platform::FailureKind::kReplyNotUnderstood);
}

// Within the size limit, a reply whose markup would hold the parser for
// minutes is answered at once: not understood.
TEST_F(BoundedRepliesTest, CategoryDocumentFloodedWithAttributesIsNotUnderstood) {
  CategoryCatalog catalog;
  std::string reply_text;
  server_.SetReply(Ok(testing::CategoryAttributeFlood(4u << 20)));
  platform::Failure failure;
  EXPECT_EQ(catalog.Fetch("Clipwright", reply_text, &failure), 0);
  EXPECT_EQ(failure.kind, platform::FailureKind::kReplyNotUnderstood);
  EXPECT_EQ(failure.http_status, 200);
  EXPECT_EQ(catalog.Count(), 0);
}

// A feed of many playlists is read; one flooded with entries is not taken
// for a feed that merely lacks the title.
TEST_F(BoundedRepliesTest, PlaylistFeedOfAThousandIsReadAndAFloodIsNotUnderstood) {
  platform::Failure failure;
  server_.SetReply(Ok(testing::PlaylistFeed(1000)));
  EXPECT_EQ(FindPlaylistIdByTitle(u"alice", u"Playlist 999", &failure), u"PL999");
  EXPECT_FALSE(failure.failed());

  std::string flood = "<feed>";
  while (flood.size() < kMaxDocumentReplyBytes - 16) flood += "<entry/>";
  server_.SetReply(Ok(flood + "</feed>"));
  EXPECT_EQ(FindPlaylistIdByTitle(u"alice", u"Playlist 999", &failure), u"");
  EXPECT_EQ(failure.kind, platform::FailureKind::kReplyNotUnderstood);
}

// A parse counts within the exchange's deadline: once it has passed, a reply
// is not parsed at all, and the exchange timed out.
TEST(ReplyDeadlineTest, NoParseStartsAfterTheDeadline) {
  ApiReply reply;
  reply.sent = true;
  reply.status = 200;
  reply.body = "<entry><id>x</id></entry>";
  platform::XmlDocument document;
  reply.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  EXPECT_EQ(ParseReply(reply, reply.body, document), ParsedReply::kDocument);
  EXPECT_EQ(ParseReply(reply, "not xml", document), ParsedReply::kNotADocument);

  reply.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  platform::XmlDocument late;
  EXPECT_EQ(ParseReply(reply, reply.body, late), ParsedReply::kTooLate);
  EXPECT_TRUE(late.empty());
  const platform::Failure failure = LateReplyFailure(reply);
  EXPECT_EQ(failure.kind, platform::FailureKind::kTimeout);
  EXPECT_EQ(failure.win32_error, 12002u);
  EXPECT_EQ(failure.http_status, 200);
}

}  // namespace
}  // namespace reelpost::catalog
