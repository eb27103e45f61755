// An OpenSSL server context for credentials of the on-the-spot certificate
// authority: the tests' in-process TLS servers, their TLS relay and the
// bench's sink.
#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "tls/certificate_authority.h"

namespace reelpost::tls {

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// TLS 1.2 and later, presenting the server certificate; throws
// std::runtime_error when OpenSSL refuses the credentials.
SslContextPtr MakeServerContext(const ServerCredentials& credentials);

}  // namespace reelpost::tls
