// One client connection through the relay: TLS with the client, plain TCP
// with the upstream server on 127.0.0.1, bytes both ways. A FIN or a TLS
// close_notify on one side becomes a FIN (after close_notify) on the other;
// a reset on one side becomes a reset on the other.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

#include "support/socket.h"

namespace reelpost::testing::relay {

// Runs until both directions ended, one side reset, or `stop` fired (then
// both sides are reset).
void RelayConnection(net::Socket client, uint16_t upstream_port, SSL_CTX* context,
                     const net::StopSignal& stop);

}  // namespace reelpost::testing::relay
