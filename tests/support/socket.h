// TCP on 127.0.0.1 for the test servers and clients, the same calls on every
// platform: Berkeley sockets on Linux, Winsock on Windows. Every socket the
// tests make is blocking; waits that must end when a server stops go through
// WaitReadable with a StopSignal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace reelpost::testing::net {

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;  // SOCKET
inline constexpr NativeSocket kInvalidSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;
#endif

// Owns one socket and closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket socket) : socket_(socket) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : socket_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      socket_ = other.Release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  NativeSocket get() const { return socket_; }
  bool valid() const { return socket_ != kInvalidSocket; }
  NativeSocket Release() {
    const NativeSocket socket = socket_;
    socket_ = kInvalidSocket;
    return socket;
  }
  void Close();  // per platform

 private:
  NativeSocket socket_ = kInvalidSocket;
};

// Once triggered it stays readable for every wait that watches it, so one
// trigger releases all waiting threads at once.
class StopSignal {
 public:
  StopSignal();
  void Trigger();
  NativeSocket waitable() const { return reader_.get(); }

 private:
  Socket reader_;
  Socket writer_;
};

enum class Wait { kReady, kStopped, kTimedOut, kFailed };

// Waits until `socket` is readable (data, end of stream or an error to
// collect), the stop signal fires or `timeout_milliseconds` pass (-1: no
// limit).
Wait WaitReadable(NativeSocket socket, const StopSignal& stop, int timeout_milliseconds);
// The same, with no stop signal.
Wait WaitReadable(NativeSocket socket, int timeout_milliseconds);
// Waits until `socket` can take more bytes, the stop signal fires or the time
// passes.
Wait WaitWritable(NativeSocket socket, const StopSignal& stop, int timeout_milliseconds);

// Bound to 127.0.0.1 at an ephemeral port, not listening: a connection to
// it is refused, and no other socket takes the port while it lives. Throws
// std::runtime_error on failure.
Socket BindOnLoopback();
// Listens on 127.0.0.1 at an ephemeral port; throws std::runtime_error on failure.
Socket ListenOnLoopback(int backlog = 64);
uint16_t LocalPort(NativeSocket socket);
// An accepted connection, or an invalid socket when accept failed.
Socket Accept(NativeSocket listener);
// A connected socket, or an invalid one when 127.0.0.1:port refused.
Socket ConnectToLoopback(uint16_t port);
// A non-blocking socket whose connection to 127.0.0.1:port is under way.
Socket StartConnectToLoopback(uint16_t port);
// Sends and receives then return at once, failing with "would block" rather
// than waiting.
void SetNonBlocking(NativeSocket socket);

// Bytes moved (> 0), 0 at the end of the stream (Receive only), -1 on error.
// Send never raises SIGPIPE.
long Send(NativeSocket socket, const char* data, std::size_t size);
long Receive(NativeSocket socket, char* buffer, std::size_t size);
// Whether the last failed call on this thread failed because the peer reset
// the connection.
bool LastFailureWasReset();
// Whether it failed only because a non-blocking socket had no room or no data.
bool LastFailureWasWouldBlock();
// The last failure on this thread, as text.
std::string LastFailureText();

void ShutdownWrite(NativeSocket socket);
void ShutdownBoth(NativeSocket socket);
// Closing then sends a reset instead of a FIN.
void SetAbortiveClose(NativeSocket socket);
void SetNoDelay(NativeSocket socket);
// SO_RCVBUF; throws std::runtime_error when the system refuses.
void SetReceiveBuffer(NativeSocket socket, int bytes);
// Blocking receives fail after this long without data.
void SetReceiveTimeout(NativeSocket socket, int milliseconds);

}  // namespace reelpost::testing::net
