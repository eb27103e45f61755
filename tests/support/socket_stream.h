// The byte stream of one accepted connection of the loopback server. Every
// wait also watches the server's stop signal, so a server that stops never
// waits on a silent peer. Plain here; TLS streams derive from it.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/socket.h"

namespace reelpost::testing::detail {

class SocketStream {
 public:
  // Neither the socket nor the signal is owned.
  SocketStream(net::NativeSocket socket, const net::StopSignal& stop)
      : socket_(socket), stop_(stop) {}
  virtual ~SocketStream() = default;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // Runs the TLS handshake (nothing for plain connections).
  virtual bool Handshake() { return true; }
  // Bytes read (> 0), 0 when the peer ended the stream, -1 on error or stop.
  virtual long Read(char* buffer, std::size_t size);
  virtual bool WriteAll(std::string_view data);
  // Ends our direction cleanly: a TCP FIN (after TLS close_notify).
  virtual void FinishWriting();
  // Reads and drops what the peer still sends, for at most `milliseconds`,
  // so a reply sent early is not wiped out by a reset.
  void Drain(int milliseconds);

 protected:
  // Waits until the socket is readable; false when the server stops.
  bool WaitReadable(int timeout_milliseconds) const;
  net::NativeSocket socket() const { return socket_; }

 private:
  net::NativeSocket socket_;
  const net::StopSignal& stop_;
};

}  // namespace reelpost::testing::detail
