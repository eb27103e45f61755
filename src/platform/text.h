// Text conversions and the small text helpers several subsystems share.
// Wide text is UTF-16 (char16_t); narrow text is bytes. The "ANSI code page"
// of this platform is UTF-8, so the Ansi conversions are the UTF-8 ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelpost::platform {

// Lossless for valid input; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Lossless for valid input; each invalid byte sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

inline std::string WideToAnsi(std::u16string_view text) { return Utf16ToUtf8(text); }
inline std::u16string AnsiToWide(std::string_view text) { return Utf8ToUtf16(text); }

// A zero-terminated wide text converted to UTF-8; null gives an empty text.
std::string WideToUtf8(const char16_t* text);

// A zero-terminated wide text as a view; null gives an empty view.
std::u16string_view WideView(const char16_t* text);
// A zero-terminated narrow text as a view; null gives an empty view.
std::string_view NarrowView(const char* text);

// Every "&", "<" and ">" replaced by "&amp;", "&lt;" and "&gt;"; nothing else
// changes. Null gives an empty text.
std::u16string EscapeXmlText(const char16_t* text);
std::u16string EscapeXmlText(std::u16string_view text);

// One URL path segment: ASCII letters, digits and "-_.~" stay, every other
// byte of the UTF-8 form becomes "%" and two upper-case hex digits.
std::string EncodePathSegment(std::u16string_view text);

// ASCII letters lower-cased, every other unit unchanged.
std::u16string AsciiLower(std::u16string_view text);

// False for a value that could add lines of its own to a header block (it
// holds an LF or a NUL). CRs are left to the block's rules: before an LF they
// belong to the line end (a token from a CR LF reply keeps working), anywhere
// else they make the block refused.
bool IsSafeHeaderValue(std::string_view value);

// True when text and its terminator fit a caller buffer of `capacity` units.
constexpr bool FitsBuffer(std::u16string_view text, std::size_t capacity) {
  return text.size() < capacity;
}

// Copies text and a terminator into a caller buffer of `capacity` units.
// Returns false and writes nothing when text.size() + 1 > capacity.
bool CopyToBuffer(std::u16string_view text, char16_t* out, std::size_t capacity);

}  // namespace reelpost::platform
