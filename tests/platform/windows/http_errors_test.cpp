#include "platform/windows/http_errors.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/result_codes.h"

namespace reelpost::platform::windows {
namespace {

// What Wine lets out of WinInet becomes what the Linux backend gives for
// the same fault.
TEST(HttpErrorsTest, WinsockAndTlsNumbersBecomeTheSharedResults) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {10054, kErrorInternetConnectionReset},
      {10053, kErrorInternetConnectionAborted},
      {10060, kErrorInternetTimeout},
      {12057, kErrorInternetInvalidCa},
      {12045, kErrorInternetInvalidCa},
      {12038, kErrorInternetSecCertCnInvalid},
      {12037, kErrorInternetSecCertDateInvalid},
      {12055, kErrorInternetSecurityChannelError},
      {12029, kErrorInternetCannotConnect},
      {12007, kErrorInternetNameNotResolved},
      {12002, kErrorInternetTimeout},
      {0, kErrorInternetInternalError},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(Win32ErrorFromWinInet(from), to) << from;
}

}  // namespace
}  // namespace reelpost::platform::windows
