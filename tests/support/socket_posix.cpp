#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "support/socket.h"

namespace reelpost::testing::net {
namespace {

// A peer that disappears must end one connection, not the test process.
void Startup() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Reports errno, so it must run before another system call can overwrite the value.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("socket: " + what + ": " + std::strerror(errno));
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

Socket NewSocket() {
  Startup();
  return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool Connect(NativeSocket socket, uint16_t port) {
  const sockaddr_in address = LoopbackAddress(port);
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

Wait Poll(pollfd* fds, nfds_t count, int timeout_milliseconds) {
  for (;;) {
    const int ready = ::poll(fds, count, timeout_milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::kFailed;
    if (ready == 0) return Wait::kTimedOut;
    // The stop signal is tested first and wins when the socket is ready as well. An error or
    // hang-up on the socket counts as kReady, so the next Send or Receive reveals it.
    if (count > 1 && fds[1].revents != 0) return Wait::kStopped;
    return Wait::kReady;
  }
}

}  // namespace

void Socket::Close() {
  if (valid()) ::close(socket_);
  // Forgetting the descriptor makes a second Close do nothing; the number may by then belong to
  // another file.
  socket_ = kInvalidSocket;
}

StopSignal::StopSignal() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
  reader_ = Socket(fds[0]);
  writer_ = Socket(fds[1]);
}

// Nothing here reads the byte back, so the pipe stays readable and later waits on this signal
// return kStopped too.
void StopSignal::Trigger() {
  const char stop = 1;
  while (::write(writer_.get(), &stop, 1) < 0 && errno == EINTR) {
  }
}

Wait WaitReadable(NativeSocket socket, const StopSignal& stop, int timeout_milliseconds) {
  pollfd fds[2] = {{socket, POLLIN, 0}, {stop.waitable(), POLLIN, 0}};
  return Poll(fds, 2, timeout_milliseconds);
}

Wait WaitReadable(NativeSocket socket, int timeout_milliseconds) {
  pollfd fds[1] = {{socket, POLLIN, 0}};
  return Poll(fds, 1, timeout_milliseconds);
}

Wait WaitWritable(NativeSocket socket, const StopSignal& stop, int timeout_milliseconds) {
  pollfd fds[2] = {{socket, POLLOUT, 0}, {stop.waitable(), POLLIN, 0}};
  return Poll(fds, 2, timeout_milliseconds);
}

Socket BindOnLoopback() {
  Socket bound = NewSocket();
  if (!bound.valid()) Fail("socket");
  // Port 0 asks the kernel for a free port, which avoids clashes between tests running side by
  // side.
  const sockaddr_in address = LoopbackAddress(0);
  if (::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail("bind");
  }
  return bound;
}

Socket ListenOnLoopback(int backlog) {
  Socket listener = BindOnLoopback();
  if (::listen(listener.get(), backlog) != 0) Fail("listen");
  return listener;
}

uint16_t LocalPort(NativeSocket socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail("getsockname");
  }
  return ntohs(address.sin_port);
}

Socket Accept(NativeSocket listener) {
  for (;;) {
    Socket accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted.valid() || errno != EINTR) return accepted;
  }
}

Socket ConnectToLoopback(uint16_t port) {
  Socket socket = NewSocket();
  // A refused connection gives an empty Socket here, where StartConnectToLoopback would throw.
  if (!socket.valid() || !Connect(socket.get(), port)) return Socket();
  return socket;
}

Socket StartConnectToLoopback(uint16_t port) {
  Socket socket = NewSocket();
  if (!socket.valid()) Fail("socket");
  // Must precede the connect, which can then return at once with EINPROGRESS; WaitWritable tells
  // when the attempt has ended, in success or failure.
  SetNonBlocking(socket.get());
  if (!Connect(socket.get(), port) && errno != EINPROGRESS) Fail("connect");
  return socket;
}

void SetNonBlocking(NativeSocket socket) {
  // The current flags are read first because F_SETFL replaces the whole set.
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) Fail("O_NONBLOCK");
}

// May send less than `size`, so callers continue from the returned count. MSG_NOSIGNAL turns a
// write to a vanished peer into EPIPE instead of a signal.
long Send(NativeSocket socket, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<long>(sent);
  }
}

long Receive(NativeSocket socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

// EPIPE counts as well, since a send on a connection already known to be broken reports that.
bool LastFailureWasReset() { return errno == ECONNRESET || errno == EPIPE; }

bool LastFailureWasWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

std::string LastFailureText() { return std::strerror(errno); }

void ShutdownWrite(NativeSocket socket) { ::shutdown(socket, SHUT_WR); }

void ShutdownBoth(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }

// Lingering for zero seconds makes the close drop unsent data and send a reset instead of a FIN.
void SetAbortiveClose(NativeSocket socket) {
  const linger abort_on_close{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

void SetNoDelay(NativeSocket socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SetReceiveBuffer(NativeSocket socket, int bytes) {
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) Fail("SO_RCVBUF");
}

void SetReceiveTimeout(NativeSocket socket, int milliseconds) {
  // Splits into whole seconds and microseconds: 1500 gives 1 and 500000. A receive that runs out
  // of time fails with EAGAIN, which LastFailureWasWouldBlock recognises; 0 means no limit.
  const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

}  // namespace reelpost::testing::net
