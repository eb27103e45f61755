// TLS terminated inside the test process, for the platforms that have a TLS
// server library (OpenSSL on Linux). Elsewhere TLS test servers go through
// the native relay (tls_relay_client.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/socket.h"
#include "support/socket_stream.h"

namespace reelpost::testing::detail {

class ServerTls {
 public:
  virtual ~ServerTls() = default;
  // PEM of the CA that signed the server certificate.
  virtual const std::string& ca_certificate_pem() const = 0;
  // The TLS stream of one accepted connection; it does not own the socket.
  virtual std::unique_ptr<SocketStream> StreamFor(net::NativeSocket socket,
                                                  const net::StopSignal& stop) const = 0;
};

#if defined(_WIN32)
inline constexpr bool kInProcessTls = false;
#else
inline constexpr bool kInProcessTls = true;
#endif

// A fresh CA and a server certificate for `names` (and 127.0.0.1), current
// or expired; null where this process cannot terminate TLS.
std::unique_ptr<ServerTls> MakeInProcessTls(const std::vector<std::string>& names, bool expired);

}  // namespace reelpost::testing::detail
