/*
 * Turns a Windows error number into its symbolic name by a linear search of a constant table, with
 * a fixed text for numbers that have no row.
 */
#include "platform/result_codes.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace reelpost::platform {
namespace {

// Each Win32Error enumerator has a row here. The compiler doesn't check that, so one added to the
// enum without a row would be reported as "unknown error".
constexpr std::pair<Win32Error, std::string_view> kNames[] = {
    {kErrorSuccess, "ERROR_SUCCESS"},
    {kErrorFileNotFound, "ERROR_FILE_NOT_FOUND"},
    {kErrorPathNotFound, "ERROR_PATH_NOT_FOUND"},
    {kErrorTooManyOpenFiles, "ERROR_TOO_MANY_OPEN_FILES"},
    {kErrorAccessDenied, "ERROR_ACCESS_DENIED"},
    {kErrorInvalidHandle, "ERROR_INVALID_HANDLE"},
    {kErrorNotEnoughMemory, "ERROR_NOT_ENOUGH_MEMORY"},
    {kErrorInvalidData, "ERROR_INVALID_DATA"},
    {kErrorReadFault, "ERROR_READ_FAULT"},
    {kErrorInvalidParameter, "ERROR_INVALID_PARAMETER"},
    {kErrorInvalidName, "ERROR_INVALID_NAME"},
    {kErrorFileInvalid, "ERROR_FILE_INVALID"},
    {kErrorBadConfiguration, "ERROR_BAD_CONFIGURATION"},
    {kErrorInternetTimeout, "ERROR_INTERNET_TIMEOUT"},
    {kErrorInternetInternalError, "ERROR_INTERNET_INTERNAL_ERROR"},
    {kErrorInternetInvalidUrl, "ERROR_INTERNET_INVALID_URL"},
    {kErrorInternetNameNotResolved, "ERROR_INTERNET_NAME_NOT_RESOLVED"},
    {kErrorInternetOperationCancelled, "ERROR_INTERNET_OPERATION_CANCELLED"},
    {kErrorInternetIncorrectHandleState, "ERROR_INTERNET_INCORRECT_HANDLE_STATE"},
    {kErrorInternetCannotConnect, "ERROR_INTERNET_CANNOT_CONNECT"},
    {kErrorInternetConnectionAborted, "ERROR_INTERNET_CONNECTION_ABORTED"},
    {kErrorInternetConnectionReset, "ERROR_INTERNET_CONNECTION_RESET"},
    {kErrorHttpInvalidServerResponse, "ERROR_HTTP_INVALID_SERVER_RESPONSE"},
    {kErrorHttpInvalidHeader, "ERROR_HTTP_INVALID_HEADER"},
    {kErrorInternetSecCertDateInvalid, "ERROR_INTERNET_SEC_CERT_DATE_INVALID"},
    {kErrorInternetSecCertCnInvalid, "ERROR_INTERNET_SEC_CERT_CN_INVALID"},
    {kErrorInternetInvalidCa, "ERROR_INTERNET_INVALID_CA"},
    {kErrorInternetSecurityChannelError, "ERROR_INTERNET_SECURITY_CHANNEL_ERROR"},
};

template <typename Key, typename Value, std::size_t N>
constexpr Value Lookup(const std::pair<Key, Value> (&table)[N], Key key, Value fallback) {
  const auto found = std::ranges::find(table, key, &std::pair<Key, Value>::first);
  return found == std::end(table) ? fallback : found->second;
}

}  // namespace

// Expects the plain number, not an HRESULT: 5 gives ERROR_ACCESS_DENIED, but 0x80070005 matches no
// row until Win32ErrorOfHresult has reduced it to 5.
std::string_view Win32ErrorName(uint32_t error) {
  // Both conversions are needed for Lookup to deduce its types: the key must be a Win32Error and
  // the fallback a string_view, like the table's pairs.
  return Lookup(kNames, static_cast<Win32Error>(error), std::string_view("unknown error"));
}

}  // namespace reelpost::platform
