// The sign-in exchange with the account-login host and the reading of its
// reply. The reply is plain text: an "Auth=" line with the token, then the
// account's "YouTubeUser=" line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/operation_cancel.h"
#include "platform/result_codes.h"

namespace reelpost::account {

inline constexpr std::string_view kClientLoginPath = "/youtube/accounts/ClientLogin";
inline constexpr uint16_t kClientLoginPort = 443;
// A reply longer than this is no sign-in reply; reading it all would let a
// peer make us hold any amount of memory.
inline constexpr std::size_t kMaxClientLoginReplyBytes = 1u << 20;
// The whole exchange ends within this, however slowly a peer trickles.
inline constexpr std::chrono::milliseconds kClientLoginTimeLimit{120'000};

// The form body; every field must already be encoded. A CAPTCHA answer adds
// the token the service issued and the answer the user gave.
struct EncodedCaptchaAnswer {
  std::string token;
  std::string answer;
};
std::string BuildClientLoginBody(std::string_view encoded_email, std::string_view encoded_password,
                                 std::string_view encoded_source,
                                 const EncodedCaptchaAnswer* captcha = nullptr);
// The added headers: content type and length, one LF between them.
std::string BuildClientLoginHeaders(std::size_t body_length);

struct ClientLoginExchange {
  platform::Status transport;  // why the request could not be sent
  std::string dialled;         // where its connection went (DialledAddress)
  int32_t http_status = -1;    // -1 when no reply head arrived
  bool reply_too_long = false;
  bool ok() const { return transport.ok() && !reply_too_long; }
};

// POSTs `body` over HTTPS to the account-login host with `agent` as the
// agent text and appends the reply body to `reply` (each piece up to its
// first NUL). Fails when the request could not be sent or the reply is
// longer than kMaxClientLoginReplyBytes; `reply` then holds what was read.
// The HTTP status does not decide: the reply text does.
// A cancel through `cancel` (may be null) ends it as cancelled.
ClientLoginExchange PostClientLogin(const std::string& agent, std::string_view body,
                                    std::string& reply,
                                    platform::OperationCancel* cancel = nullptr);

struct ClientLoginResult {
  std::string auth_token;  // bytes between "Auth=" and the next LF, CR kept
  std::u16string user_name;
};

// The token and user name of a reply, or nothing when it holds no "Auth="
// value ended by an LF, or when the token or the user name would not fit the
// caller buffers that GetAuthToken and GetUserName fill.
std::optional<ClientLoginResult> ParseClientLoginReply(std::string_view reply);

// What a refusing reply says: its "Error=", "Url=", "CaptchaToken=" and
// "CaptchaUrl=" lines (each value up to its line's first CR or LF). Nothing when
// the reply has no "Error=" line.
struct ClientLoginRefusal {
  std::string error, url, captcha_token, captcha_url;
};
std::optional<ClientLoginRefusal> ParseClientLoginRefusal(std::string_view reply);

// "http://" (or "https://" with REELPOST_USE_HTTPS=1) + upload host +
// "/feeds/users/" + user name as one path segment + "/uploads".
std::string BuildUploadUrl(std::u16string_view user_name);

}  // namespace reelpost::account
