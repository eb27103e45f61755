/*
 * Turns the account identity and the host's video texts into the pairs of one upload, copying the
 * identity bytes unchanged, converting the category to UTF-8, and both escaping and converting the
 * texts bound for the Atom entry.
 */
#include "account/upload_parameters.h"

#include "platform/text.h"

namespace reelpost::account {
namespace {

// Title, description and keywords end up as element content of the upload's
// Atom entry.
std::string AsXmlTextUtf8(std::u16string_view text) {
  return platform::Utf16ToUtf8(platform::EscapeXmlText(text));
}

// Apart from ASCII case the match is exact: "Private" gives "true" in the set, while "unlisted" or
// empty text gives "false".
bool IsPrivate(std::u16string_view privacy) { return platform::AsciiLower(privacy) == u"private"; }

}  // namespace

UploadParameters BuildUploadParameters(const UploadIdentity& identity,
                                       const VideoDescription& video) {
  return {
      {"auth_token", identity.auth_token},
      {"category_scheme", identity.category_scheme},
      {"client_id", identity.client_id},
      {"developer_key", identity.developer_key},
      {"privacy", IsPrivate(video.privacy) ? "true" : "false"},
      {"video_category", platform::Utf16ToUtf8(video.category)},
      {"video_description", AsXmlTextUtf8(video.description)},
      {"video_tags", AsXmlTextUtf8(video.keywords)},
      {"video_title", AsXmlTextUtf8(video.title)},
  };
}

}  // namespace reelpost::account
