#include "catalog/api_exchange.h"

#include <array>
#include <cstddef>
#include <span>

#include "platform/http_client.h"
#include "platform/settings.h"
#include "platform/time_limits.h"

namespace reelpost::catalog {
namespace {

constexpr std::size_t kReadPieceBytes = 4096;

// Reads to the end of the reply. A failed read is the reply's failure (a cut
// reply is not a whole one); past `limit` the body is emptied.
void ReadWholeBody(platform::HttpRequest& request, std::size_t limit, ApiReply& reply) {
  std::array<std::byte, kReadPieceBytes> piece{};
  for (;;) {
    std::size_t bytes_read = 0;
    reply.transport = request.Read(piece, bytes_read);
    if (!reply.transport.ok() || bytes_read == 0) return;
    if (bytes_read > limit - reply.body.size()) {
      std::string().swap(reply.body);
      reply.too_long = true;
      return;
    }
    reply.body.append(reinterpret_cast<const char*>(piece.data()), bytes_read);
  }
}

}  // namespace

ApiReply ExchangeWithApiHost(const ApiRequest& request) {
  // Declared in this order so they close as request, connection, session.
  platform::InternetSession session(request.agent);
  const auto registration = platform::RegisterExchange(request.cancel, session.closer());
  if (registration.cancelled()) {
    ApiReply cancelled;
    cancelled.transport = platform::Status(platform::kErrorInternetOperationCancelled);
    return cancelled;
  }
  if (request.connect_timeout) session.SetConnectTimeout(*request.connect_timeout);
  // Reads may ride a cached connection; a playlist or a member must never
  // be created twice, so changes keep to a connection of their own.
  session.SetSharedConnections(request.verb == "GET");
  const bool secure = platform::UseHttps();
  platform::HttpConnection connection(session, platform::ApiHost(),
                                      secure ? kApiTlsPort : kApiPort);
  platform::HttpRequest http_request(connection, request.verb, request.object, secure,
                                     request.request_context);
  ApiReply reply;
  // The request's own limit runs from the same moment, and scales alike.
  reply.deadline =
      std::chrono::steady_clock::now() + platform::ScaledTimeLimit(kApiExchangeTimeLimit);
  http_request.SetTimeLimit(kApiExchangeTimeLimit);
  if (!request.headers.empty()) {
    reply.transport = http_request.AddHeaders(request.headers);
    if (!reply.transport.ok()) return reply;
  }
  reply.transport = http_request.Send(request.body);
  reply.dialled = http_request.DialledAddress();
  if (!reply.transport.ok()) return reply;
  reply.sent = true;
  reply.status = http_request.StatusCode();
  ReadWholeBody(http_request, request.max_reply_bytes, reply);
  return reply;
}

ParsedReply ParseReply(const ApiReply& reply, std::string_view text,
                       platform::XmlDocument& document) {
  if (std::chrono::steady_clock::now() >= reply.deadline) return ParsedReply::kTooLate;
  return document.LoadXmlBytes(text) ? ParsedReply::kDocument : ParsedReply::kNotADocument;
}

platform::Failure LateReplyFailure(const ApiReply& reply) {
  platform::Failure failure =
      platform::TransportFailure(platform::Status(platform::kErrorInternetTimeout));
  failure.http_status = reply.status.value_or(-1);
  return failure;
}

platform::Failure FailureOfReply(const ApiReply& reply, platform::FailureKind otherwise) {
  if (!reply.sent) return platform::TransportFailure(reply.transport, reply.dialled);
  const int32_t status = reply.status.value_or(-1);
  if (!reply.transport.ok()) {
    platform::Failure failure = platform::TransportFailure(reply.transport);
    failure.http_status = status;
    return failure;
  }
  if (reply.too_long) return platform::FailureOfKind(platform::FailureKind::kReplyNotUnderstood, status);
  if (status >= 400) return platform::FailureOfKind(platform::FailureKind::kServiceRefused, status);
  return platform::FailureOfKind(otherwise, status);
}

}  // namespace reelpost::catalog
