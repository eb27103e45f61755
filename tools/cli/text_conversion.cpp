/*
 * Converts between UTF-8 and UTF-16 one code point at a time: DecodeUtf8 reads a code point from
 * bytes, AppendUtf8 writes one, and ToWide and ToUtf8 split and join the surrogate pairs.
 * Malformed input on either side becomes kReplacement, so a conversion goes on to the end of the
 * text. Printable uses the same decoder to find control characters. File names pass through
 * char8_t strings, which std::filesystem takes as UTF-8 on every platform.
 */
#include "text_conversion.h"

#include <cstdint>
#include <cstdio>

namespace reelpost::cli {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one code point at `pos` and advances past it; rejects overlong
// forms, surrogates and values above U+10FFFF.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  // The caller makes sure that pos is inside the text. This byte is consumed whatever follows,
  // which is why the loops in ToWide and Printable end.
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  size_t extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1Fu;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0Fu;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07u;
    minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (size_t i = 0; i < extra; ++i) {
    // The byte that does not fit is left for the next call: E2 41 decodes to U+FFFD and then to
    // 'A', so a cut sequence does not swallow its neighbour.
    if (pos >= text.size() || !IsContinuation(static_cast<unsigned char>(text[pos]))) {
      return kReplacement;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  }
  // C0 80 yields 0, below the two-byte minimum of 0x80, and ED A0 80 yields the surrogate 0xD800;
  // each becomes one U+FFFD.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacement;
  }
  return value;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

WideString ToWide(std::string_view utf8) {
  WideString out;
  // Enough for any input: one to three bytes give one unit, and four bytes give two.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = DecodeUtf8(utf8, pos);
    if (cp < 0x10000) {
      out += static_cast<ReelpostChar>(cp);
    } else {
      // U+1F600 has the offset 0xF600, which splits into 0xD83D and 0xDE00.
      const char32_t offset = cp - 0x10000;
      out += static_cast<ReelpostChar>(0xD800 + (offset >> 10));
      out += static_cast<ReelpostChar>(0xDC00 + (offset & 0x3FF));
    }
  }
  return out;
}

std::string ToUtf8(std::basic_string_view<ReelpostChar> utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(utf16[i]);
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() &&
        IsLowSurrogate(static_cast<char32_t>(utf16[i + 1]))) {
      const auto low = static_cast<char32_t>(utf16[++i]);
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string ToUtf8(const ReelpostChar* zero_terminated) {
  return zero_terminated ? ToUtf8(std::basic_string_view<ReelpostChar>(zero_terminated))
                         : std::string();
}

std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t start = pos;
    const char32_t cp = DecodeUtf8(utf8, pos);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    // C1 controls count too: U+009B, the two bytes C2 9B, becomes a single '?'.
    if (control) {
      out += '?';
    } else if (cp == kReplacement) {
      // Writes the replacement itself, since the source bytes here may be the malformed ones.
      AppendUtf8(out, cp);
    } else {
      out.append(utf8.substr(start, pos - start));
    }
  }
  return out;
}

// In UTF-8 these characters are single bytes and no other character's
// bytes look like them.
std::optional<char> FirstXmlForbiddenControl(std::string_view utf8) {
  for (const char byte : utf8) {
    const auto unit = static_cast<unsigned char>(byte);
    if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r') return byte;
  }
  return std::nullopt;
}

std::string CodePointName(char32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace reelpost::cli
