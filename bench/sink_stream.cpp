/*
 * Carries bytes over one accepted socket, through OpenSSL if a TLS context was given and with
 * plain recv and send otherwise. Handshake comes before the first Read or WriteAll.
 */
#include "sink_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace reelpost::bench {

SinkStream::SinkStream(int socket_fd, SSL_CTX* tls_context) : fd_(socket_fd) {
  if (tls_context != nullptr) ssl_.reset(SSL_new(tls_context));
}

SinkStream::~SinkStream() {
  // The closing alert has to be sent while the descriptor is still open.
  if (ssl_) SSL_shutdown(ssl_.get());
  ssl_.reset();
  ::close(fd_);
}

bool SinkStream::Handshake() {
  if (!ssl_) return true;
  return SSL_set_fd(ssl_.get(), fd_) == 1 && SSL_accept(ssl_.get()) == 1;
}

long SinkStream::Read(char* buffer, std::size_t size) {
  if (ssl_) {
    const int got =
        SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (got > 0) return got;
    // Only the peer's closing alert counts as the end of the stream; a TLS connection cut without
    // it is an error.
    return SSL_get_error(ssl_.get(), got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool SinkStream::WriteAll(std::string_view data) {
  while (!data.empty()) {
    long sent = 0;
    if (ssl_) {
      sent = SSL_write(ssl_.get(), data.data(),
                       static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
      if (sent <= 0) return false;
    } else {
      sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
    }
    // A send may take only part of the data; the loop continues with the rest.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace reelpost::bench
