// Short names for the upload result codes the header defines, for error
// lines such as "upload failed: 0x80072EFD (cannot connect)".
#ifndef REELPOST_CLI_RESULT_NAMES_H
#define REELPOST_CLI_RESULT_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace reelpost::cli {

// Empty for a code the header does not name.
std::string_view ResultName(int32_t result);
// "0x80072EFD (cannot connect)", or just the hex code when unnamed.
std::string DescribeResult(int32_t result);
// The failures that mean the video file itself could not be read.
bool IsFileResult(int32_t result);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_RESULT_NAMES_H
