#include "platform/posix/system_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace reelpost::platform {
namespace {

// libcurl's numbers are part of its stable interface; the names are given
// beside them because only the platform layer includes curl.h.
TEST(Win32ErrorFromCurlCode, MapsTransferFailuresOntoInternetErrors) {
  const struct {
    int curl_code;
    uint32_t error;
  } cases[] = {
      {0, kErrorSuccess},                      // CURLE_OK
      {1, kErrorInternetInvalidUrl},           // CURLE_UNSUPPORTED_PROTOCOL
      {3, kErrorInternetInvalidUrl},           // CURLE_URL_MALFORMAT
      {5, kErrorInternetNameNotResolved},      // CURLE_COULDNT_RESOLVE_PROXY
      {6, kErrorInternetNameNotResolved},      // CURLE_COULDNT_RESOLVE_HOST
      {7, kErrorInternetCannotConnect},        // CURLE_COULDNT_CONNECT
      {8, kErrorHttpInvalidServerResponse},    // CURLE_WEIRD_SERVER_REPLY
      {18, kErrorInternetConnectionAborted},   // CURLE_PARTIAL_FILE
      {27, kErrorNotEnoughMemory},             // CURLE_OUT_OF_MEMORY
      {28, kErrorInternetTimeout},             // CURLE_OPERATION_TIMEDOUT
      {35, kErrorInternetSecurityChannelError},       // CURLE_SSL_CONNECT_ERROR
      {42, kErrorInternetOperationCancelled},  // CURLE_ABORTED_BY_CALLBACK
      {52, kErrorHttpInvalidServerResponse},   // CURLE_GOT_NOTHING
      {55, kErrorInternetConnectionAborted},   // CURLE_SEND_ERROR
      {56, kErrorInternetConnectionReset},     // CURLE_RECV_ERROR
      {60, kErrorInternetSecurityChannelError},       // CURLE_PEER_FAILED_VERIFICATION
      {77, kErrorInternetSecurityChannelError},       // CURLE_SSL_CACERT_BADFILE
      {83, kErrorInternetSecurityChannelError},       // CURLE_SSL_ISSUER_ERROR
      {2, kErrorInternetInternalError},        // CURLE_FAILED_INIT
      {26, kErrorInternetInternalError},       // CURLE_READ_ERROR
      {-1, kErrorInternetInternalError},
      {100000, kErrorInternetInternalError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Win32ErrorFromCurlCode(c.curl_code), c.error) << "CURLcode " << c.curl_code;
  }
}

TEST(Win32ErrorFromErrno, MapsFileAndSocketErrors) {
  const struct {
    int errno_value;
    uint32_t error;
  } cases[] = {
      {0, kErrorSuccess},
      {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound},
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EISDIR, kErrorAccessDenied},
      {ENOMEM, kErrorNotEnoughMemory},
      {EMFILE, kErrorTooManyOpenFiles},
      {EIO, kErrorReadFault},
      {ECONNRESET, kErrorInternetConnectionReset},
      {EPIPE, kErrorInternetConnectionAborted},
      {ECONNREFUSED, kErrorInternetCannotConnect},
      {ETIMEDOUT, kErrorInternetTimeout},
      {EDOM, kErrorInternetInternalError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Win32ErrorFromErrno(c.errno_value), c.error) << "errno " << c.errno_value;
  }
}

// libcurl's codes for replies it cannot take are those of local faults;
// what the transfer had seen tells them apart.
TEST(Win32ErrorOfFailedTransfer, ReadsTheCodeByWhatTheReplyHadShown) {
  const ReplySeen before_connecting{};
  const ReplySeen connected{.connected = true};
  const ReplySeen in_the_head{.connected = true, .head_begun = true};
  const ReplySeen after_the_head{.connected = true, .head_begun = true, .head_complete = true};
  const struct {
    int curl_code;
    ReplySeen seen;
    uint32_t error;
  } cases[] = {
      {1, before_connecting, kErrorInternetInvalidUrl},  // CURLE_UNSUPPORTED_PROTOCOL
      {1, connected, kErrorHttpInvalidServerResponse},   // a reply with no status line
      {27, before_connecting, kErrorNotEnoughMemory},    // CURLE_OUT_OF_MEMORY
      {27, connected, kErrorNotEnoughMemory},
      {27, in_the_head, kErrorHttpInvalidServerResponse},  // a header line past libcurl's buffer
      {27, after_the_head, kErrorNotEnoughMemory},
      {56, in_the_head, kErrorInternetConnectionReset},   // CURLE_RECV_ERROR: a cut head
      {8, in_the_head, kErrorHttpInvalidServerResponse},  // CURLE_WEIRD_SERVER_REPLY
      {28, in_the_head, kErrorInternetTimeout},           // CURLE_OPERATION_TIMEDOUT
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Win32ErrorOfFailedTransfer(c.curl_code, c.seen), c.error)
        << "CURLcode " << c.curl_code << ", connected " << c.seen.connected << ", head begun "
        << c.seen.head_begun << ", complete " << c.seen.head_complete;
  }
}

// OpenSSL's verify results (X509_V_*), as libcurl reports them after a failed
// peer verification.
TEST(Win32ErrorFromCertificateVerdict, GroupsVerdictsAsTheWindowsPlatformDoes) {
  const std::pair<long, Win32Error> cases[] = {
      {1, kErrorInternetSecCertCnInvalid},   // host name, checked after the chain
      {62, kErrorInternetSecCertCnInvalid},  // HOSTNAME_MISMATCH
      {10, kErrorInternetSecCertDateInvalid},  // CERT_HAS_EXPIRED
      {9, kErrorInternetSecCertDateInvalid},   // CERT_NOT_YET_VALID
      {20, kErrorInternetInvalidCa},           // UNABLE_TO_GET_ISSUER_CERT_LOCALLY
      {18, kErrorInternetInvalidCa},           // DEPTH_ZERO_SELF_SIGNED_CERT
      {19, kErrorInternetInvalidCa},           // SELF_SIGNED_CERT_IN_CHAIN
      {7, kErrorInternetSecurityChannelError},  // CERT_SIGNATURE_FAILURE
  };
  for (const auto& [verdict, error] : cases) {
    EXPECT_EQ(Win32ErrorFromCertificateVerdict(verdict), error) << "verdict " << verdict;
  }
}

}  // namespace
}  // namespace reelpost::platform
