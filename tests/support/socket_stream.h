// The byte stream of one accepted connection, plain or TLS, for the loopback
// server. Every wait also watches the server's stop descriptor, so a server
// that stops never waits on a silent peer.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace reelpost::testing::detail {

// Owns a POSIX file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class SocketStream {
 public:
  // `tls_context` is null for plain connections. Neither descriptor is owned.
  SocketStream(int socket_fd, SSL_CTX* tls_context, int stop_fd);

  // Runs the TLS handshake (nothing for plain connections).
  bool Handshake();
  // Bytes read (> 0), 0 when the peer ended the stream, -1 on error or stop.
  long Read(char* buffer, std::size_t size);
  bool WriteAll(std::string_view data);
  // Ends our direction cleanly: TLS close_notify, then a TCP FIN.
  void FinishWriting();
  // Reads and drops what the peer still sends, for at most `milliseconds`,
  // so a reply sent early is not wiped out by a reset.
  void Drain(int milliseconds);

  int fd() const { return socket_fd_; }

 private:
  // Waits until the socket is readable; false when the server stops.
  bool WaitReadable(int timeout_milliseconds) const;

  int socket_fd_;
  int stop_fd_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  bool finished_writing_ = false;
};

}  // namespace reelpost::testing::detail
