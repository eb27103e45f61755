#include "account/youtube_info.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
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
    // Nothing is rolled back here: members assigned before the throw keep their new values. An
    // operation that changes several members must therefore finish the work that can throw first,
    // as SignIn does.
    return 0;
  }
}

using platform::FailureKind;
using platform::Setting;

// Runs an operation's network part as one the account can cancel; a cancel
// kept from before stops it before it sends anything.
template <typename Operation>
int32_t Cancellable(platform::OperationCancel& cancel, platform::Failure& failure,
                    Operation&& operation) noexcept {
  return ZeroOnException([&] {
    const platform::OperationCancel::Scope scope = cancel.Begin();
    if (scope.cancelled()) {
      failure =
          platform::TransportFailure(platform::Status(platform::kErrorInternetOperationCancelled));
      return 0;
    }
    return std::forward<Operation>(operation)();
  });
}

// What a refusing sign-in reply said, each value only when it fits the
// buffer the host reads it into.
void RecordRefusal(const ClientLoginRefusal& refusal, platform::Failure& failure) {
  const auto fitting = [](const std::string& value, uint32_t capacity) {
    std::u16string wide = platform::AnsiToWide(value);
    // A value that does not fit becomes empty instead of being cut, since a shortened token or
    // address would no longer work.
    return platform::FitsBuffer(wide, capacity) ? wide : std::u16string();
  };
  failure.service_error = fitting(refusal.error, REELPOST_MAX_SERVICE_ERROR);
  failure.service_url = fitting(refusal.url, REELPOST_MAX_SERVICE_URL);
  failure.captcha_token = fitting(refusal.captcha_token, REELPOST_MAX_CAPTCHA_TOKEN);
  failure.captcha_url = fitting(refusal.captcha_url, REELPOST_MAX_CAPTCHA_URL);
}

platform::Failure FailureOfSignIn(const ClientLoginExchange& exchange, std::string_view reply) {
  if (!exchange.transport.ok()) {
    platform::Failure failure = platform::TransportFailure(exchange.transport, exchange.dialled);
    failure.http_status = exchange.http_status;
    return failure;
  }
  if (exchange.reply_too_long) {
    return platform::FailureOfKind(FailureKind::kReplyNotUnderstood, exchange.http_status);
  }
  if (const auto refusal = ParseClientLoginRefusal(reply)) {
    platform::Failure failure =
        platform::FailureOfKind(FailureKind::kServiceRefused, exchange.http_status);
    RecordRefusal(*refusal, failure);
    return failure;
  }
  return platform::FailureOfKind(FailureKind::kReplyNotUnderstood, exchange.http_status);
}

bool HoldsXmlForbiddenControl(std::initializer_list<std::u16string_view> texts) {
  return std::any_of(texts.begin(), texts.end(), [](std::u16string_view text) {
    return platform::HoldsXmlForbiddenControl(text);
  });
}

}  // namespace

// The developer key starts as the platform's and lasts until SetDeveloperKey replaces it. The
// source name and client id start from the defaults in the class.
YouTubeInfo::YouTubeInfo() : developer_key_(platform::DeveloperKey()) {}

YouTubeInfo::~YouTubeInfo() = default;

// The cast has no runtime check, so a pointer to any other implementation of the interface gives
// undefined behaviour. Null stays null.
YouTubeInfo* YouTubeInfo::FromInterface(IYouTubeInfo* account) {
  return static_cast<YouTubeInfo*>(account);
}

// Skips BeginOperation, so loading a language file leaves the last recorded failure in place.
int32_t YouTubeInfo::LoadCategoryLanguage(const ReelpostChar* path) {
  return ZeroOnException([&] { return catalog_.LoadLanguage(FromHost(path)); });
}

int32_t YouTubeInfo::SetSourceName(const char* name) {
  if (name == nullptr) return 0;
  return ZeroOnException([&] {
    const std::string_view text = NarrowView(name);
    // The limit is inclusive: a name of exactly REELPOST_MAX_SOURCE_NAME bytes is accepted, and
    // one byte more returns 0 with the old name kept. The name goes into the sign-in body and is
    // also handed to the sign-in and category requests.
    if (text.size() > REELPOST_MAX_SOURCE_NAME) return 0;
    source_name_ = text;
    return 1;
  });
}

// Takes effect at the next SetVideoInfo; an upload parameter set already built keeps the earlier
// id.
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

bool YouTubeInfo::BeginOperation(std::initializer_list<Setting> needed) {
  last_failure_ = {};
  auto bad = platform::FirstSettingFault(needed);
  if (!bad) return true;
  last_failure_.kind = FailureKind::kBadSetting;
  last_failure_.setting = platform::VariableName(bad->setting);
  last_failure_.detail = std::move(bad->reason);
  return false;
}

int32_t YouTubeInfo::Login(const ReelpostChar* email, const ReelpostChar* password) {
  return SignIn(email, password, nullptr, nullptr);
}

int32_t YouTubeInfo::LoginWithCaptcha(const ReelpostChar* email, const ReelpostChar* password,
                                      const ReelpostChar* captcha_token,
                                      const ReelpostChar* captcha_answer) {
  return SignIn(email, password, captcha_token, captcha_answer);
}

