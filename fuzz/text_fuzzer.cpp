// The UTF-8 / UTF-16 conversions and the path-segment encoder: valid text
// survives a round trip unchanged, and an encoded segment holds only
// unreserved characters and well-formed escapes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/text.h"

namespace {

using reelpost::fuzz::Require;

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // Leads C0 and C1 are left out above because they could only start overlong forms of values
      // below 0x80. That is why the overlong test further down covers lengths 3 and 4 alone.
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    // Must come before the inner loop, which reads text[i + k] without a bound of its own. The
    // subtraction cannot wrap, since i is below the size here.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (next & 0x3Fu);
    }
    // A value that a shorter form could hold is overlong: F0 8F BF BF gives 0xFFFF, which three
    // bytes can carry.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;
    // The lead ranges alone let these through: ED A0 80 gives the surrogate 0xD800, and F4 90 80
    // 80 gives 0x110000.
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

bool IsValidUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The end test comes first so that a high surrogate in last place is refused without reading
      // past the text.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Steps over the low half, which the next pass would otherwise refuse as unpaired.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void CheckEncodedSegment(const std::string& encoded) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // Require aborts when this fails, so the next line cannot index past the end. For "%4" at
      // the end, i + 2 equals the size and the check fails.
      Require(i + 2 < encoded.size(), "escape has two digits");
      Require(IsUpperHex(encoded[i + 1]) && IsUpperHex(encoded[i + 2]), "escape is %XX");
      i += 2;
    } else {
      Require(IsUnreserved(encoded[i]), "segment holds only unreserved characters");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace platform = reelpost::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::u16string wide = platform::Utf8ToUtf16(bytes);
  Require(IsValidUtf16(wide), "UTF-8 decoding gives valid UTF-16");
  const std::string narrow = platform::Utf16ToUtf8(wide);
  Require(IsValidUtf8(narrow), "UTF-16 encoding gives valid UTF-8");
  // Malformed bytes are exempt: the result was just required to be valid UTF-8, so it could not
  // equal them.
  if (IsValidUtf8(bytes)) Require(narrow == bytes, "valid UTF-8 survives a round trip");

  // Reading the same bytes as raw units brings in unpaired surrogates, which the decoded text
  // above may not contain.
  const std::u16string units = reelpost::fuzz::AsUtf16(data, size);
  const std::string units_narrow = platform::Utf16ToUtf8(units);
  Require(IsValidUtf8(units_narrow), "UTF-16 encoding of any units gives valid UTF-8");
  if (IsValidUtf16(units)) {
    Require(platform::Utf8ToUtf16(units_narrow) == units, "valid UTF-16 survives a round trip");
  }

  CheckEncodedSegment(platform::EncodePathSegment(units));
  CheckEncodedSegment(platform::EncodePathSegment(wide));

  const std::u16string escaped = platform::EscapeXmlText(units);
  Require(escaped.find_first_of(u"<>") == std::u16string::npos, "escaped text holds no < or >");
  Require(platform::AsciiLower(units).size() == units.size(), "lower-casing keeps the length");
  return 0;
}
