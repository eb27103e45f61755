// Header lines the platform's HTTP stack adds to a request on its own,
// beside Host, User-Agent and Content-Length, which every stack sends: none
// from libcurl once the library turned its extras off; from WinInet
// "Connection: close" and, on every verb but GET, "Cache-Control: no-cache".
// For tests that check a head carries nothing the library did not ask for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelpost::testing {

inline std::vector<std::pair<std::string, std::string>> HttpStackOwnLines(std::string_view verb) {
#if defined(_WIN32)
  std::vector<std::pair<std::string, std::string>> lines = {{"Connection", "close"}};
  if (verb != "GET") lines.emplace_back("Cache-Control", "no-cache");
  return lines;
#else
  static_cast<void>(verb);
  return {};
#endif
}

}  // namespace reelpost::testing
