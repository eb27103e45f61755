#include "support/service_hosts.h"

namespace reelpost::testing {
namespace {

LoopbackServer::Options LoginOptions() {
  LoopbackServer::Options options;
  options.tls = true;
  options.tls_host_name = ServiceHosts::kLoginHost;
  return options;
}

}  // namespace

ServiceHosts::ServiceHosts(LoopbackServer::Options upload_options)
    : login(LoginOptions()),
      upload(std::move(upload_options)),
      login_host_("REELPOST_LOGIN_HOST", kLoginHost),
      api_host_("REELPOST_API_HOST", kApiHost),
      upload_host_("REELPOST_UPLOAD_HOST", kUploadHost),
      watch_host_("REELPOST_WATCH_HOST", kWatchHost),
      connect_to_("REELPOST_CONNECT_TO", login.ConnectToEntry(kLoginHost, 443) + "," +
                                             api.ConnectToEntry(kApiHost, 80) + "," +
                                             upload.ConnectToEntry(kUploadHost, 80)),
      ca_file_("REELPOST_CA_FILE", login.WriteCaFile()) {}

}  // namespace reelpost::testing
