// Connections, TLS sessions and name look-ups kept between the exchanges of
// sessions that opt in (InternetSession::SetSharedConnections): without
// them every sign-in and catalogue request pays a TCP connect, a TLS
// handshake, a read of the CA file and a resolver thread of its own.
//
// - Shares are libcurl share handles (connections, TLS sessions, DNS) with
//   lock callbacks, each with a multi handle to drive its transfers, one per
//   destination setting: the CA file (its path and
//   which file it is), REELPOST_CONNECT_TO and the proxy variables. A
//   request made under other settings never meets a connection made under
//   these.
// - A share serves one transfer at a time: libcurl's shared connection
//   cache is not safe for concurrent transfers on several threads. A second
//   concurrent exchange with the same settings gets a share of its own.
// - At most kMaxShares exist; to make room the least recently used idle one
//   is dropped, its connections closed; when every one is busy the exchange
//   goes unshared. A share unused for kIdleShareLimit is dropped at the next
//   lease. Within a share libcurl's own limits hold: kMaxCachedConnections
//   per share and CURLOPT_MAXAGE_CONN for an idle connection.
// - A connection outlives the transfer that made it, so shared transfers
//   must leave libcurl no callback pointing at themselves that it keeps on
//   the connection (the close-socket callback).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace reelpost::platform::detail {

inline constexpr std::size_t kMaxShares = 8;
inline constexpr long kMaxCachedConnections = 4;
inline constexpr std::chrono::seconds kIdleShareLimit{120};

class Share;

// The right to use one share for one transfer; gives it back when destroyed.
// Destroy it only once the transfer's easy handle is cleaned up.
class ShareLease {
 public:
  ShareLease() = default;
  explicit ShareLease(std::shared_ptr<Share> share) : share_(std::move(share)) {}
  ~ShareLease();
  ShareLease(ShareLease&&) noexcept = default;
  ShareLease& operator=(ShareLease&& other) noexcept;
  ShareLease(const ShareLease&) = delete;
  ShareLease& operator=(const ShareLease&) = delete;

  explicit operator bool() const { return share_ != nullptr; }
  CURLSH* handle() const;
  // The multi handle kept with the share, for the one transfer using it.
  CURLM* multi() const;

 private:
  void Release();
  std::shared_ptr<Share> share_;
};

// A share for a transfer under these settings (proxy variables are read
// here), or none when every share is busy or libcurl cannot make one.
ShareLease LeaseShare(const std::string& ca_file, const std::vector<std::string>& connect_to);

}  // namespace reelpost::platform::detail
