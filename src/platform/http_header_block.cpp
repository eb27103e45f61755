#include "platform/http_header_block.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace reelpost::platform::detail {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

bool IsValidLine(std::string_view line) {
  // The explicit length of 2 keeps the NUL in the search set; without it the literal would end
  // after the CR.
  if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return false;
  const auto colon = line.find(':');
  // An empty value is allowed but an empty name is not: "X:" passes, ": x" and " : x" fail.
  return colon != std::string_view::npos && !TrimBlanks(line.substr(0, colon)).empty();
}

}  // namespace

Status SplitHeaderBlock(std::string_view block, std::vector<std::string>& lines) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto lf = block.find('\n', start);
    if (lf == std::string_view::npos) {
      // CRs are stripped only before an LF, so "A: 1\r" is refused while "A: 1\r\n" is accepted.
      pieces.push_back(block.substr(start));
      break;
    }
    std::string_view line = block.substr(start, lf - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pieces.push_back(line);
    start = lf + 1;
  }
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  // Empty lines at the end are gone by now, but one in the middle has no colon and fails the whole
  // block.
  if (!std::all_of(pieces.begin(), pieces.end(), IsValidLine)) {
    return Status(kErrorHttpInvalidHeader);
  }
  lines.insert(lines.end(), pieces.begin(), pieces.end());
  return Status::Ok();
}

std::string_view HeaderName(std::string_view line) {
  // Without a colon, find gives npos and the whole line counts as the name.
  return TrimBlanks(line.substr(0, line.find(':')));
}

std::string_view HeaderValue(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(colon + 1));
}

void CollectReplyHeadLine(std::string_view line, std::vector<std::string>& lines) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    lines.clear();
  } else if (!line.empty()) {
    lines.emplace_back(line);
  }
}

std::vector<std::string> ReplyHeadLines(std::string_view head) {
  std::vector<std::string> lines;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    CollectReplyHeadLine(head.substr(0, end), lines);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> FindHeaders(const std::vector<std::string>& lines,
                                          std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& line : lines) {
    if (EqualsIgnoringCase(HeaderName(line), name)) values.push_back(HeaderValue(line));
  }
  return values;
}

std::optional<uint64_t> ParseContentLength(std::string_view value) {
  // The largest 19-digit number is below 2^64, so the sum cannot overflow. Leading zeros count
  // towards the 19, and a sign or blank is refused.
  if (value.empty() || value.size() > 19) return std::nullopt;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

}  // namespace reelpost::platform::detail
