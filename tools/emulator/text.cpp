/*
 * Escapes text for markup, JSON, messages, the shell and form bodies, and reads form bodies,
 * Content-Type values and decimal numbers. The functions share no state and judge letters and
 * digits as ASCII only. JSON escaping repairs the UTF-8 first, and form parsing splits a body
 * before it decodes the pieces. Form and number parsing answer nullopt for malformed input, while
 * the escaping functions accept every byte.
 */
#include "emulator/text.h"

#include <charconv>
#include <cstdio>

namespace reelpost::emulator {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  // Needs at least one byte; ValidUtf8 calls this only while text is left.
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t code = 0;
  // The lowest code point that needs this many bytes. A smaller one is an overlong form: C0 AF
  // decodes to 0x2F, below 0x80, and yields 0.
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // UTF-16 surrogates are not characters of their own: ED A0 80 decodes to 0xD800 and yields 0.
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < smallest || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Dropping a single byte lets a valid character right after a broken one survive. A cut-off
      // E2 82 at the end becomes two replacement characters.
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string EscapeJson(std::string_view raw) {
  const std::string text = ValidUtf8(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // char may be signed; without the cast, UTF-8 bytes from 0x80 up could be negative and pass
    // for control characters below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string QuoteValue(std::string_view text) { return "'" + EscapeJson(text) + "'"; }

std::string ShellQuote(std::string_view text) {
  // IsAlphanumericOr is true for an empty text, but an unquoted empty word would vanish from the
  // command line, so it falls through and becomes a pair of quotes.
  if (!text.empty() && IsAlphanumericOr(text, "-_./:,=+@%")) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so they close, an escaped quote follows and
      // they open again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string FormEncode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::optional<std::string> FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: for "%4", 0 + 2 reaches the size of 2 and the escape
      // is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const std::size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (pair.empty()) continue;
    // Names and values are decoded only after the split, so %26 and %3D stay part of a value. The
    // first equals sign divides: "a=b=c" gives a the value "b=c", and a bare "a" gets an empty
    // value.
    const std::size_t equals = pair.find('=');
    auto name = FormDecode(pair.substr(0, equals));
    auto value =
        FormDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    fields.emplace(std::move(*name), std::move(*value));
  }
  return fields;
}

std::string MediaType(std::string_view content_type) {
  return ToLowerAscii(TrimSpaces(content_type.substr(0, content_type.find(';'))));
}

std::optional<std::string> ContentTypeParameter(std::string_view content_type,
                                                std::string_view name) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    content_type.remove_prefix(at + 1);
    // The next semicolon is found before the tests below, so that each continue moves on to the
    // following parameter or ends the loop.
    at = content_type.find(';');
    const std::string_view parameter = TrimSpaces(content_type.substr(0, at));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualsIgnoreCase(TrimSpaces(parameter.substr(0, equals)), name)) continue;
    std::string_view value = TrimSpaces(parameter.substr(equals + 1));
    // The size test keeps a lone quote from counting as both ends, where size - 2 would wrap
    // around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

bool IsAlphanumericOr(std::string_view text, std::string_view others) {
  for (char c : text) {
    if (!IsAlphanumeric(c) && others.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

// The result is a view into the caller's text and must not outlive it. Only spaces and tabs are
// trimmed, not line ends.
std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<uint64_t> ParseDecimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12x" is caught by the end pointer. A number above
  // the uint64_t range, such as 18446744073709551616, sets the error instead of wrapping.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Built forwards into a new string: inserting into the digits themselves
// moves overlapping ranges, which GCC's -Wrestrict cannot prove safe.
std::string GroupDigits(unsigned long long value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: 1234567 gets one at i = 1 (6 left)
    // and i = 4 (3 left). The i > 0 test keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace reelpost::emulator
