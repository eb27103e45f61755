/*
 * Carries the plain TCP side of a server connection, waiting for the socket or the stop signal
 * before each receive. TLS streams reuse WaitReadable, FinishWriting and Drain.
 */
#include "support/socket_stream.h"

#include <algorithm>
#include <chrono>

namespace reelpost::testing::detail {

bool SocketStream::WaitReadable(int timeout_milliseconds) const {
  // A stop, a timeout and a poll failure all come back as false.
  return net::WaitReadable(socket_, stop_, timeout_milliseconds) == net::Wait::kReady;
}

long SocketStream::Read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  if (!WaitReadable(-1)) return -1;
  return net::Receive(socket_, buffer, size);
}

bool SocketStream::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // Send may take only part of the piece, so the loop advances by what was really sent.
    const long sent = net::Send(socket_, data.data(), std::min<std::size_t>(data.size(), 1u << 30));
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void SocketStream::FinishWriting() { net::ShutdownWrite(socket_); }

void SocketStream::Drain(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  char scratch[64 * 1024];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is worked out anew each round, so a peer that trickles data cannot stretch the
    // limit.
    if (left.count() <= 0 || !WaitReadable(static_cast<int>(left.count()))) return;
    // Raw bytes: after close_notify nothing of a TLS stream matters any more.
    if (net::Receive(socket_, scratch, sizeof scratch) <= 0) return;
  }
}

}  // namespace reelpost::testing::detail
