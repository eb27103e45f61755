/*
 * Moves raw bytes over one loopback socket, and separately holds connections open to keep a
 * listener's queue occupied. Both reading loops go through ReceiveSome, which stops them by noting
 * in end_ how the stream ended.
 */
#include "support/loopback_client.h"

#include <algorithm>

namespace reelpost::testing {

constexpr int kSilenceMilliseconds = 10'000;

LoopbackClient::LoopbackClient(uint16_t port) : socket_(net::ConnectToLoopback(port)) {
  if (socket_.valid()) net::SetReceiveTimeout(socket_.get(), kSilenceMilliseconds);
}

bool LoopbackClient::Send(std::string_view data) {
  while (!data.empty()) {
    const long sent = net::Send(socket_.get(), data.data(), data.size());
    if (sent <= 0) {
      end_ = net::LastFailureWasReset() ? End::kReset : End::kFailed;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LoopbackClient::ReceiveSome(std::string& received, std::size_t most) {
  // An end is final: after a failed Send, too, nothing more is received.
  if (end_ != End::kOpen) return false;
  char buffer[16 * 1024];
  const long got = net::Receive(socket_.get(), buffer, std::min(most, sizeof buffer));
  if (got > 0) {
    received.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0) {
    end_ = End::kClosed;
  } else {
    end_ = net::LastFailureWasReset() ? End::kReset : End::kFailed;
  }
  return false;
}

std::string LoopbackClient::ReadUntilClosed() {
  std::string received;
  while (ReceiveSome(received, SIZE_MAX)) {
  }
  return received;
}

std::string LoopbackClient::Read(std::size_t size) {
  std::string received;
  // Asking only for the remainder leaves surplus bytes in the socket for the next call. For a size
  // of 20000 the first receive asks for 16384 bytes and, if all arrive, the second for 3616.
  while (received.size() < size && ReceiveSome(received, size - received.size())) {
  }
  return received;
}

// A backlog of 0 leaves room for one queued connection; the other attempts
// fill what the system adds to that.
SaturatedListener::SaturatedListener() : listener_(net::ListenOnLoopback(0)) {
  port_ = net::LocalPort(listener_.get());
  for (net::Socket& pending : pending_) pending = net::StartConnectToLoopback(port_);
}

}  // namespace reelpost::testing
