// Result codes of the platform layer. Every failure is a Windows error
// number (what a host written for Windows would see for the same fault);
// callers that report upload results convert it with HresultFromWin32.
#pragma once

#include <cstdint>
#include <string_view>

namespace reelpost::platform {

// Windows error numbers used by this library.
enum Win32Error : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorReadFault = 30,
  kErrorHandleEof = 38,  // reached the end of the file: an empty file to upload
  kErrorInvalidParameter = 87,
  kErrorInvalidName = 123,
  kErrorFileInvalid = 1006,  // the file changed while it was being read
  kErrorBadConfiguration = 1610,
  kErrorInternetTimeout = 12002,
  kErrorInternetInternalError = 12004,
  kErrorInternetInvalidUrl = 12005,
  kErrorInternetNameNotResolved = 12007,
  kErrorInternetOperationCancelled = 12017,
  kErrorInternetIncorrectHandleState = 12019,
  kErrorInternetCannotConnect = 12029,
  kErrorInternetConnectionAborted = 12030,
  kErrorInternetConnectionReset = 12031,
  kErrorHttpInvalidServerResponse = 12152,
  kErrorHttpInvalidHeader = 12153,
  // TLS, as the Windows platform reports it; both backends give these.
  kErrorInternetSecCertDateInvalid = 12037,  // expired or not yet valid
  kErrorInternetSecCertCnInvalid = 12038,    // the certificate names another host
  kErrorInternetInvalidCa = 12045,           // unknown or untrusted authority
  kErrorInternetSecurityChannelError = 12157,  // any other TLS failure
};

// Outcome of one platform call: 0 or a Windows error number.
class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr explicit Status(uint32_t win32_error) : error_(win32_error) {}
  static constexpr Status Ok() { return Status(); }

  constexpr bool ok() const { return error_ == kErrorSuccess; }
  constexpr uint32_t win32_error() const { return error_; }
  constexpr bool operator==(const Status&) const = default;

 private:
  uint32_t error_ = kErrorSuccess;
};

// The Windows rule: a positive value v becomes 0x80070000 | (v & 0xFFFF);
// zero and negative values pass unchanged.
constexpr int32_t HresultFromWin32(uint32_t error) {
  const auto as_signed = static_cast<int32_t>(error);
  if (as_signed <= 0) return as_signed;
  return static_cast<int32_t>((error & 0x0000FFFFu) | 0x80070000u);
}
constexpr int32_t HresultFromStatus(Status status) {
  return HresultFromWin32(status.win32_error());
}
// The Windows error inside an HRESULT of the Win32 facility; other
// HRESULTs come back whole.
constexpr uint32_t Win32ErrorOfHresult(int32_t hresult) {
  const auto bits = static_cast<uint32_t>(hresult);
  return (bits & 0xFFFF0000u) == 0x80070000u ? (bits & 0xFFFFu) : bits;
}

// Short English name of a Windows error number, for diagnostics in tests.
std::string_view Win32ErrorName(uint32_t error);

}  // namespace reelpost::platform
