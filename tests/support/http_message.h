// HTTP/1.1 framing for the loopback server: the request head it parses and
// the reply it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback_server.h"

namespace reelpost::testing::detail {

// Fills method, target and headers of `request` from its raw head; false when
// the head is not a well-formed HTTP/1.x request head.
bool ParseRequestHead(RecordedRequest& request);

// The announced body length: 0 without Content-Length, nullopt when the
// header is malformed or repeated with different values.
std::optional<uint64_t> ContentLength(const RecordedRequest& request);

// Whether the client wants the connection kept after this exchange.
bool WantsKeepAlive(const RecordedRequest& request);

// Whether the reply says "Connection: close".
bool ClosesConnection(const Reply& reply);

std::string ReasonPhrase(int status);

// The reply on the wire. Content-Length is added unless the reply sets its
// own (a test may announce a wrong length on purpose); "Connection: close" is
// added when `closing` and the reply does not say it.
std::string SerializeReply(const Reply& reply, bool closing);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace reelpost::testing::detail
