#include "result_names.h"

#include <reelpost/reelpost.h>

#include <array>
#include <cstdio>
#include <utility>

namespace reelpost::cli {
namespace {

constexpr std::pair<int32_t, std::string_view> kNames[] = {
    {E_UPLOAD_CANCELLED, "cancelled"},
    {REELPOST_E_UPLOAD_NOT_DESCRIBED, "upload not described"},
    {REELPOST_E_FILE_NOT_FOUND, "file not found"},
    {REELPOST_E_PATH_NOT_FOUND, "path not found"},
    {REELPOST_E_ACCESS_DENIED, "access denied"},
    {REELPOST_E_OUT_OF_MEMORY, "out of memory"},
    {REELPOST_E_TIMEOUT, "timed out"},
    {REELPOST_E_INVALID_URL, "invalid URL"},
    {REELPOST_E_NAME_NOT_RESOLVED, "name not resolved"},
    {REELPOST_E_OPERATION_CANCELLED, "operation cancelled"},
    {REELPOST_E_CANNOT_CONNECT, "cannot connect"},
    {REELPOST_E_CONNECTION_ABORTED, "connection aborted"},
    {REELPOST_E_CONNECTION_RESET, "connection reset"},
    {REELPOST_E_INVALID_HEADER, "invalid header"},
    {REELPOST_E_CERT_DATE_INVALID, "certificate expired or not yet valid"},
    {REELPOST_E_CERT_NAME_INVALID, "certificate is for another host"},
    {REELPOST_E_INVALID_CA, "certificate not trusted"},
    {REELPOST_E_SECURITY_CHANNEL_ERROR, "TLS failure"},
    {REELPOST_OK, "ok"},
};

}  // namespace

std::string_view ResultName(int32_t result) {
  for (const auto& [code, name] : kNames) {
    if (code == result) return name;
  }
  return {};
}

std::string DescribeResult(int32_t result) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(result));
  const std::string_view name = ResultName(result);
  return name.empty() ? std::string(hex) : std::string(hex) + " (" + std::string(name) + ")";
}

bool IsFileResult(int32_t result) {
  return result == REELPOST_E_FILE_NOT_FOUND || result == REELPOST_E_PATH_NOT_FOUND ||
         result == REELPOST_E_ACCESS_DENIED;
}

}  // namespace reelpost::cli
