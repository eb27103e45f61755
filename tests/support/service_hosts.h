// The service's hosts on loopback for one test: sign-in over TLS with a CA
// made for the run, the API host and the upload host over plain HTTP (or,
// asked for, over TLS with REELPOST_USE_HTTPS=1), and the settings that route
// the library to them while the object lives.
#pragma once

#include <string>

#include "support/loopback_server.h"

namespace reelpost::testing {

// How the API and upload hosts are reached: plain HTTP on port 80, or TLS on
// port 443 with REELPOST_USE_HTTPS=1.
enum class ApiTransport { kPlainHttp, kHttps };

class ServiceHosts {
 public:
  static constexpr char kLoginHost[] = "accounts.reelpost.test";
  static constexpr char kApiHost[] = "api.reelpost.test";
  static constexpr char kUploadHost[] = "uploads.reelpost.test";
  static constexpr char kWatchHost[] = "watch.reelpost.test";

  explicit ServiceHosts(LoopbackServer::Options upload_options = {});
  explicit ServiceHosts(ApiTransport transport, LoopbackServer::Options upload_options = {});
  ServiceHosts(const ServiceHosts&) = delete;
  ServiceHosts& operator=(const ServiceHosts&) = delete;

  LoopbackServer login;
  LoopbackServer api;
  LoopbackServer upload;

 private:
  TempDir ca_folder_;
  ScopedEnv login_host_;
  ScopedEnv api_host_;
  ScopedEnv upload_host_;
  ScopedEnv watch_host_;
  ScopedEnv use_https_;
  ScopedEnv connect_to_;
  ScopedEnv ca_file_;
};

}  // namespace reelpost::testing
