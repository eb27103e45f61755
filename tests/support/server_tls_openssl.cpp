/*
 * Terminates TLS on accepted loopback sockets with OpenSSL. An OpenSslServerTls creates its
 * credentials and server context once, and StreamFor gives each connection a TlsStream with an SSL
 * object of its own on that shared context. The context must therefore exist before the first
 * stream is made.
 */
#include <openssl/ssl.h>

#include <stdexcept>

#include "support/server_tls.h"
#include "tls/server_context.h"
#include "tls/certificate_authority.h"

namespace reelpost::testing::detail {
namespace {

class TlsStream final : public SocketStream {
 public:
  TlsStream(net::NativeSocket socket, const net::StopSignal& stop, SSL_CTX* context)
      : SocketStream(socket, stop), ssl_(SSL_new(context)) {
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket) != 1) {
      throw std::runtime_error("loopback server: SSL_new failed");
    }
  }

  bool Handshake() override {
    // In TLS the client speaks first, so the idle wait for its opening message happens here, where
    // the stop signal can end it.
    if (!WaitReadable(-1)) return false;
    return SSL_accept(ssl_.get()) == 1;
  }

  long Read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    // OpenSSL may still hold decrypted bytes of an earlier record. The socket can be silent then,
    // and waiting on it would stall although data is at hand.
    if (SSL_pending(ssl_.get()) == 0 && !WaitReadable(-1)) return -1;
    const int cap = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    const int got = SSL_read(ssl_.get(), buffer, cap);
    if (got > 0) return got;
    // Only the peer's close_notify counts as a clean end; a connection cut without it gives -1.
    return SSL_get_error(ssl_.get(), got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

  bool WriteAll(std::string_view data) override {
    while (!data.empty()) {
      // SSL_write takes an int length, so 2.5 GiB goes out as requests of at most 1 GiB.
      const std::size_t piece = data.size() > (1u << 30) ? (1u << 30) : data.size();
      const int sent = SSL_write(ssl_.get(), data.data(), static_cast<int>(piece));
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void FinishWriting() override {
    if (finished_writing_) return;
    finished_writing_ = true;
    // close_notify must leave before the base class sends the FIN, because nothing can be written
    // after that.
    SSL_shutdown(ssl_.get());
    SocketStream::FinishWriting();
  }

 private:
  tls::SslPtr ssl_;
  bool finished_writing_ = false;
};

class OpenSslServerTls final : public ServerTls {
 public:
  OpenSslServerTls(const std::vector<std::string>& names, bool expired)
      : credentials_(tls::MakeServerCredentials(
            names, expired ? tls::Validity::kExpired : tls::Validity::kCurrent)),
        context_(tls::MakeServerContext(credentials_)) {}

  const std::string& ca_certificate_pem() const override { return credentials_.ca_certificate_pem; }

  std::unique_ptr<SocketStream> StreamFor(net::NativeSocket socket,
                                          const net::StopSignal& stop) const override {
    return std::make_unique<TlsStream>(socket, stop, context_.get());
  }

 private:
  // Declared before context_, which is built from it; members are initialised in declaration
  // order.
  tls::ServerCredentials credentials_;
  tls::SslContextPtr context_;
};

}  // namespace

std::unique_ptr<ServerTls> MakeInProcessTls(const std::vector<std::string>& names, bool expired) {
  return std::make_unique<OpenSslServerTls>(names, expired);
}

}  // namespace reelpost::testing::detail
