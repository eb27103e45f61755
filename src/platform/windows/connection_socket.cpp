#include "platform/windows/connection_socket.h"

#include <winsock2.h>  // before windows.h, which it includes
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace reelpost::platform::windows {
namespace {

// Handle values are multiples of 4 and handed out from the lowest free one,
// so every live handle lies well below this.
uintptr_t HandleValueBound() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) count = 4096;
  return 4 * (2 * static_cast<uintptr_t>(count) + 256);
}

std::string Numeric(const sockaddr_storage& address, int length, bool with_port) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return with_port ? std::string(host) + ":" + port : std::string(host);
}

uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

// The endpoints of a connected socket; none for anything else.
std::optional<ConnectionSocket::Seen> Look(uintptr_t handle) {
  const auto socket = static_cast<SOCKET>(handle);
  sockaddr_storage peer{};
  int peer_length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return std::nullopt;
  }
  sockaddr_storage local{};
  int local_length = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return std::nullopt;
  }
  return ConnectionSocket::Seen{handle, Numeric(local, local_length, true),
                                Numeric(peer, peer_length, true)};
}

bool SameConnection(const ConnectionSocket::Seen& a, const ConnectionSocket::Seen& b) {
  return a.handle == b.handle && a.local == b.local && a.peer == b.peer;
}

}  // namespace

WinsockScope::WinsockScope() {
  WSADATA data;
  ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockScope::~WinsockScope() {
  if (ok_) WSACleanup();
}

ConnectionSocket::Snapshot ConnectionSocket::Take(uint16_t peer_port) {
  Snapshot snapshot;
  const uintptr_t bound = HandleValueBound();
  for (uintptr_t handle = 4; handle < bound; handle += 4) {
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (getpeername(static_cast<SOCKET>(handle), reinterpret_cast<sockaddr*>(&peer), &length) !=
            0 ||
        (peer_port != 0 && PortOf(peer) != peer_port)) {
      continue;
    }
    if (auto seen = Look(handle)) snapshot.push_back(std::move(*seen));
  }
  return snapshot;
}

std::vector<ConnectionSocket> ConnectionSocket::FindAllNew(const Snapshot& before,
                                                           const Snapshot& after,
                                                           std::string_view peer_address) {
  std::vector<ConnectionSocket> found;
  for (const Seen& seen : after) {
    const bool old = std::any_of(before.begin(), before.end(), [&](const Seen& earlier) {
      return SameConnection(earlier, seen);
    });
    if (old || !seen.peer.starts_with(std::string(peer_address) + ":")) continue;
    found.push_back(ConnectionSocket(seen));
  }
  return found;
}

std::optional<ConnectionSocket> ConnectionSocket::FindNew(const Snapshot& before,
                                                          const Snapshot& after,
                                                          std::string_view peer_address) {
  std::vector<ConnectionSocket> found = FindAllNew(before, after, peer_address);
  // Two or more: none is surely ours.
  if (found.size() != 1) return std::nullopt;
  return std::move(found.front());
}

bool ConnectionSocket::Current() const {
  const auto now = Look(seen_.handle);
  return now && SameConnection(*now, seen_);
}

void ConnectionSocket::Cut() const { shutdown(static_cast<SOCKET>(seen_.handle), SD_BOTH); }

ConnectionSocket::Wait ConnectionSocket::WaitReadable(std::chrono::milliseconds timeout) const {
  WSAPOLLFD entry{static_cast<SOCKET>(seen_.handle), POLLRDNORM, 0};
  const int ready = WSAPoll(&entry, 1, static_cast<INT>(timeout.count()));
  if (ready < 0) return Wait::kFailed;
  return ready == 0 ? Wait::kTimedOut : Wait::kReadable;
}

long ConnectionSocket::Peek(std::span<char> buffer) const {
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  const int got = recv(static_cast<SOCKET>(seen_.handle), buffer.data(), size, MSG_PEEK);
  return got == SOCKET_ERROR ? -1 : got;
}

std::optional<std::size_t> ConnectionSocket::Waiting() const {
  u_long waiting = 0;
  if (ioctlsocket(static_cast<SOCKET>(seen_.handle), FIONREAD, &waiting) != 0) return std::nullopt;
  return waiting;
}

}  // namespace reelpost::platform::windows
