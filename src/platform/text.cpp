#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace reelpost::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Encodes without checking: a surrogate passed in would come out as ill-formed bytes, so the
// caller pairs or replaces surrogates first.
void AppendUtf8(char32_t code_point, std::string& out) {
  auto byte = [](char32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
  if (code_point < 0x80) {
    out += byte(code_point);
  } else if (code_point < 0x800) {
    out += byte(0xC0 | (code_point >> 6));
    out += byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC takes this branch: 0x20AC >> 12 is 2, giving E2, and the next two groups of six bits
    // give 82 and AC.
    out += byte(0xE0 | (code_point >> 12));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  } else {
    out += byte(0xF0 | (code_point >> 18));
    out += byte(0x80 | ((code_point >> 12) & 0x3F));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  }
}

void AppendUtf16(char32_t code_point, std::u16string& out) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
    return;
  }
  // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600, whose
  // upper part 0x3D gives D83D and lower part 0x200 gives DE00.
  const char32_t offset = code_point - 0x10000;
  out += static_cast<char16_t>(0xD800 + (offset >> 10));
  out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

// Decodes one UTF-8 sequence at text[pos] and advances pos. An ill-formed
// sequence yields U+FFFD and consumes its maximal valid prefix (at least one
// byte), so one bad byte never swallows the good ones after it.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  // The caller must ensure that pos is inside the text. The lead byte is consumed before any
  // check, so a loop over bad input still advances.
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;

  int trail_count = 0;
  char32_t code_point = 0;
  // Bounds of the first trail byte exclude overlong forms, surrogates and
  // values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    code_point = lead & 0x0F;
    // The lowest sequence let through here is E0 A0 80, which is U+0800; with ED the highest is ED
    // 9F BF, U+D7FF, just below the surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray trail bytes (80 to BF), the leads C0 and C1, and F5 and above end here with only the
    // lead consumed.
    return kReplacement;
  }

  for (int i = 0; i < trail_count; ++i) {
    if (pos >= text.size()) return kReplacement;
    const auto trail = static_cast<unsigned char>(text[pos]);
    // pos stays on the offending byte, which is then decoded as a lead of its own: E2 82 41 gives
    // U+FFFD and then "A".
    if (trail < low || trail > high) return kReplacement;
    // Only the first trail byte has narrowed bounds; the later ones may use the full range.
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (trail & 0x3F);
    ++pos;
  }
  return code_point;
}

// Copies the ASCII units from text[from] on, the bulk of most text, in one
// step; returns the position of the first unit that is not ASCII.
template <typename In, typename Out>
std::size_t AppendAsciiRun(std::basic_string_view<In> text, std::size_t from,
                           std::basic_string<Out>& out) {
  // Where char is signed, a byte of 0x80 or more is negative and becomes a huge char32_t, so it
  // still ends the run.
  std::size_t end = from;
  while (end < text.size() && static_cast<char32_t>(text[end]) < 0x80) ++end;
  const std::size_t start = out.size();
  out.resize(start + (end - from));
  for (std::size_t i = from; i < end; ++i) out[start + (i - from)] = static_cast<Out>(text[i]);
  return end;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A lower bound, as each unit gives at least one byte; text outside ASCII makes the string grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    i = AppendAsciiRun(text, i, out);
    // The run may have reached the end, so the position is tested again before text[i] is read.
    if (i == text.size()) break;
    const char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // The inverse of AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const char32_t code_point =
          0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(code_point, out);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes, and four bytes give two
  // units.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos = AppendAsciiRun(text, pos, out);
    if (pos < text.size()) AppendUtf16(DecodeUtf8(text, pos), out);
  }
  return out;
}

namespace {

// The position of the first byte from `from` on that is not ASCII, looked
// at eight bytes at a time.
std::size_t SkipAscii(std::string_view text, std::size_t from) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (from + sizeof(uint64_t) <= text.size()) {
    uint64_t word = 0;
    // Copied rather than read through a cast pointer, since the position need not be aligned for a
    // 64-bit load.
    std::memcpy(&word, text.data() + from, sizeof word);
    if ((word & kHighBits) != 0) break;
    from += sizeof word;
  }
  while (from < text.size() && static_cast<unsigned char>(text[from]) < 0x80) ++from;
  return from;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  static constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos = SkipAscii(text, pos);
    if (pos == text.size()) break;
    const std::size_t start = pos;
    // U+FFFD alone does not prove an error, because EF BF BD is its proper encoding; the bytes
    // consumed tell the two cases apart.
    if (DecodeUtf8(text, pos) == kReplacement &&
        text.substr(start, pos - start) != kEncodedReplacement) {
      return false;
    }
  }
  return true;
}

std::string WideToUtf8(const char16_t* text) { return Utf16ToUtf8(WideView(text)); }

std::u16string_view WideView(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

std::string_view NarrowView(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

std::u16string EscapeXmlText(const char16_t* text) { return EscapeXmlText(WideView(text)); }

std::u16string EscapeXmlText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // A single pass over the input keeps the "&" of an inserted entity from being escaped again.
  // Text that is already escaped is escaped once more: "&lt;" becomes "&amp;lt;".
  for (const char16_t unit : text) {
    switch (unit) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      default:
        out += unit;
    }
  }
  return out;
}

std::string EncodePathSegment(std::u16string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : Utf16ToUtf8(text)) {
    // Unsigned, so that the shift below gives a table index from 0 to 15: "é" is C3 A9 in UTF-8
    // and comes out as "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                            byte == '.' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
  return out;
}

std::string UserPathSegment(std::u16string_view user_name) {
  return user_name.empty() ? std::string("default") : EncodePathSegment(user_name);
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return out;
}

bool CopyToBuffer(std::u16string_view text, char16_t* out, std::size_t capacity) {
  // A capacity of 0 is refused even for an empty text, because the terminator needs a unit.
  if (out == nullptr || !FitsBuffer(text, capacity)) return false;
  text.copy(out, text.size());
  out[text.size()] = u'\0';
  return true;
}

namespace {

bool IsXmlForbiddenControl(char32_t unit) {
  return unit < 0x20 && unit != U'\t' && unit != U'\n' && unit != U'\r';
}

}  // namespace

bool HoldsXmlForbiddenControl(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char16_t unit) { return IsXmlForbiddenControl(unit); });
}

bool HoldsXmlForbiddenControl(std::string_view utf8) {
  return std::any_of(utf8.begin(), utf8.end(), [](char byte) {
    return IsXmlForbiddenControl(static_cast<unsigned char>(byte));
  });
}

bool IsSafeHeaderValue(std::string_view value) {
  // The explicit length 2 keeps the NUL in the search set; built from the literal alone, the view
  // would end before it.
  return value.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

}  // namespace reelpost::platform
