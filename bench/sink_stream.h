// One accepted connection of the bench sink, plain or TLS, with blocking
// reads and writes.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace reelpost::bench {

class SinkStream {
 public:
  // Takes the socket; `tls_context` is null for plain connections.
  SinkStream(int socket_fd, SSL_CTX* tls_context);
  ~SinkStream();
  SinkStream(const SinkStream&) = delete;
  SinkStream& operator=(const SinkStream&) = delete;

  bool Handshake();
  // Bytes read (> 0), 0 at the end of the stream, -1 on error.
  long Read(char* buffer, std::size_t size);
  bool WriteAll(std::string_view data);

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  int fd_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace reelpost::bench
