/*
 * Starts the login, API and upload servers and sets the environment variables that point the
 * library at them. Construction follows the member order in the class: servers first, then the
 * folder for the CA file, then the settings, because Routes and WriteCaBundle read the finished
 * servers through *this. Destruction runs backwards, so the old settings return before the servers
 * go.
 */
#include "support/service_hosts.h"

#include <string>
#include <utility>

namespace reelpost::testing {
namespace {

LoopbackServer::Options TlsOptions(const char* host_name, LoopbackServer::Options options = {}) {
  // Only the two TLS fields are overwritten; whatever else the caller configured is kept.
  options.tls = true;
  options.tls_host_name = host_name;
  return options;
}

LoopbackServer::Options ApiOptions(ApiTransport transport) {
  // Default options leave this server without a TLS host name or other changes from here.
  if (transport == ApiTransport::kPlainHttp) return {};
  return TlsOptions(ServiceHosts::kApiHost);
}

LoopbackServer::Options UploadOptions(ApiTransport transport, LoopbackServer::Options options) {
  if (transport == ApiTransport::kPlainHttp) return options;
  return TlsOptions(ServiceHosts::kUploadHost, std::move(options));
}

// Each TLS server has an authority of its own; the library trusts them all.
std::string WriteCaBundle(const TempDir& folder, const ServiceHosts& hosts) {
  return folder.WriteFile("ca.pem", hosts.login.ca_certificate_pem() +
                                        hosts.api.ca_certificate_pem() +
                                        hosts.upload.ca_certificate_pem());
}

std::string Routes(const ServiceHosts& hosts, ApiTransport transport) {
  // Login stays on 443 in both modes. The ports are 443, 80, 80 for kPlainHttp and 443, 443, 443
  // for kHttps.
  const uint16_t port = transport == ApiTransport::kHttps ? 443 : 80;
  return hosts.login.ConnectToEntry(ServiceHosts::kLoginHost, 443) + "," +
         hosts.api.ConnectToEntry(ServiceHosts::kApiHost, port) + "," +
         hosts.upload.ConnectToEntry(ServiceHosts::kUploadHost, port);
}

}  // namespace

ServiceHosts::ServiceHosts(LoopbackServer::Options upload_options)
    : ServiceHosts(ApiTransport::kPlainHttp, std::move(upload_options)) {}

ServiceHosts::ServiceHosts(ApiTransport transport, LoopbackServer::Options upload_options)
    : login(TlsOptions(kLoginHost)),
      api(ApiOptions(transport)),
      upload(UploadOptions(transport, std::move(upload_options))),
      login_host_("REELPOST_LOGIN_HOST", kLoginHost),
      api_host_("REELPOST_API_HOST", kApiHost),
      upload_host_("REELPOST_UPLOAD_HOST", kUploadHost),
      watch_host_("REELPOST_WATCH_HOST", kWatchHost),
      use_https_("REELPOST_USE_HTTPS", transport == ApiTransport::kHttps ? "1" : "0"),
      connect_to_("REELPOST_CONNECT_TO", Routes(*this, transport)),
      ca_file_("REELPOST_CA_FILE", WriteCaBundle(ca_folder_, *this)) {}

}  // namespace reelpost::testing
