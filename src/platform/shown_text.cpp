#include "platform/shown_text.h"

#include <cstdint>

namespace reelpost::platform {
namespace {

constexpr std::string_view kEllipsis = "...";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The length of the well-formed UTF-8 sequence at `pos` (2 to 4 bytes), or
// 0 when the bytes there are not one.
std::size_t SequenceLength(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < min || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t max_bytes) {
  std::string shown;
  const std::size_t room = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    std::string_view piece = "?";
    if (c >= 0x20 && c < 0x7F) {
      piece = text.substr(pos, 1);
    } else if (c >= 0x80) {
      if (const std::size_t sequence = SequenceLength(text, pos); sequence != 0) {
        length = sequence;
        piece = text.substr(pos, sequence);
      }
    }
    // Cut where the rest, with the ellipsis, would no longer fit.
    if (shown.size() + piece.size() > room && text.size() - pos + shown.size() > max_bytes) {
      return shown + std::string(kEllipsis.substr(0, max_bytes - shown.size()));
    }
    shown += piece;
    pos += length;
  }
  return shown;
}

std::string ShownFirstLine(std::string_view text, std::size_t max_bytes) {
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (!line.empty()) return ShownText(line, max_bytes);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

std::string ShownReplyLine(std::string_view body, std::size_t max_bytes) {
  body = body.substr(0, body.find('\0'));
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || body[first] != '<') {
    return ShownFirstLine(body, max_bytes);
  }
  std::string text;
  bool in_tag = false;
  bool line_has_text = false;
  for (const char c : body.substr(first)) {
    const bool line_end = c == '<' || c == '>' || c == '\r' || c == '\n';
    // Only the first line is wanted, and only so much of it.
    if (line_has_text && (line_end || text.size() > max_bytes)) break;
    if (c == '<' || c == '>') {
      in_tag = c == '<';
    } else if (!in_tag) {
      text += line_end ? '\n' : c;
      line_has_text = line_has_text || (!line_end && !IsBlank(c));
    }
  }
  return ShownFirstLine(text, max_bytes);
}

}  // namespace reelpost::platform
