// One exchange with the API host: the catalogue and playlist requests all
// open their own session, connection and request, send once, read the whole
// reply and close again. Plain HTTP, or HTTPS with REELPOST_USE_HTTPS=1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/operation_cancel.h"
#include "platform/result_codes.h"
#include "platform/xml_document.h"

namespace reelpost::catalog {

inline constexpr uint16_t kApiPort = 80;
inline constexpr uint16_t kApiTlsPort = 443;
// Every account exchange ends within this, however slowly a peer trickles.
inline constexpr std::chrono::milliseconds kApiExchangeTimeLimit{120'000};
// The largest replies kept: a category document is about 6 KB and a feed
// page about 60 KB, so these leave room without letting a peer fill memory.
inline constexpr std::size_t kMaxDocumentReplyBytes = 16u << 20;  // categories, playlist feed
inline constexpr std::size_t kMaxEntryReplyBytes = 1u << 20;      // playlist creation, member
// The playlist requests present this agent whatever source name the host set.
inline constexpr char kPlaylistAgent[] = "Clipwright";

struct ApiRequest {
  std::string agent;
  std::string verb;
  std::string object;        // path and query, already encoded
  std::string_view headers;  // added header block; empty for none
  std::string_view body;
  std::optional<std::chrono::milliseconds> connect_timeout;
  uintptr_t request_context = 0;
  std::size_t max_reply_bytes = kMaxEntryReplyBytes;
  platform::OperationCancel* cancel = nullptr;  // ends the exchange as cancelled
};

struct ApiReply {
  // False when the request could not be opened or sending failed; then
  // only `transport` is set.
  bool sent = false;
  // Why sending, or reading the reply, failed; a cut reply is not whole.
  platform::Status transport;
  std::string dialled;  // where its connection went (DialledAddress)
  std::optional<int32_t> status;
  std::string body;  // every byte read, up to the first failed or empty read
  // The reply went past the request's max_reply_bytes; `body` is then empty.
  bool too_long = false;
  // When the exchange's time runs out: its reply is read, and parsed, before.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

ApiReply ExchangeWithApiHost(const ApiRequest& request);

enum class ParsedReply { kDocument, kNotADocument, kTooLate };

// Parses `text`, the reply's body or a part of it, as long as the exchange
// has time: the parse counts within its deadline, so none starts after it.
ParsedReply ParseReply(const ApiReply& reply, std::string_view text,
                       platform::XmlDocument& document);

// A reply that came whole, but too late to be read: the exchange timed out.
platform::Failure LateReplyFailure(const ApiReply& reply);

// Why an exchange failed, as far as the transport and the status tell: a
// request that was not sent, or a reply cut short, is a transport failure, a 4xx or 5xx status a
// refusal; one too long to keep is not understood; a 2xx or 3xx reply gives
// `otherwise`.
platform::Failure FailureOfReply(const ApiReply& reply, platform::FailureKind otherwise);

}  // namespace reelpost::catalog
