// A loopback server standing in for the API host: the settings name the
// default API host, keep it on plain HTTP and route its port 80 to the
// server.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/loopback_server.h"

namespace reelpost::catalog {

inline constexpr char kApiHostName[] = "api.reelpost.test";
// Nothing listens on port 1 of the loopback address.
inline constexpr char kUnreachableApiHost[] = "api.reelpost.test:80:127.0.0.1:1";

class ApiHostTest : public ::testing::Test {
 protected:
  reelpost::testing::LoopbackServer server_;
  reelpost::testing::ScopedEnv api_host_{"REELPOST_API_HOST", kApiHostName};
  reelpost::testing::ScopedEnv use_https_{"REELPOST_USE_HTTPS", "0"};
  reelpost::testing::ScopedEnv connect_to_{"REELPOST_CONNECT_TO",
                                           server_.ConnectToEntry(kApiHostName, 80)};

  // Routes the API host to a closed port for the rest of the test.
  void CutNetwork() { unreachable_.emplace("REELPOST_CONNECT_TO", kUnreachableApiHost); }

  static reelpost::testing::Reply Ok(std::string body, int status = 200) {
    reelpost::testing::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }

 private:
  std::optional<reelpost::testing::ScopedEnv> unreachable_;
};

}  // namespace reelpost::catalog
