// Our own verdict on a server's certificate chain, for the exchanges where
// WinInet's check had to be relaxed: a CA bundle instead of the system store
// (WinInet then ignores the unknown authority), or a connection sent
// elsewhere by REELPOST_CONNECT_TO (WinInet then ignores the name, which it
// would compare with the address it connected to).
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/tls_certificate_bundle.h"

namespace reelpost::platform::windows {

struct ServerChainPolicy {
  std::string host;  // the name the certificate must be for: the address's own
  // Trusted instead of the system store; null: the system store.
  const CertificateBundle* authorities = nullptr;
};

// Rebuilds the chain of the certificate the server sent (its other
// certificates and the bundle as extra stores, no network fetches) and
// checks it for a TLS server with the policy's name. 0 when it holds;
// otherwise kErrorInternetInvalidCa, kErrorInternetSecCertDateInvalid,
// kErrorInternetSecCertCnInvalid or kErrorInternetSecurityChannelError.
uint32_t CheckServerChain(PCCERT_CHAIN_CONTEXT server_chain, const ServerChainPolicy& policy);

}  // namespace reelpost::platform::windows
