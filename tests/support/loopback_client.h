// A raw TCP client of 127.0.0.1, for checking the exact bytes in both
// directions and how a server ends a connection. Reads give up after ten
// seconds of silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/socket.h"

namespace reelpost::testing {

class LoopbackClient {
 public:
  enum class End { kOpen, kClosed, kReset, kFailed };

  explicit LoopbackClient(uint16_t port);

  bool connected() const { return socket_.valid(); }
  // False when the connection broke before all of `data` went out; end()
  // then says how.
  bool Send(std::string_view data);
  // Everything until the stream ends (at once if it already did); end() then
  // says how.
  std::string ReadUntilClosed();
  // Exactly `size` bytes, fewer if the stream ends first.
  std::string Read(std::size_t size);
  End end() const { return end_; }

 private:
  // One receive into `received`; false when the stream ended.
  bool ReceiveSome(std::string& received, std::size_t most);

  net::Socket socket_;
  End end_ = End::kOpen;
};

// A listener whose accept queue is full, so a further connection attempt
// waits until its own time-out. Its sockets close with the object.
class SaturatedListener {
 public:
  SaturatedListener();
  uint16_t port() const { return port_; }

 private:
  net::Socket listener_;
  net::Socket pending_[3];
  uint16_t port_ = 0;
};

}  // namespace reelpost::testing
