#include "catalog/api_exchange.h"

#include <array>
#include <cstddef>
#include <span>

#include "platform/http_client.h"
#include "platform/settings.h"

namespace reelpost::catalog {
namespace {

constexpr std::size_t kReadPieceBytes = 4096;

// False, with `body` emptied, once the reply grows past `limit`.
bool ReadWholeBody(platform::HttpRequest& request, std::size_t limit, std::string& body) {
  std::array<std::byte, kReadPieceBytes> piece{};
  for (;;) {
    std::size_t bytes_read = 0;
    if (!request.Read(piece, bytes_read).ok() || bytes_read == 0) return true;
    if (bytes_read > limit - body.size()) {
      std::string().swap(body);
      return false;
    }
    body.append(reinterpret_cast<const char*>(piece.data()), bytes_read);
  }
}

}  // namespace

ApiReply ExchangeWithApiHost(const ApiRequest& request) {
  // Declared in this order so they close as request, connection, session.
  platform::InternetSession session(request.agent);
  if (request.connect_timeout) session.SetConnectTimeout(*request.connect_timeout);
  const bool secure = platform::UseHttps();
  platform::HttpConnection connection(session, platform::ApiHost(),
                                      secure ? kApiTlsPort : kApiPort);
  platform::HttpRequest http_request(connection, request.verb, request.object, secure,
                                     request.request_context);
  http_request.SetTimeLimit(kApiExchangeTimeLimit);

  ApiReply reply;
  if (!request.headers.empty()) {
    reply.transport = http_request.AddHeaders(request.headers);
    if (!reply.transport.ok()) return reply;
  }
  reply.transport = http_request.Send(request.body);
  if (!reply.transport.ok()) return reply;
  reply.sent = true;
  reply.status = http_request.StatusCode();
  reply.too_long = !ReadWholeBody(http_request, request.max_reply_bytes, reply.body);
  return reply;
}

platform::Failure FailureOfReply(const ApiReply& reply, platform::FailureKind otherwise) {
  if (!reply.sent) return platform::TransportFailure(reply.transport);
  const int32_t status = reply.status.value_or(-1);
  if (reply.too_long) return platform::FailureOfKind(platform::FailureKind::kReplyNotUnderstood, status);
  if (status >= 400) return platform::FailureOfKind(platform::FailureKind::kServiceRefused, status);
  return platform::FailureOfKind(otherwise, status);
}

}  // namespace reelpost::catalog
