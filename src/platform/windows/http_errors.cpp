#include "platform/windows/http_errors.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/result_codes.h"

namespace reelpost::platform::windows {
namespace {

constexpr std::pair<uint32_t, Win32Error> kTable[] = {
    // Winsock numbers, which Wine's WinInet lets out of a failed send or
    // receive.
    {WSAECONNABORTED, kErrorInternetConnectionAborted},
    {WSAESHUTDOWN, kErrorInternetConnectionAborted},
    {WSAENOTCONN, kErrorInternetConnectionAborted},
    {WSAECONNRESET, kErrorInternetConnectionReset},
    {WSAETIMEDOUT, kErrorInternetTimeout},
    {WSAECONNREFUSED, kErrorInternetCannotConnect},
    {WSAENETUNREACH, kErrorInternetCannotConnect},
    {WSAEHOSTUNREACH, kErrorInternetCannotConnect},
    // TLS: an unknown authority (an incomplete chain is one), the name, the
    // dates; any other TLS failure is a channel error.
    {ERROR_INTERNET_INVALID_CA, kErrorInternetInvalidCa},
    {ERROR_INTERNET_SEC_CERT_REV_FAILED, kErrorInternetInvalidCa},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, kErrorInternetSecCertCnInvalid},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, kErrorInternetSecCertDateInvalid},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, kErrorInternetSecurityChannelError},
    {ERROR_INTERNET_SEC_CERT_ERRORS, kErrorInternetSecurityChannelError},
    {ERROR_INTERNET_SEC_CERT_NO_REV, kErrorInternetSecurityChannelError},
    {ERROR_INTERNET_SEC_INVALID_CERT, kErrorInternetSecurityChannelError},
    {ERROR_INTERNET_SEC_CERT_REVOKED, kErrorInternetSecurityChannelError},
    {ERROR_INTERNET_FAILED_DUETOSECURITYCHECK, kErrorInternetSecurityChannelError},
    {ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR, kErrorInternetSecurityChannelError},
    {ERROR_INTERNET_MIXED_SECURITY, kErrorInternetSecurityChannelError},
    // A failure that set no error must still fail.
    {ERROR_SUCCESS, kErrorInternetInternalError},
};

}  // namespace

uint32_t Win32ErrorFromWinInet(uint32_t error) {
  const auto found = std::ranges::find(kTable, error, &std::pair<uint32_t, Win32Error>::first);
  return found == std::end(kTable) ? error : found->second;
}

}  // namespace reelpost::platform::windows
