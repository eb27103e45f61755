// Names in words for the result codes the library gives: its own, and every
// Windows error number its platforms report (HRESULT_FROM_WIN32), for error
// lines such as "upload failed: 0x80072EFD (cannot connect)".
#ifndef REELPOST_CLI_RESULT_NAMES_H
#define REELPOST_CLI_RESULT_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace reelpost::cli {

// "unknown" for a code outside the table.
std::string_view ResultName(int32_t result);
// "0x80072EFD"
std::string ResultHex(int32_t result);
// "0x80072EFD (cannot connect)"
std::string DescribeResult(int32_t result);
// The failures that mean the video file itself could not be read.
bool IsFileResult(int32_t result);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_RESULT_NAMES_H
