// The upload parameter set: what the next upload says about the video and
// the credentials it carries, as the form fields the upload engine copies.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace reelpost::account {

// Narrow key to narrow value, keys in byte order. Metadata values are UTF-8.
using UploadParameters = std::map<std::string, std::string>;

// What the account presents with an upload, bytes as the account holds them.
struct UploadIdentity {
  std::string auth_token;  // empty when signed out
  std::string category_scheme;
  std::string client_id;
  std::string developer_key;
};

// The video as the host described it.
struct VideoDescription {
  std::u16string_view title;
  std::u16string_view description;
  std::u16string_view keywords;
  std::u16string_view category;  // a catalogue term, passed through unescaped
  std::u16string_view privacy;   // "private" in any ASCII case makes the video private
};

// The nine pairs: auth_token, category_scheme, client_id, developer_key,
// privacy ("true"/"false"), video_category, and video_description,
// video_tags and video_title as XML character data.
UploadParameters BuildUploadParameters(const UploadIdentity& identity,
                                       const VideoDescription& video);

}  // namespace reelpost::account
