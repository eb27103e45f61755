#include "catalog/playlists.h"

#include "catalog/api_exchange.h"
#include "catalog/playlist_entry.h"
#include "catalog/playlist_lookup.h"
#include "platform/text.h"
#include "platform/xml_document.h"

namespace reelpost::catalog {
namespace {

// POSTs an Atom entry with the playlist header block. The token comes from
// a sign-in reply; one that could add header lines is never sent.
ApiReply PostAtomEntry(const PlaylistCredentials& credentials, std::string object,
                       std::u16string_view entry, platform::OperationCancel* cancel) {
  if (!platform::IsSafeHeaderValue(credentials.auth_token)) {
    ApiReply refused;
    refused.transport = platform::Status(platform::kErrorHttpInvalidHeader);
    return refused;
  }
  const std::string body = platform::Utf16ToUtf8(entry);
  const std::string headers = BuildPlaylistRequestHeaders(body.size(), credentials.auth_token);
  ApiRequest request;
  request.agent = kPlaylistAgent;
  request.verb = "POST";
  request.object = std::move(object);
  request.headers = headers;
  request.body = body;
  request.cancel = cancel;
  return ExchangeWithApiHost(request);
}

std::u16string CreatedPlaylistId(const platform::XmlDocument& created) {
  return created.SelectSingle(u"entry/yt:playlistId").text();
}

}  // namespace

std::u16string ReadCreatedPlaylistId(std::string_view reply_text) {
  platform::XmlDocument created;
  (void)created.LoadXmlBytes(reply_text);
  return CreatedPlaylistId(created);
}

int32_t CreatePlaylist(const PlaylistCredentials& credentials, const char16_t* title,
                       const char16_t* summary, std::u16string& playlist_id,
                       platform::Failure* failure, platform::OperationCancel* cancel) {
  // A control character would make the entry a document no parser reads.
  if (platform::HoldsXmlForbiddenControl(platform::WideView(title)) ||
      platform::HoldsXmlForbiddenControl(platform::WideView(summary))) {
    playlist_id.clear();
    if (failure != nullptr) *failure = platform::FailureOfKind(platform::FailureKind::kBadArgument);
    return 0;
  }
  const ApiReply reply = PostAtomEntry(credentials, "/feeds/api/users/default/playlists",
                                       BuildPlaylistEntry(title, summary), cancel);
  // A request that never left must not hand out an id of an earlier call.
  if (!reply.sent || reply.too_long) {
    playlist_id.clear();
    if (failure != nullptr) *failure = FailureOfReply(reply, platform::FailureKind::kNetwork);
    return 0;
  }
  platform::XmlDocument created;
  if (ParseReply(reply, reply.body, created) == ParsedReply::kTooLate) {
    playlist_id.clear();
    if (failure != nullptr) *failure = LateReplyFailure(reply);
    return 0;
  }
  playlist_id = CreatedPlaylistId(created);
  // The service refuses a title the user already has; that playlist's id is
  // what the caller wants.
  // The lookup's own failure is the cause when it could not look; the
  // creation's answer only when a whole feed had no playlist of that title.
  platform::Failure lookup_failure;
  if (playlist_id.empty()) {
    playlist_id = FindPlaylistIdByTitle(credentials.user_name, platform::WideView(title),
                                        &lookup_failure, cancel);
  }
  if (playlist_id.empty()) {
    if (failure != nullptr) {
      *failure = lookup_failure.failed()
                     ? lookup_failure
                     : FailureOfReply(reply, platform::FailureKind::kReplyNotUnderstood);
    }
    return 0;
  }
  return 1;
}

int32_t AddVideoToPlaylist(const PlaylistCredentials& credentials, const char16_t* video_id,
                           const char16_t* playlist_id, platform::Failure* failure,
                           platform::OperationCancel* cancel) {
  const ApiReply reply = PostAtomEntry(
      credentials,
      "/feeds/api/playlists/" + platform::EncodePathSegment(platform::WideView(playlist_id)),
      BuildPlaylistMemberEntry(video_id), cancel);
  if (reply.sent && !reply.too_long && reply.status && *reply.status / 100 == 2) return 1;
  if (failure != nullptr) {
    *failure = FailureOfReply(reply, platform::FailureKind::kReplyNotUnderstood);
  }
  return 0;
}

}  // namespace reelpost::catalog
