// The one mapping of libcurl's CURLcode and of errno onto Windows errors.
#pragma once

#include <cstdint>

#include "platform/result_codes.h"

namespace reelpost::platform {

uint32_t Win32ErrorFromCurlCode(int curl_code);

// What a failed transfer had seen of its reply.
struct ReplySeen {
  bool connected = false;      // a connection to the server was set up
  bool head_begun = false;     // a line of the reply head arrived
  bool head_complete = false;  // the whole reply head arrived
};
// A failed transfer's code, read with what it had seen: libcurl gives some
// replies it cannot take the codes of local faults (a reply without a
// status line the code of an unsupported protocol, a header line past its
// buffer that of a failed allocation), which they are only before the reply
// began.
uint32_t Win32ErrorOfFailedTransfer(int curl_code, ReplySeen seen);
uint32_t Win32ErrorFromErrno(int errno_value);
// A failed peer verification, by OpenSSL's verify result (X509_V_*) as
// libcurl reports it.
uint32_t Win32ErrorFromCertificateVerdict(long verify_result);

}  // namespace reelpost::platform
