// Replies the library keeps are bounded: a peer that sends more than a
// document of its kind could hold makes the operation fail cleanly instead
// of filling the host's memory.
#include <gtest/gtest.h>

#include <string>

#include "catalog/api_exchange.h"
#include "catalog/api_host_test.h"
#include "catalog/category_catalog.h"
#include "catalog/playlist_lookup.h"
#include "catalog/playlists.h"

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

}  // namespace
}  // namespace reelpost::catalog
