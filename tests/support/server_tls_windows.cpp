#include "support/server_tls.h"

namespace reelpost::testing::detail {

// No TLS server library is built for Windows: the native relay terminates TLS.
std::unique_ptr<ServerTls> MakeInProcessTls(const std::vector<std::string>&, bool) {
  return nullptr;
}

}  // namespace reelpost::testing::detail
