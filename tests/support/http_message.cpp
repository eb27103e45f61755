/*
 * Turns the raw bytes of an HTTP/1.x request head into the fields of a RecordedRequest, and a
 * Reply into the bytes to send. ParseRequestHead has to come first: ContentLength and
 * WantsKeepAlive look at the headers it stores, and WantsKeepAlive also goes back to the raw head
 * for the version, which parsing checks but does not keep. Header names and connection options are
 * compared without regard to case.
 */
#include "support/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace reelpost::testing::detail {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Empty text fails, and so does a space, so a header written "Host : x" is rejected for the space
// before its colon.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// For "keep-alive, Close" and the token "close", the first piece differs and is cut off with its
// comma; the second matches once trimmed.
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    if (EqualsIgnoringCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// "GET /a HTTP/1.1" has its spaces at 3 and 6, so the method is the first 3 characters and the
// target the 2 from index 4. The request is written only after every check has passed.
bool ParseRequestLine(std::string_view line, RecordedRequest& request) {
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  std::string_view version = line.substr(last + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, last - first - 1);
  // Extra spaces between the outer two end up inside the target, so the search for a space there
  // rejects them.
  if (!IsToken(method) || target.empty() || target.find(' ') != std::string_view::npos) {
    return false;
  }
  request.method = method;
  request.target = target;
  return true;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size check comes first because this form of std::equal would otherwise read past the end
  // of a shorter b. The casts keep negative char values away from tolower, where they are
  // undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool ParseRequestHead(RecordedRequest& request) {
  std::string_view rest = request.head;
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != "\r\n\r\n") return false;
  // Only the blank line goes. The last line keeps its CRLF, so each search for a line end below
  // succeeds.
  rest.remove_suffix(2);
  bool first_line = true;
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (first_line) {
      if (!ParseRequestLine(line, request)) return false;
      first_line = false;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(Trim(line.substr(colon + 1))));
  }
  return !first_line;
}

std::optional<uint64_t> ContentLength(const RecordedRequest& request) {
  std::optional<uint64_t> length;
  for (const auto& [name, value] : request.headers) {
    if (!EqualsIgnoringCase(name, "Content-Length")) continue;
    uint64_t parsed = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The whole value must be digits that fit 64 bits: "12abc" and "5, 5" stop early, "+5" does
    // not parse.
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
      return std::nullopt;
    }
    // Repeats are compared as numbers: 5 and 05 agree, 5 and 6 do not.
    if (length && *length != parsed) return std::nullopt;
    length = parsed;
  }
  return length.value_or(0);
}

bool WantsKeepAlive(const RecordedRequest& request) {
  std::optional<std::string> connection = request.Header("Connection");
  // A "close" wins over "keep-alive"; with neither, HTTP/1.1 stays open and HTTP/1.0 closes.
  if (connection && HasToken(*connection, "close")) return false;
  std::string_view request_line = std::string_view(request.head).substr(0, request.head.find('\r'));
  if (request_line.ends_with(" HTTP/1.0")) return connection && HasToken(*connection, "keep-alive");
  return true;
}

bool ClosesConnection(const Reply& reply) {
  return std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& header) {
    return EqualsIgnoringCase(header.first, "Connection") && HasToken(header.second, "close");
  });
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status " + std::to_string(status);
  }
}

std::string SerializeReply(const Reply& reply, bool closing) {
  std::string wire = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason) + "\r\n";
  bool has_length = false;
  bool has_connection = false;
  for (const auto& [name, value] : reply.headers) {
    wire += name + ": " + value + "\r\n";
    has_length = has_length || EqualsIgnoringCase(name, "Content-Length");
    has_connection = has_connection || EqualsIgnoringCase(name, "Connection");
  }
  // A body of "no" gives 2. On a kept connection the client needs this to find where the next
  // reply starts.
  if (!has_length) wire += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (closing && !has_connection) wire += "Connection: close\r\n";
  wire += "\r\n";
  wire += reply.body;
  return wire;
}

}  // namespace reelpost::testing::detail
