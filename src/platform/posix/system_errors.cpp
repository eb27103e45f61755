#include "platform/posix/system_errors.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

namespace reelpost::platform {
namespace {

// What a host written for the Windows HTTP client would have seen for the
// same fault. libcurl cannot tell a reset from an abort: a failed send is
// reported as an abort, a failed receive as a reset; callers that know the
// socket's errno refine it with Win32ErrorFromErrno.
constexpr std::pair<int, Win32Error> kCurlTable[] = {
    {CURLE_OK, kErrorSuccess},
    {CURLE_UNSUPPORTED_PROTOCOL, kErrorInternetInvalidUrl},
    {CURLE_URL_MALFORMAT, kErrorInternetInvalidUrl},
    {CURLE_COULDNT_RESOLVE_PROXY, kErrorInternetNameNotResolved},
    {CURLE_COULDNT_RESOLVE_HOST, kErrorInternetNameNotResolved},
    {CURLE_COULDNT_CONNECT, kErrorInternetCannotConnect},
    {CURLE_WEIRD_SERVER_REPLY, kErrorHttpInvalidServerResponse},
    {CURLE_HTTP2, kErrorHttpInvalidServerResponse},
    {CURLE_HTTP2_STREAM, kErrorHttpInvalidServerResponse},
    {CURLE_BAD_CONTENT_ENCODING, kErrorHttpInvalidServerResponse},
    {CURLE_GOT_NOTHING, kErrorHttpInvalidServerResponse},
    {CURLE_PARTIAL_FILE, kErrorInternetConnectionAborted},
    {CURLE_SEND_ERROR, kErrorInternetConnectionAborted},
    {CURLE_RECV_ERROR, kErrorInternetConnectionReset},
    {CURLE_OUT_OF_MEMORY, kErrorNotEnoughMemory},
    {CURLE_OPERATION_TIMEDOUT, kErrorInternetTimeout},
    {CURLE_ABORTED_BY_CALLBACK, kErrorInternetOperationCancelled},
    {CURLE_BAD_FUNCTION_ARGUMENT, kErrorInvalidParameter},
    {CURLE_SSL_CONNECT_ERROR, kErrorInternetSecurityChannelError},
    {CURLE_PEER_FAILED_VERIFICATION, kErrorInternetSecurityChannelError},
    {CURLE_SSL_ENGINE_NOTFOUND, kErrorInternetSecurityChannelError},
    {CURLE_SSL_ENGINE_SETFAILED, kErrorInternetSecurityChannelError},
    {CURLE_SSL_CERTPROBLEM, kErrorInternetSecurityChannelError},
    {CURLE_SSL_CIPHER, kErrorInternetSecurityChannelError},
    {CURLE_USE_SSL_FAILED, kErrorInternetSecurityChannelError},
    {CURLE_SSL_ENGINE_INITFAILED, kErrorInternetSecurityChannelError},
    {CURLE_SSL_CACERT_BADFILE, kErrorInternetSecurityChannelError},
    {CURLE_SSL_SHUTDOWN_FAILED, kErrorInternetSecurityChannelError},
    {CURLE_SSL_CRL_BADFILE, kErrorInternetSecurityChannelError},
    {CURLE_SSL_ISSUER_ERROR, kErrorInternetSecurityChannelError},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, kErrorInternetSecurityChannelError},
    {CURLE_SSL_INVALIDCERTSTATUS, kErrorInternetSecurityChannelError},
    {CURLE_SSL_CLIENTCERT, kErrorInternetSecurityChannelError},
    {CURLE_PROXY, kErrorInternetCannotConnect},
};

// File and socket errno values; anything else counts as an internal error.
constexpr std::pair<int, Win32Error> kErrnoTable[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ENAMETOOLONG, kErrorPathNotFound},
    {ELOOP, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {ETXTBSY, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EIO, kErrorReadFault},
    {EINVAL, kErrorInvalidParameter},
    {ECONNRESET, kErrorInternetConnectionReset},
    {EPIPE, kErrorInternetConnectionAborted},
    {ECONNABORTED, kErrorInternetConnectionAborted},
    {ECONNREFUSED, kErrorInternetCannotConnect},
    {ENETUNREACH, kErrorInternetCannotConnect},
    {EHOSTUNREACH, kErrorInternetCannotConnect},
    {ETIMEDOUT, kErrorInternetTimeout},
    {ECANCELED, kErrorInternetOperationCancelled},
};

// OpenSSL's verdicts on a chain, grouped as the Windows platform groups them.
// libcurl checks the host name after the handshake, when the chain has been
// accepted but its verdict is still its own placeholder, X509_V_ERR_UNSPECIFIED.
constexpr std::pair<long, Win32Error> kCertificateVerdictTable[] = {
    {X509_V_OK, kErrorInternetSecCertCnInvalid},
    {X509_V_ERR_UNSPECIFIED, kErrorInternetSecCertCnInvalid},
    {X509_V_ERR_HOSTNAME_MISMATCH, kErrorInternetSecCertCnInvalid},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, kErrorInternetSecCertCnInvalid},
    {X509_V_ERR_CERT_HAS_EXPIRED, kErrorInternetSecCertDateInvalid},
    {X509_V_ERR_CERT_NOT_YET_VALID, kErrorInternetSecCertDateInvalid},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, kErrorInternetInvalidCa},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, kErrorInternetInvalidCa},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, kErrorInternetInvalidCa},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, kErrorInternetInvalidCa},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, kErrorInternetInvalidCa},
    {X509_V_ERR_CERT_UNTRUSTED, kErrorInternetInvalidCa},
    {X509_V_ERR_CERT_REJECTED, kErrorInternetInvalidCa},
    {X509_V_ERR_INVALID_CA, kErrorInternetInvalidCa},
};

