// One TLS listener of the relay: its own CA and certificate, an ephemeral
// port on 127.0.0.1, and a relayed connection per client to the upstream
// port. Stops, resetting what is still open, when destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "support/socket.h"
#include "support/tls_relay_protocol.h"
#include "tls/server_context.h"

namespace reelpost::testing::relay {

class TlsListener {
 public:
  // Throws std::runtime_error when the certificate or the socket cannot be made.
  explicit TlsListener(const ListenRequest& request);
  ~TlsListener();
  TlsListener(const TlsListener&) = delete;
  TlsListener& operator=(const TlsListener&) = delete;

  uint16_t port() const { return port_; }
  const std::string& ca_certificate_pem() const { return credentials_.ca_certificate_pem; }

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void ReapFinished();

  uint16_t upstream_port_;
  tls::ServerCredentials credentials_;
  tls::SslContextPtr context_;
  net::Socket listener_;
  uint16_t port_ = 0;
  net::StopSignal stop_;
  std::mutex mutex_;
  std::list<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace reelpost::testing::relay
