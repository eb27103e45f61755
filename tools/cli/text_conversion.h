// UTF-8 (the terminal, arguments, files) to the UTF-16 the library speaks,
// and back. Malformed input becomes U+FFFD rather than being dropped, so a
// bad byte in a title shows up instead of silently shortening it.
#ifndef REELPOST_CLI_TEXT_CONVERSION_H
#define REELPOST_CLI_TEXT_CONVERSION_H

#include <reelpost/reelpost.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace reelpost::cli {

using WideString = std::basic_string<ReelpostChar>;

WideString ToWide(std::string_view utf8);
std::string ToUtf8(std::basic_string_view<ReelpostChar> utf16);
// For the library's zero-terminated output buffers.
std::string ToUtf8(const ReelpostChar* zero_terminated);

// Text from outside (the service's replies, file names) made safe to show on
// a terminal: control characters, which could move the cursor or rewrite
// the screen, become '?'.
std::string Printable(std::string_view utf8);

// File names as UTF-8. A plain std::string would pass through the ANSI code
// page on Windows and lose every character outside it.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_TEXT_CONVERSION_H
