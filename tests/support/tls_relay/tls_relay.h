// reelpost-test-tls-relay's server: the control protocol of
// support/tls_relay_protocol.h on 127.0.0.1, and the TLS listeners each
// control connection asks for, all on threads of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace reelpost::testing::relay {

class TlsRelay {
 public:
  // Throws std::runtime_error when it cannot listen.
  TlsRelay();
  // Closes every listener and resets every relayed connection.
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  uint16_t control_port() const;
  // Returns once a shutdown command arrived, or once no control connection
  // has been open for `idle_limit`, so a relay that nobody stops still ends.
  void WaitForShutdown(std::chrono::milliseconds idle_limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace reelpost::testing::relay
