#include "account/youtube_info.h"

#include <exception>
#include <utility>

#include "account/client_login.h"
#include "account/curl_encode.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace reelpost::account {
namespace {

using platform::FromHost;
using platform::NarrowView;
using platform::ToHost;
using platform::WideView;

// Operations return into the host: a failure that surfaces as an exception
// (memory exhausted, above all) becomes the failure result instead.
template <typename Operation>
int32_t ZeroOnException(Operation&& operation) noexcept {
  try {
    return std::forward<Operation>(operation)();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

YouTubeInfo::YouTubeInfo() : developer_key_(platform::DeveloperKey()) {}

YouTubeInfo::~YouTubeInfo() = default;

YouTubeInfo* YouTubeInfo::FromInterface(IYouTubeInfo* account) {
  return static_cast<YouTubeInfo*>(account);
}

int32_t YouTubeInfo::LoadCategoryLanguage(const ReelpostChar* path) {
  return ZeroOnException([&] { return catalog_.LoadLanguage(FromHost(path)); });
}

int32_t YouTubeInfo::SetSourceName(const char* name) {
  if (name == nullptr) return 0;
  return ZeroOnException([&] {
    const std::string_view text = NarrowView(name);
    if (text.size() > REELPOST_MAX_SOURCE_NAME) return 0;
    source_name_ = text;
    return 1;
  });
}

int32_t YouTubeInfo::SetClientId(const char* id) {
  if (id == nullptr) return 0;
  return ZeroOnException([&] {
    client_id_ = NarrowView(id);
    return 1;
  });
}

int32_t YouTubeInfo::SetDeveloperKey(const char* key) {
  if (key == nullptr) return 0;
  return ZeroOnException([&] {
    developer_key_ = NarrowView(key);
    return 1;
  });
}

// A failed sign-in leaves the object signed out, with the user name and
// upload URL of the last successful one.
int32_t YouTubeInfo::Login(const ReelpostChar* email, const ReelpostChar* password) {
  reply_text_.clear();
  auth_token_.reset();
  return ZeroOnException([&] {
    const std::string body =
        BuildClientLoginBody(CURLEncode::Encode(platform::WideToAnsi(WideView(email))),
                             CURLEncode::Encode(platform::WideToAnsi(WideView(password))),
                             CURLEncode::Encode(source_name_));
    if (!PostClientLogin(source_name_, body, reply_text_)) return 0;

    std::optional<ClientLoginResult> result = ParseClientLoginReply(reply_text_);
    if (!result) return 0;
    std::string upload_url = BuildUploadUrl(result->user_name);
    auth_token_ = std::move(result->auth_token);
    user_name_ = std::move(result->user_name);
    upload_url_ = std::move(upload_url);
    return 1;
  });
}

int32_t YouTubeInfo::GetAuthToken(ReelpostChar* out) {
  if (!auth_token_ || out == nullptr) return 0;
  return ZeroOnException([&] {
    return platform::CopyToBuffer(platform::AnsiToWide(*auth_token_), out, REELPOST_MAX_AUTH_TOKEN)
               ? 1
               : 0;
  });
}

int32_t YouTubeInfo::GetUserName(ReelpostChar* out) {
  if (user_name_.empty() || out == nullptr) return 0;
  return platform::CopyToBuffer(user_name_, out, REELPOST_MAX_USER_NAME) ? 1 : 0;
}

int32_t YouTubeInfo::FetchCategories() {
  return ZeroOnException([&] { return catalog_.Fetch(source_name_, reply_text_); });
}

int32_t YouTubeInfo::SetVideoInfo(const ReelpostChar* title, const ReelpostChar* description,
                                  const ReelpostChar* keywords, const ReelpostChar* category,
                                  const ReelpostChar* privacy) {
  return ZeroOnException([&] {
    const UploadIdentity identity{
        .auth_token = auth_token_.value_or(std::string()),
        .category_scheme = catalog_.scheme(),
        .client_id = client_id_,
        .developer_key = developer_key_,
    };
    const VideoDescription video{
        .title = WideView(title),
        .description = WideView(description),
        .keywords = WideView(keywords),
        .category = WideView(category),
        .privacy = WideView(privacy),
    };
    upload_parameters_ = BuildUploadParameters(identity, video);
    return 1;
  });
}

int32_t YouTubeInfo::CheckConnection(const ReelpostChar* url) {
  return ZeroOnException(
      [&] { return connectivity_check_.Check(platform::WideToAnsi(WideView(url))); });
}

int32_t YouTubeInfo::GetCategoryCount() { return catalog_.Count(); }

// The count comes through the interface, as for any caller of the slots.
bool YouTubeInfo::IsValidIndex(int32_t index) {
  IYouTubeInfo& account = *this;
  return index >= 0 && index < account.GetCategoryCount();
}

int32_t YouTubeInfo::GetCategoryTerm(int32_t index, ReelpostChar* out) {
  if (out == nullptr || !IsValidIndex(index)) return 0;
  return ZeroOnException([&] { return catalog_.Term(index, FromHost(out)); });
}

int32_t YouTubeInfo::GetCategoryLabel(int32_t index, ReelpostChar* out) {
  if (out == nullptr || !IsValidIndex(index)) return 0;
  return ZeroOnException([&] { return catalog_.Label(index, FromHost(out)); });
}

int32_t YouTubeInfo::CreatePlaylist(const ReelpostChar* title, const ReelpostChar* summary,
                                    const ReelpostChar** idOut) {
  const int32_t result = ZeroOnException([&] {
    return catalog::CreatePlaylist(playlist_credentials(), FromHost(title), FromHost(summary),
                                   playlist_id_);
  });
  if (idOut != nullptr) *idOut = ToHost(playlist_id_.c_str());
  return result;
}

int32_t YouTubeInfo::AddVideoToPlaylist(const ReelpostChar* videoId,
                                        const ReelpostChar* playlistId) {
  return ZeroOnException([&] {
    return catalog::AddVideoToPlaylist(playlist_credentials(), FromHost(videoId),
                                       FromHost(playlistId));
  });
}

catalog::PlaylistCredentials YouTubeInfo::playlist_credentials() const {
  return {.auth_token = auth_token_.value_or(std::string()), .user_name = user_name_};
}

}  // namespace reelpost::account
