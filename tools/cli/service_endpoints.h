// Where the library's exchanges go, read from the same REELPOST_* variables
// the library reads, so messages can name the host that failed and
// --verbose can show the hosts in use. The defaults are those the library
// was built with (the same CMake cache variables).
#ifndef REELPOST_CLI_SERVICE_ENDPOINTS_H
#define REELPOST_CLI_SERVICE_ENDPOINTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelpost::cli {

struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;
  uint16_t port = 0;

  std::string HostAndPort() const { return host + ":" + std::to_string(port); }
};

Endpoint LoginEndpoint();   // sign-in: REELPOST_LOGIN_HOST, HTTPS, port 443
Endpoint ApiEndpoint();     // catalogue and playlists: REELPOST_API_HOST
Endpoint UploadEndpoint();  // REELPOST_UPLOAD_HOST
// The scheme, host and port of an http:// or https:// URL.
std::optional<Endpoint> EndpointOfUrl(std::string_view url);

// Where REELPOST_CONNECT_TO sends the endpoint's connections
// ("127.0.0.1:8443"); nullopt when no entry names it.
std::optional<std::string> ConnectToRoute(const Endpoint& endpoint);
// The name of the proxy variable the endpoint's exchanges go through
// ("https_proxy"); nullopt when none is set or no_proxy exempts the host.
// Only the name: the value may hold a password.
std::optional<std::string> ProxyVariableFor(const Endpoint& endpoint);
// REELPOST_CA_FILE, or nullopt for the system's store.
std::optional<std::string> TrustedAuthoritiesFile();

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_SERVICE_ENDPOINTS_H
