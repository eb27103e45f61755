// UTF-8 (the terminal, arguments, files) to the UTF-16 the library speaks,
// and back. Malformed input becomes U+FFFD rather than being dropped, so a
// bad byte in a title shows up instead of silently shortening it.
#ifndef REELPOST_CLI_TEXT_CONVERSION_H
#define REELPOST_CLI_TEXT_CONVERSION_H

#include <reelpost/reelpost.h>

#include <filesystem>
#include <optional>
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

// The first control character that no XML document may hold, as the
// library refuses it in a video's or a playlist's texts: below U+0020 but
// tab, line feed and carriage return. None when there is none.
std::optional<char> FirstXmlForbiddenControl(std::string_view utf8);
// "U+0007".
std::string CodePointName(char32_t code_point);

// File names as UTF-8. A plain std::string would pass through the ANSI code
// page on Windows and lose every character outside it.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_TEXT_CONVERSION_H
