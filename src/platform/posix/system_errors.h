// The one mapping of libcurl's CURLcode and of errno onto Windows errors.
#pragma once

#include <cstdint>

#include "platform/result_codes.h"

namespace reelpost::platform {

uint32_t Win32ErrorFromCurlCode(int curl_code);
uint32_t Win32ErrorFromErrno(int errno_value);
// A failed peer verification, by OpenSSL's verify result (X509_V_*) as
// libcurl reports it.
uint32_t Win32ErrorFromCertificateVerdict(long verify_result);

}  // namespace reelpost::platform
