// Where one transfer goes: its absolute address split into what WinInet
// takes, and where REELPOST_CONNECT_TO sends the connection instead. Plain
// C++, so the rules can be checked against the Linux backend's on any
// system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result_codes.h"

namespace reelpost::platform::windows {

struct HttpTarget {
  bool secure = false;
  std::string host;          // as written; an IPv6 literal keeps its brackets
  uint16_t port = 0;         // the effective port
  std::string object;        // path and query as written, "/" when empty; no fragment
  std::string connect_host;  // where the connection goes, brackets removed
  uint16_t connect_port = 0;
  bool remapped = false;  // a CONNECT_TO entry applied

  // The Host header value: the original host, with the port unless default.
  std::string HostHeader() const;
};

// Splits an absolute http or https address; anything else, or anything
// that does not parse, fails with kErrorInternetInvalidUrl.
Status ParseHttpTarget(std::string_view url, HttpTarget& target);

// Sends the connection where the first entry "HOST:PORT:CONNECT_HOST:
// CONNECT_PORT" that names the target's host (case-insensitively) and port
// says; the request itself is unchanged.
void ApplyConnectTo(const std::vector<std::string>& entries, HttpTarget& target);

}  // namespace reelpost::platform::windows
