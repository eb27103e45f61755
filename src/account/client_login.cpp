#include "account/client_login.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>

#include "platform/http_client.h"
#include "platform/operation_cancel.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "reelpost/reelpost.h"

namespace reelpost::account {
namespace {

constexpr uintptr_t kContext = 1;
constexpr std::size_t kReplyPieceBytes = 260;
constexpr std::string_view kAuthMarker = "Auth=";
constexpr std::u16string_view kUserMarker = u"YouTubeUser=";

// Appends a piece up to its first NUL: the reply is text.
void AppendAsText(std::span<const std::byte> piece, std::string& reply) {
  const auto* begin = reinterpret_cast<const char*>(piece.data());
  const auto* nul = static_cast<const char*>(std::memchr(begin, '\0', piece.size()));
  reply.append(begin, nul != nullptr ? static_cast<std::size_t>(nul - begin) : piece.size());
}

// The value of the first line starting with `key`, without its line end.
std::optional<std::string> LineValue(std::string_view reply, std::string_view key) {
  std::size_t start = 0;
  while (start < reply.size()) {
    const std::size_t end = std::min(reply.find('\n', start), reply.size());
    std::string_view line = reply.substr(start, end - start);
    // A value is one line: it also ends at a CR, so none can reach a host's
    // display with a carriage return inside.
    line = line.substr(0, line.find('\r'));
    if (line.starts_with(key)) return std::string(line.substr(key.size()));
    start = end + 1;
  }
  return std::nullopt;
}

// A read that fails ends the reply as a failure: a reset inside the last
// line would otherwise hand out a cut user name as if it were whole.
void ReadReply(platform::HttpRequest& request, std::string& reply,
               ClientLoginExchange& exchange) {
  std::array<std::byte, kReplyPieceBytes> piece{};
  for (;;) {
    std::size_t bytes_read = 0;
    exchange.transport = request.Read(piece, bytes_read);
    if (!exchange.transport.ok() || bytes_read == 0) return;
    AppendAsText(std::span(piece).first(bytes_read), reply);
    if (reply.size() > kMaxClientLoginReplyBytes) {
      exchange.reply_too_long = true;
      return;
    }
  }
}

std::u16string_view TrimLineFeeds(std::u16string_view text) {
  const auto first = text.find_first_not_of(u'\n');
  if (first == std::u16string_view::npos) return {};
  const auto last = text.find_last_not_of(u'\n');
  return text.substr(first, last - first + 1);
}

// Removes the marker wherever it occurs, including where a removal makes
// one out of the text around it, so the result never holds it.
std::u16string RemoveUserMarkers(std::u16string_view text) {
  std::u16string kept;
  kept.reserve(text.size());
  for (const char16_t unit : text) {
    kept.push_back(unit);
    // erase, not resize: resize may also grow, and the optimiser cannot see
    // that ends_with() rules that out.
    if (kept.ends_with(kUserMarker)) kept.erase(kept.end() - std::ssize(kUserMarker), kept.end());
  }
  return kept;
}

}  // namespace

std::string BuildClientLoginBody(std::string_view encoded_email, std::string_view encoded_password,
                                 std::string_view encoded_source,
                                 const EncodedCaptchaAnswer* captcha) {
  std::string body = "Email=";
  body += encoded_email;
  body += "&Passwd=";
  body += encoded_password;
  body += "&service=youtube&source=";
  body += encoded_source;
  if (captcha != nullptr) {
    body += "&logintoken=";
    body += captcha->token;
    body += "&logincaptcha=";
    body += captcha->answer;
  }
  return body;
}

std::string BuildClientLoginHeaders(std::size_t body_length) {
  return "Content-Type:application/x-www-form-urlencoded\nContent-Length:" +
         std::to_string(body_length);
}

ClientLoginExchange PostClientLogin(const std::string& agent, std::string_view body,
                                    std::string& reply, platform::OperationCancel* cancel) {
  platform::InternetSession session(agent);
  ClientLoginExchange exchange;
  const auto registration = platform::RegisterExchange(cancel, session.closer());
  if (registration.cancelled()) {
    exchange.transport = platform::Status(platform::kErrorInternetOperationCancelled);
    return exchange;
  }
  // A sign-in repeated on a new connection, should a cached one turn out
  // closed, changes nothing: every sign-in after the first skips the TCP
  // and TLS set-up.
  session.SetSharedConnections(true);
  platform::HttpConnection connection(session, platform::LoginHost(), kClientLoginPort);
  platform::HttpRequest request(connection, "POST", std::string(kClientLoginPath),
                                /*secure=*/true, kContext);
  request.SetTimeLimit(kClientLoginTimeLimit);
  exchange.transport = request.AddHeaders(BuildClientLoginHeaders(body.size()));
  if (!exchange.transport.ok()) return exchange;
  exchange.transport = request.Send(body);
  exchange.dialled = request.DialledAddress();
  exchange.http_status = request.StatusCode().value_or(-1);
  if (!exchange.transport.ok()) return exchange;
  ReadReply(request, reply, exchange);
  return exchange;
}

std::optional<ClientLoginRefusal> ParseClientLoginRefusal(std::string_view reply) {
  std::optional<std::string> error = LineValue(reply, "Error=");
  if (!error) return std::nullopt;
  return ClientLoginRefusal{.error = std::move(*error),
                            .url = LineValue(reply, "Url=").value_or(std::string()),
                            .captcha_token = LineValue(reply, "CaptchaToken=").value_or(std::string()),
                            .captcha_url = LineValue(reply, "CaptchaUrl=").value_or(std::string())};
}

std::optional<ClientLoginResult> ParseClientLoginReply(std::string_view reply) {
  const auto marker = reply.find(kAuthMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const auto token_begin = marker + kAuthMarker.size();
  const auto line_feed = reply.find('\n', token_begin);
  if (line_feed == std::string_view::npos) return std::nullopt;

  ClientLoginResult result;
  result.auth_token = reply.substr(token_begin, line_feed - token_begin);
  const std::u16string rest = platform::AnsiToWide(reply.substr(line_feed));
  result.user_name = RemoveUserMarkers(TrimLineFeeds(rest));

  if (!platform::FitsBuffer(platform::AnsiToWide(result.auth_token), REELPOST_MAX_AUTH_TOKEN) ||
      !platform::FitsBuffer(result.user_name, REELPOST_MAX_USER_NAME)) {
    return std::nullopt;
  }
  return result;
}

std::string BuildUploadUrl(std::u16string_view user_name) {
  return (platform::UseHttps() ? "https://" : "http://") + platform::UploadHost() +
         "/feeds/users/" + platform::UserPathSegment(user_name) + "/uploads";
}

}  // namespace reelpost::account