// A failed sign-in leaves the object signed out, with the user name and
// upload URL of the last successful one.
int32_t YouTubeInfo::SignIn(const ReelpostChar* email, const ReelpostChar* password,
                            const ReelpostChar* captcha_token,
                            const ReelpostChar* captcha_answer) {
  reply_text_.clear();
  auth_token_.reset();
  // The upload URL made on success takes its scheme from REELPOST_USE_HTTPS.
  if (!BeginOperation(
          {Setting::kLoginHost, Setting::kUploadHost, Setting::kUseHttps, Setting::kConnectTo, Setting::kCaFile})) {
    return 0;
  }
  return Cancellable(cancel_, last_failure_, [&] {
    const auto encode = [](const ReelpostChar* text) {
      return CURLEncode::Encode(platform::WideToAnsi(WideView(text)));
    };
    std::optional<EncodedCaptchaAnswer> captcha;
    if (captcha_token != nullptr || captcha_answer != nullptr) {
      captcha = EncodedCaptchaAnswer{encode(captcha_token), encode(captcha_answer)};
    }
    const std::string body = BuildClientLoginBody(encode(email), encode(password),
                                                  CURLEncode::Encode(source_name_),
                                                  captcha ? &*captcha : nullptr);
    const ClientLoginExchange exchange = PostClientLogin(source_name_, body, reply_text_, &cancel_);
    std::optional<ClientLoginResult> result;
    if (exchange.ok()) result = ParseClientLoginReply(reply_text_);
    if (!result) {
      last_failure_ = FailureOfSignIn(exchange, reply_text_);
      return 0;
    }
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

// A name here does not prove that the object is signed in, because it outlives a later failed
// sign-in. GetAuthToken is the call that depends on the current state.
int32_t YouTubeInfo::GetUserName(ReelpostChar* out) {
  if (user_name_.empty() || out == nullptr) return 0;
  return platform::CopyToBuffer(user_name_, out, REELPOST_MAX_USER_NAME) ? 1 : 0;
}

int32_t YouTubeInfo::FetchCategories() {
  if (!BeginOperation({Setting::kApiHost, Setting::kUseHttps, Setting::kConnectTo, Setting::kCaFile})) return 0;
  return Cancellable(cancel_, last_failure_, [&] {
    return catalog_.Fetch(source_name_, reply_text_, &last_failure_, &cancel_);
  });
}

// The texts go into the upload's XML entry, where a control character makes
// a document no parser reads: the service would refuse it after the whole
// file. They are kept all the same, so that an upload made from the account
// is refused before it sends anything instead of going out with an older
// description. An accepted call leaves the last failure as it was.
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
    if (HoldsXmlForbiddenControl(
            {video.title, video.description, video.keywords, video.category})) {
      last_failure_ = platform::FailureOfKind(FailureKind::kBadArgument);
      return 0;
    }
    return 1;
  });
}

int32_t YouTubeInfo::CheckConnection(const ReelpostChar* url) {
  if (!BeginOperation({Setting::kConnectTo, Setting::kCaFile})) return 0;
  return Cancellable(cancel_, last_failure_, [&] {
    const int32_t result = connectivity_check_.Check(platform::WideToAnsi(WideView(url)), &cancel_);
    last_failure_ = connectivity_check_.failure();
    return result;
  });
}

int32_t YouTubeInfo::GetCategoryCount() { return catalog_.Count(); }

// The count comes through the interface, as for any caller of the slots.
bool YouTubeInfo::IsValidIndex(int32_t index) {
  IYouTubeInfo& account = *this;
  // A count of -1, which the catalogue gives when its size does not fit, makes every index
  // invalid.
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
  if (!BeginOperation({Setting::kApiHost, Setting::kUseHttps, Setting::kConnectTo, Setting::kCaFile})) {
    playlist_id_.clear();
    if (idOut != nullptr) *idOut = ToHost(playlist_id_.c_str());
    return 0;
  }
  // No failure, a cancel included, hands out the id of an earlier call.
  playlist_id_.clear();
  const int32_t result = Cancellable(cancel_, last_failure_, [&] {
    return catalog::CreatePlaylist(playlist_credentials(), FromHost(title), FromHost(summary),
                                   playlist_id_, &last_failure_, &cancel_);
  });
  if (idOut != nullptr) *idOut = ToHost(playlist_id_.c_str());
  return result;
}

int32_t YouTubeInfo::AddVideoToPlaylist(const ReelpostChar* videoId,
                                        const ReelpostChar* playlistId) {
  if (!BeginOperation({Setting::kApiHost, Setting::kUseHttps, Setting::kConnectTo, Setting::kCaFile})) return 0;
  return Cancellable(cancel_, last_failure_, [&] {
    return catalog::AddVideoToPlaylist(playlist_credentials(), FromHost(videoId),
                                       FromHost(playlistId), &last_failure_, &cancel_);
  });
}

// Signed out, this gives an empty token together with the last successful user name, so the
// playlist calls are not stopped here for want of a sign-in.
catalog::PlaylistCredentials YouTubeInfo::playlist_credentials() const {
  return {.auth_token = auth_token_.value_or(std::string()), .user_name = user_name_};
}

}  // namespace reelpost::account
