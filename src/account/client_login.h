// The sign-in exchange with the account-login host and the reading of its
// reply. The reply is plain text: an "Auth=" line with the token, then the
// account's "YouTubeUser=" line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelpost::account {

inline constexpr std::string_view kClientLoginPath = "/youtube/accounts/ClientLogin";
inline constexpr uint16_t kClientLoginPort = 443;
// A reply longer than this is no sign-in reply; reading it all would let a
// peer make us hold any amount of memory.
inline constexpr std::size_t kMaxClientLoginReplyBytes = 1u << 20;

// The form body; every field must already be encoded.
std::string BuildClientLoginBody(std::string_view encoded_email, std::string_view encoded_password,
                                 std::string_view encoded_source);
// The added headers: content type and length, one LF between them.
std::string BuildClientLoginHeaders(std::size_t body_length);

// POSTs `body` over HTTPS to the account-login host with `agent` as the
// agent text and appends the reply body to `reply` (each piece up to its
// first NUL). False when the request could not be sent or the reply is
// longer than kMaxClientLoginReplyBytes; `reply` then holds what was read.
// The HTTP status is not looked at: the reply text alone decides.
bool PostClientLogin(const std::string& agent, std::string_view body, std::string& reply);

struct ClientLoginResult {
  std::string auth_token;  // bytes between "Auth=" and the next LF, CR kept
  std::u16string user_name;
};

// The token and user name of a reply, or nothing when it holds no "Auth="
// value ended by an LF, or when the token or the user name would not fit the
// caller buffers that GetAuthToken and GetUserName fill.
std::optional<ClientLoginResult> ParseClientLoginReply(std::string_view reply);

// "http://" + upload host + "/feeds/users/" + user name as one path segment
// + "/uploads".
std::string BuildUploadUrl(std::u16string_view user_name);

}  // namespace reelpost::account
