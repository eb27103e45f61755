/*
 * Provides the loopback TCP sockets, waits and stop signal on Winsock, with the same functions as
 * the POSIX version. NewSocket runs Startup first, because Winsock calls fail until WSAStartup has
 * succeeded. Setup steps that end in Fail throw, while Accept, ConnectToLoopback, Send and Receive
 * return the failure and leave its code to WSAGetLastError, which the LastFailure functions read
 * on the same thread. Native converts the portable handle type back to SOCKET at each system call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <mutex>
#include <stdexcept>

#include "support/socket.h"

namespace reelpost::testing::net {
namespace {

// Winsock stays initialised until the process ends.
void Startup() {
  static std::once_flag once;
  // When the lambda throws, call_once leaves the flag unset, so the next NewSocket tries again.
  std::call_once(once, [] {
    WSADATA data;
    // WSAStartup returns its error code directly, and WSAGetLastError cannot be relied on before
    // it succeeds, so this does not go through Fail.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      throw std::runtime_error("socket: WSAStartup failed");
    }
  });
}

SOCKET Native(NativeSocket socket) { return static_cast<SOCKET>(socket); }

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("socket: " + what + ": " + LastFailureText());
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// WSASocketW makes an overlapped socket only when told to, unlike plain socket(), and the timeout
// set by SetReceiveTimeout needs one.
Socket NewSocket() {
  Startup();
  // Not inherited by child processes (the CLI tests start some).
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return Socket(static_cast<NativeSocket>(socket));
}

bool Connect(NativeSocket socket, uint16_t port) {
  const sockaddr_in address = LoopbackAddress(port);
  return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
         0;
}

// Winsock takes lengths as int. A size of 3000000000 becomes 2147483647 instead of wrapping to a
// negative number, and the caller sees a short transfer.
int Capped(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

Wait Poll(WSAPOLLFD* fds, ULONG count, int timeout_milliseconds) {
  const int ready = ::WSAPoll(fds, count, timeout_milliseconds);
  if (ready < 0) return Wait::kFailed;
  if (ready == 0) return Wait::kTimedOut;
  // Stop comes before readiness, so a busy socket cannot hide it. Error and hang-up flags on the
  // socket end up as kReady, and the next Send or Receive shows the cause.
  if (count > 1 && fds[1].revents != 0) return Wait::kStopped;
  return Wait::kReady;
}

}  // namespace

void Socket::Close() {
  if (valid()) ::closesocket(Native(socket_));
  socket_ = kInvalidSocket;
}

// Windows has no pipe that WSAPoll can watch: a connected pair of loopback
// sockets stands in for one.
StopSignal::StopSignal() {
  // One thread can do both ends: the listening backlog completes the connect before Accept is
  // called. The listener is needed only for this and is local to the constructor.
  const Socket listener = ListenOnLoopback(1);
  writer_ = ConnectToLoopback(LocalPort(listener.get()));
  if (!writer_.valid()) Fail("connect the stop signal");
  reader_ = Accept(listener.get());
  if (!reader_.valid()) Fail("accept the stop signal");
}

void StopSignal::Trigger() {
  const char stop = 1;
  // The byte is not read back here, so the reader stays readable and later waits also see the
  // stop.
  Send(writer_.get(), &stop, 1);
}

Wait WaitReadable(NativeSocket socket, const StopSignal& stop, int timeout_milliseconds) {
  // On Windows POLLIN also covers priority-band data; POLLRDNORM asks for normal data alone. A
  // pending connection on a listener counts as readable too.
  WSAPOLLFD fds[2] = {{Native(socket), POLLRDNORM, 0}, {Native(stop.waitable()), POLLRDNORM, 0}};
  return Poll(fds, 2, timeout_milliseconds);
}

Wait WaitReadable(NativeSocket socket, int timeout_milliseconds) {
  WSAPOLLFD fds[1] = {{Native(socket), POLLRDNORM, 0}};
  return Poll(fds, 1, timeout_milliseconds);
}

Wait WaitWritable(NativeSocket socket, const StopSignal& stop, int timeout_milliseconds) {
  WSAPOLLFD fds[2] = {{Native(socket), POLLWRNORM, 0}, {Native(stop.waitable()), POLLRDNORM, 0}};
  return Poll(fds, 2, timeout_milliseconds);
}

// The exclusive option is set before bind because it has no effect on a port already bound.
Socket BindOnLoopback() {
  Socket bound = NewSocket();
  if (!bound.valid()) Fail("socket");
  // No other socket may take the port over while this one holds it.
  const BOOL exclusive = TRUE;
  ::setsockopt(Native(bound.get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  // With port 0 the system chooses a free port, which LocalPort can report afterwards.
  const sockaddr_in address = LoopbackAddress(0);
  if (::bind(Native(bound.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    Fail("bind");
  }
  return bound;
}

Socket ListenOnLoopback(int backlog) {
  Socket listener = BindOnLoopback();
  if (::listen(Native(listener.get()), backlog) != 0) Fail("listen");
  return listener;
}

uint16_t LocalPort(NativeSocket socket) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail("getsockname");
  }
  return ntohs(address.sin_port);
}

Socket Accept(NativeSocket listener) {
  return Socket(static_cast<NativeSocket>(::accept(Native(listener), nullptr, nullptr)));
}

Socket ConnectToLoopback(uint16_t port) {
  Socket socket = NewSocket();
  // Returns an empty Socket when nothing listens, so a caller can test for that without catching
  // an exception.
  if (!socket.valid() || !Connect(socket.get(), port)) return Socket();
  return socket;
}

Socket StartConnectToLoopback(uint16_t port) {
  Socket socket = NewSocket();
  if (!socket.valid()) Fail("socket");
  SetNonBlocking(socket.get());
  // A non-blocking connect under way reports WSAEWOULDBLOCK here, where POSIX has EINPROGRESS.
  // WaitWritable with kReady then means that the connection can be used or that an error is
  // waiting.
  if (!Connect(socket.get(), port) && ::WSAGetLastError() != WSAEWOULDBLOCK) Fail("connect");
  return socket;
}

void SetNonBlocking(NativeSocket socket) {
  u_long non_blocking = 1;
  if (::ioctlsocket(Native(socket), FIONBIO, &non_blocking) != 0) Fail("FIONBIO");
}

// Can send fewer bytes than asked, through the cap or a full send buffer on a non-blocking socket,
// so the returned count matters.
long Send(NativeSocket socket, const char* data, std::size_t size) {
  const int sent = ::send(Native(socket), data, Capped(size), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

long Receive(NativeSocket socket, char* buffer, std::size_t size) {
  const int got = ::recv(Native(socket), buffer, Capped(size), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

// WSAECONNABORTED is included because Winsock can report a broken connection as aborted on the
// local side instead of reset by the peer.
bool LastFailureWasReset() {
  const int error = ::WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNABORTED;
}

bool LastFailureWasWouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

std::string LastFailureText() { return "Winsock error " + std::to_string(::WSAGetLastError()); }

void ShutdownWrite(NativeSocket socket) { ::shutdown(Native(socket), SD_SEND); }

void ShutdownBoth(NativeSocket socket) { ::shutdown(Native(socket), SD_BOTH); }

// Zero linger time turns the later closesocket into a reset that discards unsent data.
void SetAbortiveClose(NativeSocket socket) {
  const linger abort_on_close{1, 0};
  ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
}

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
// acknowledged.
void SetNoDelay(NativeSocket socket) {
  const BOOL on = TRUE;
  ::setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

void SetReceiveBuffer(NativeSocket socket, int bytes) {
  if (::setsockopt(Native(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes) != 0) {
    Fail("SO_RCVBUF");
  }
}

void SetReceiveTimeout(NativeSocket socket, int milliseconds) {
  // Winsock takes this timeout as a DWORD of milliseconds, not a timeval, so 1500 passes
  // unchanged. An expired receive fails with WSAETIMEDOUT, and 0 means no limit.
  const DWORD timeout = static_cast<DWORD>(milliseconds);
  ::setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
}

}  // namespace reelpost::testing::net
