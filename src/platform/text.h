// Text conversions and the small text helpers several subsystems share.
// Wide text is UTF-16 (char16_t inside the library); narrow text is bytes.
// The "ANSI code page" is UTF-8 on every platform, so the Ansi conversions
// are the UTF-8 ones.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "reelpost/reelpost.h"

namespace reelpost::platform {

// The host's text unit, ReelpostChar, is char16_t except on Windows, where it
// is the 16-bit wchar_t; both hold the same UTF-16 units. These casts carry a
// text across that boundary without a copy. GCC, the Windows build's
// compiler, puts both types in the alias set of short, so reading one
// through the other is sound.
static_assert(sizeof(ReelpostChar) == sizeof(char16_t), "host text must be UTF-16 units");

inline const char16_t* FromHost(const ReelpostChar* text) {
  return reinterpret_cast<const char16_t*>(text);
}
inline char16_t* FromHost(ReelpostChar* text) { return reinterpret_cast<char16_t*>(text); }
inline const ReelpostChar* ToHost(const char16_t* text) {
  return reinterpret_cast<const ReelpostChar*>(text);
}
inline ReelpostChar* ToHost(char16_t* text) { return reinterpret_cast<ReelpostChar*>(text); }

// ReelpostChar when it is a type of its own; the helpers below that take a
// zero-terminated text or a caller buffer accept it as well.
template <typename Unit>
concept DistinctHostUnit = std::same_as<Unit, ReelpostChar> && !std::same_as<Unit, char16_t>;

// Lossless for valid input; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Lossless for valid input; each invalid byte sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Whether the bytes are well-formed UTF-8, so that Utf8ToUtf16 would
// replace nothing.
bool IsValidUtf8(std::string_view text);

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

// True when the text holds a control character that XML 1.0 allows nowhere
// in a document, not even escaped: U+0000-U+0008, U+000B, U+000C and
// U+000E-U+001F. TAB, LF and CR are allowed, as is every other character.
bool HoldsXmlForbiddenControl(std::u16string_view text);
// The same for UTF-8, where those characters are single bytes.
bool HoldsXmlForbiddenControl(std::string_view utf8);

// One URL path segment: ASCII letters, digits and "-_.~" stay, every other
// byte of the UTF-8 form becomes "%" and two upper-case hex digits.
std::string EncodePathSegment(std::u16string_view text);
// A user's segment of a feed path: the name encoded, or "default" (the
// signed-in user, as the service reads it) when a sign-in named none.
std::string UserPathSegment(std::u16string_view user_name);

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

template <DistinctHostUnit Unit>
std::u16string_view WideView(const Unit* text) {
  return WideView(FromHost(text));
}
template <DistinctHostUnit Unit>
std::string WideToUtf8(const Unit* text) {
  return WideToUtf8(FromHost(text));
}
template <DistinctHostUnit Unit>
std::u16string EscapeXmlText(const Unit* text) {
  return EscapeXmlText(FromHost(text));
}
template <DistinctHostUnit Unit>
bool CopyToBuffer(std::u16string_view text, Unit* out, std::size_t capacity) {
  return CopyToBuffer(text, FromHost(out), capacity);
}

}  // namespace reelpost::platform
