// Small text helpers shared by the services: escaping for the formats the
// emulator writes, form decoding and ASCII case handling.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace reelpost::emulator {

// Character data and attribute values of XML and HTML (& < > " ').
std::string EscapeMarkup(std::string_view text);
// The inside of a JSON string literal; bytes that are not UTF-8 (a Slug can
// carry any) become U+FFFD, so the listing always parses.
std::string EscapeJson(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// A client's value inside a one-line UTF-8 message: in single quotes and
// escaped as in JSON, so no value can end the line.
std::string QuoteValue(std::string_view text);
// A word the shell reads back as `text`: unchanged when it is plain, quoted
// otherwise.
std::string ShellQuote(std::string_view text);

// Percent-encoding of every byte but letters, digits and "-._~": the
// inverse of FormDecode, safe on one line of a file.
std::string FormEncode(std::string_view text);
// Percent-decoding of an application/x-www-form-urlencoded value ("+" is a
// space); nullopt for a broken escape.
std::optional<std::string> FormDecode(std::string_view text);
// The fields of a form body; the first occurrence of a name wins. nullopt
// when a name or value does not decode.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body);

// The media type of a Content-Type value ("type/subtype"), lower case.
std::string MediaType(std::string_view content_type);
// The value of parameter `name` (matched without case) of a Content-Type
// value, unquoted; nullopt when it is absent.
std::optional<std::string> ContentTypeParameter(std::string_view content_type,
                                                std::string_view name);

// Whether every character is an ASCII letter, a digit or one of `others`
// (true for an empty text).
bool IsAlphanumericOr(std::string_view text, std::string_view others);

std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string_view TrimSpaces(std::string_view text);

// A whole decimal number and nothing else (no sign, no spaces).
std::optional<uint64_t> ParseDecimal(std::string_view text);

// 1234567 -> "1,234,567".
std::string GroupDigits(unsigned long long value);

}  // namespace reelpost::emulator
