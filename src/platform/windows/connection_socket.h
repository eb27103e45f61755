// The socket under a WinInet exchange, found from outside, for the two
// things WinInet gives no way to do (both measured under Wine 8):
// - End the connection. Nothing else stops WinInet: a close from another
//   thread does not interrupt a blocked call, closing a request reads the
//   rest of its reply first (an announced 4 GiB, a chunked body until the
//   server stops), and a head of endless lines grows in WinInet's memory
//   until the server stops. After shutdown() WinInet's next receive fails at
//   once; one already waiting for data is not woken (WinInet's own receive
//   time-out ends that one).
// - Look at the reply head before WinInet reads it. WinInet reports nothing
//   while a head arrives (no status callback until it is whole, and
//   HttpQueryInfo from another thread waits behind the reader for as long
//   as the head lasts), so its size can only be bounded by not letting
//   WinInet start on it before it is whole.
// WinInet reports no socket (INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO says 0
// under Wine). Ours is the one connection to the exchange's peer that
// appeared while the exchange connected; when that is not exactly one
// (another exchange to the same server connecting at the same moment, a
// proxy in between) the exchange goes without, as it did before.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::platform::windows {

// Keeps Winsock initialised for as long as it lives.
class WinsockScope {
 public:
  WinsockScope();
  ~WinsockScope();
  WinsockScope(const WinsockScope&) = delete;
  WinsockScope& operator=(const WinsockScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class ConnectionSocket {
 public:
  struct Seen {
    uintptr_t handle = 0;
    std::string local;  // numeric "address:port"
    std::string peer;
  };
  // The connected sockets of this process whose peer has this port (0: any).
  using Snapshot = std::vector<Seen>;
  static Snapshot Take(uint16_t peer_port);

  // The sockets in `after` and not in `before` whose peer address is
  // `peer_address` (numeric, as WinInet reports it).
  static std::vector<ConnectionSocket> FindAllNew(const Snapshot& before, const Snapshot& after,
                                                  std::string_view peer_address);
  // The one of them, if there is exactly one.
  static std::optional<ConnectionSocket> FindNew(const Snapshot& before, const Snapshot& after,
                                                 std::string_view peer_address);

  // Still the connection it was found as: WinInet may have closed it and
  // the handle value gone to another socket.
  bool Current() const;
  // Ends the stream both ways. The socket stays WinInet's to close.
  void Cut() const;

  enum class Wait { kReadable, kTimedOut, kFailed };
  Wait WaitReadable(std::chrono::milliseconds timeout) const;
  // Copies the bytes waiting to be read into `buffer` without taking them:
  // how many, 0 once the peer ended the stream, -1 on a failure.
  long Peek(std::span<char> buffer) const;
  // How many bytes wait to be read; never blocks.
  std::optional<std::size_t> Waiting() const;

 private:
  explicit ConnectionSocket(Seen seen) : seen_(std::move(seen)) {}
  Seen seen_;
};

}  // namespace reelpost::platform::windows