// Key is deduced from both the table and the argument, so the two must have exactly the same type:
// long for certificate verdicts, int for the other two tables. The tables are arrays of pairs
// rather than switches, so two constants that share a number on some platform would still compile,
// and the row listed first would win.
template <typename Key, typename Value, std::size_t N>
constexpr Value Lookup(const std::pair<Key, Value> (&table)[N], Key key, Value fallback) {
  // Compares only the first member of each row; the scan is linear, so the rows need no sorting.
  const auto found = std::ranges::find(table, key, &std::pair<Key, Value>::first);
  return found == std::end(table) ? fallback : found->second;
}

}  // namespace

// Call this only after verification has failed: X509_V_OK, which is 0, comes back as 12038 (wrong
// host name), not as success. An expired certificate gives 12037, and a verdict without a row
// gives 12157.
uint32_t Win32ErrorFromCertificateVerdict(long verify_result) {
  return Lookup(kCertificateVerdictTable, verify_result, kErrorInternetSecurityChannelError);
}

// A failed peer verification gives the general 12157 here; the verdict function above tells an
// expired certificate from an unknown authority. CURLE_COULDNT_CONNECT gives 12029, and a code
// without a row gives 12004.
uint32_t Win32ErrorFromCurlCode(int curl_code) {
  return Lookup(kCurlTable, curl_code, kErrorInternetInternalError);
}

uint32_t Win32ErrorOfFailedTransfer(int curl_code, ReplySeen seen) {
  // Only a reply can be in an unknown protocol once the connection is up.
  if (curl_code == CURLE_UNSUPPORTED_PROTOCOL && seen.connected) {
    return kErrorHttpInvalidServerResponse;
  }
  // The head's lines are all libcurl buffers while a head is coming in.
  if (curl_code == CURLE_OUT_OF_MEMORY && seen.head_begun && !seen.head_complete) {
    return kErrorHttpInvalidServerResponse;
  }
  return Win32ErrorFromCurlCode(curl_code);
}

// Takes the value as an argument and doesn't read errno, so the caller must save it before another
// call can overwrite it. ECONNREFUSED gives 12029; ENOSPC has no row and gives 12004.
uint32_t Win32ErrorFromErrno(int errno_value) {
  return Lookup(kErrnoTable, errno_value, kErrorInternetInternalError);
}

}  // namespace reelpost::platform
