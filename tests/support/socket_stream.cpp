#include "support/socket_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace reelpost::testing::detail {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SocketStream::SocketStream(int socket_fd, SSL_CTX* tls_context, int stop_fd)
    : socket_fd_(socket_fd), stop_fd_(stop_fd) {
  if (tls_context == nullptr) return;
  ssl_.reset(SSL_new(tls_context));
  if (!ssl_ || SSL_set_fd(ssl_.get(), socket_fd) != 1) {
    throw std::runtime_error("loopback server: SSL_new failed");
  }
}

bool SocketStream::Handshake() {
  if (!ssl_) return true;
  if (!WaitReadable(-1)) return false;
  return SSL_accept(ssl_.get()) == 1;
}

bool SocketStream::WaitReadable(int timeout_milliseconds) const {
  pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, timeout_milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

long SocketStream::Read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  if (ssl_) {
    if (SSL_pending(ssl_.get()) == 0 && !WaitReadable(-1)) return -1;
    int cap = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    int got = SSL_read(ssl_.get(), buffer, cap);
    if (got > 0) return got;
    return SSL_get_error(ssl_.get(), got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  for (;;) {
    if (!WaitReadable(-1)) return -1;
    ssize_t got = ::recv(socket_fd_, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<long>(got);
  }
}

bool SocketStream::WriteAll(std::string_view data) {
  while (!data.empty()) {
    std::size_t piece = data.size() > (1u << 30) ? (1u << 30) : data.size();
    long sent;
    if (ssl_) {
      sent = SSL_write(ssl_.get(), data.data(), static_cast<int>(piece));
      if (sent <= 0) return false;
    } else {
      sent = ::send(socket_fd_, data.data(), piece, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void SocketStream::FinishWriting() {
  if (finished_writing_) return;
  finished_writing_ = true;
  if (ssl_) SSL_shutdown(ssl_.get());
  ::shutdown(socket_fd_, SHUT_WR);
}

void SocketStream::Drain(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  char scratch[64 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !WaitReadable(static_cast<int>(left.count()))) return;
    // Raw bytes: after close_notify nothing of the TLS stream matters any more.
    ssize_t got = ::recv(socket_fd_, scratch, sizeof scratch, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

}  // namespace reelpost::testing::detail
