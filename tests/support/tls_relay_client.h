// The test process's side of reelpost-test-tls-relay (tls_relay_protocol.h):
// finding the relay and holding a TLS listener there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/socket.h"
#include "support/tls_relay_protocol.h"

namespace reelpost::testing {

// The relay's control port. The relay writes it into a state file, named by
// the environment variable REELPOST_TEST_TLS_RELAY or else by the build
// (REELPOST_TEST_TLS_RELAY_STATE). Nothing, with the reason in
// `unavailable`, when neither names one; throws std::runtime_error when the
// named file cannot be read, since a relay was promised.
std::optional<uint16_t> LocateTlsRelay(std::string& unavailable);

// A TLS listener the relay keeps while this object lives; it forwards to a
// plain server of this process.
class RelayedTlsListener {
 public:
  // Throws std::runtime_error when the relay cannot be reached or refuses.
  RelayedTlsListener(uint16_t control_port, const relay::ListenRequest& request);

  uint16_t port() const { return port_; }
  const std::string& ca_certificate_pem() const { return ca_certificate_pem_; }

 private:
  net::Socket control_;
  uint16_t port_ = 0;
  std::string ca_certificate_pem_;
};

}  // namespace reelpost::testing
