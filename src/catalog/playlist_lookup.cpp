#include "catalog/playlist_lookup.h"

#include "catalog/api_exchange.h"
#include "platform/text.h"
#include "platform/xml_document.h"

namespace reelpost::catalog {
namespace {

// Title and id are read from the same entry, in whatever order they come,
// so an entry without an id never borrows the next entry's.
std::u16string PlaylistIdOfEntry(const platform::XmlNode& entry, std::u16string_view title) {
  bool title_matches = false;
  std::u16string playlist_id;
  bool has_id = false;
  for (auto child = entry.first_child(); child; child = child.next_sibling()) {
    if (child.type() != platform::XmlNodeType::kElement) continue;
    const std::u16string name = child.name();
    // Titles are compared until one matches, so an entry titled "A" and then "B" is found under
    // "B". The id comes from the first yt:playlistId alone, even when that one is empty.
    if (name == u"title" && !title_matches) {
      title_matches = child.text() == title;
    } else if (name == u"yt:playlistId" && !has_id) {
      playlist_id = child.text();
      has_id = true;
    }
  }
  return title_matches ? playlist_id : std::u16string();
}

}  // namespace

std::u16string PlaylistIdInFeed(const platform::XmlDocument& feed, std::u16string_view title) {
  for (auto node = feed.SelectSingle(u"feed"); node; node = node.next_sibling()) {
    for (auto child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() != platform::XmlNodeType::kElement || child.name() != u"entry") continue;
      std::u16string playlist_id = PlaylistIdOfEntry(child, title);
      if (!playlist_id.empty()) return playlist_id;
    }
  }
  return {};
}

std::u16string ScanPlaylistFeed(std::string_view feed_text, std::u16string_view title) {
  platform::XmlDocument feed;
  (void)feed.LoadXmlBytes(feed_text);
  return PlaylistIdInFeed(feed, title);
}

std::u16string FindPlaylistIdByTitle(std::u16string_view user_name, std::u16string_view title,
                                     platform::Failure* failure,
                                     platform::OperationCancel* cancel) {
  ApiRequest request;
  request.agent = kPlaylistAgent;
  request.verb = "GET";
  request.object = "/feeds/api/users/" + platform::UserPathSegment(user_name) + "/playlists?v=2";
  request.max_reply_bytes = kMaxDocumentReplyBytes;
  request.cancel = cancel;
  const ApiReply reply = ExchangeWithApiHost(request);
  const auto fail = [&](platform::FailureKind otherwise) {
    if (failure != nullptr) *failure = FailureOfReply(reply, otherwise);
    return std::u16string();
  };
  if (!reply.sent || reply.too_long || !reply.transport.ok() || reply.status.value_or(0) >= 400) {
    return fail(platform::FailureKind::kReplyNotUnderstood);
  }
  platform::XmlDocument feed;
  if (ParseReply(reply, reply.body, feed) == ParsedReply::kTooLate) {
    if (failure != nullptr) *failure = LateReplyFailure(reply);
    return {};
  }
  std::u16string playlist_id = PlaylistIdInFeed(feed, title);
  if (playlist_id.empty() && !feed.SelectSingle(u"feed")) {
    return fail(platform::FailureKind::kReplyNotUnderstood);
  }
  return playlist_id;
}

}  // namespace reelpost::catalog
