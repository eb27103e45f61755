/*
 * Works out from environment variables and built-in defaults where an exchange goes: scheme, host
 * and port first, then a diverted route or a proxy for that endpoint. The endpoint functions, or
 * EndpointOfUrl for a given address, supply the Endpoint that ConnectToRoute and ProxyVariableFor
 * take. Variables are read anew on each call and nothing is cached. The code here only describes
 * the path; it opens no connection.
 */
#include "service_endpoints.h"

#include <algorithm>
#include <vector>

#include "terminal.h"

namespace reelpost::cli {
namespace {

// Empty counts as unset, as for the library.
std::optional<std::string> Setting(const char* name) {
  std::optional<std::string> value = EnvironmentVariable(name);
  // With empty turned into nullopt, callers can rely on value_or: a variable set to nothing gives
  // the default host.
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool UseHttps() {
  // Just the exact text "0" switches to plain HTTP; "false" or "no" leaves HTTPS on.
  return Setting("REELPOST_USE_HTTPS").value_or(REELPOST_DEFAULT_USE_HTTPS) != "0";
}

// Scheme and port change together, 443 with HTTPS and 80 without; the variable replaces only the
// host.
Endpoint ApiStyleEndpoint(const char* variable, const char* fallback) {
  const bool https = UseHttps();
  return {https ? "https" : "http", Setting(variable).value_or(fallback),
          static_cast<uint16_t>(https ? 443 : 80)};
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // Changes ASCII letters alone, whatever the locale, so host names compare the same on each
  // system.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return lower;
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one. The pieces are views into
// the text, which must outlive them.
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// no_proxy: "*", or host names that also cover their subdomains.
bool ExemptFromProxy(const std::string& host) {
  std::optional<std::string> list = Setting("no_proxy");
  if (!list) list = Setting("NO_PROXY");
  if (!list) return false;
  const std::string name = Lower(host);
  for (std::string_view entry : SplitOn(*list, ',')) {
    entry = Trimmed(entry);
    if (entry == "*") return true;
    // ".example.com" and "example.com" mean the same. A lone "." becomes empty here and is skipped
    // next.
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::string wanted = Lower(entry);
    // The added dot ties the match to a label boundary: "example.com" covers "api.example.com" but
    // not "badexample.com".
    if (name == wanted || (name.size() > wanted.size() && name.ends_with("." + wanted))) {
      return true;
    }
  }
  return false;
}

}  // namespace

Endpoint LoginEndpoint() {
  // REELPOST_USE_HTTPS has no effect here: sign-in stays on HTTPS and port 443.
  return {"https", Setting("REELPOST_LOGIN_HOST").value_or(REELPOST_DEFAULT_LOGIN_HOST), 443};
}

Endpoint ApiEndpoint() { return ApiStyleEndpoint("REELPOST_API_HOST", REELPOST_DEFAULT_API_HOST); }

Endpoint UploadEndpoint() {
  return ApiStyleEndpoint("REELPOST_UPLOAD_HOST", REELPOST_DEFAULT_UPLOAD_HOST);
}

std::optional<Endpoint> EndpointOfUrl(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = Lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(scheme_end + 3);
  // Cut first, because a path or query may hold "@" or ":" too, which the searches below would
  // take for user data or a port.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" counts, so a password that itself contains one is removed whole.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // never shown: it may hold a password
  }
  uint16_t port = scheme == "https" ? 443 : 80;
  const size_t colon = authority.rfind(':');
  // A "]" after the last colon means that colon belongs to an IPv6 address: "[::1]" has no port,
  // "[::1]:8443" has one. The brackets stay in the host.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    unsigned value = 0;
    for (const char c : authority.substr(colon + 1)) {
      // Checking the value before it grows keeps it at 655359 or less, so a long row of digits
      // cannot overflow.
      if (c < '0' || c > '9' || value > 65535) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Catches port 0, a colon with no digits after it, and a last digit that went past 65535.
    if (value == 0 || value > 65535) return std::nullopt;
    port = static_cast<uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  return Endpoint{scheme, std::string(authority), port};
}

std::optional<std::string> ConnectToRoute(const Endpoint& endpoint) {
  const std::optional<std::string> routes = Setting("REELPOST_CONNECT_TO");
  if (!routes) return std::nullopt;
  for (const std::string_view entry : SplitOn(*routes, ',')) {
    const std::vector<std::string_view> parts = SplitOn(Trimmed(entry), ':');
    if (parts.size() != 4) continue;
    if (Lower(parts[0]) == Lower(endpoint.host) && parts[1] == std::to_string(endpoint.port)) {
      return std::string(parts[2]) + ":" + std::string(parts[3]);
    }
  }
  return std::nullopt;
}

// As libcurl reads them: the scheme's variable (only in lower case for
// plain HTTP), then all_proxy.
std::optional<std::string> ProxyVariableFor(const Endpoint& endpoint) {
  if (ExemptFromProxy(endpoint.host)) return std::nullopt;
  std::vector<const char*> names;
  if (endpoint.scheme == "https") {
    names = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  } else {
    names = {"http_proxy", "all_proxy", "ALL_PROXY"};
  }
  for (const char* name : names) {
    // An empty variable counts as unset, so the search moves on to the next name.
    if (Setting(name)) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> TrustedAuthoritiesFile() { return Setting("REELPOST_CA_FILE"); }

}  // namespace reelpost::cli
