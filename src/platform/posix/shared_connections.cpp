/*
 * Lends out libcurl share and multi handles so that later requests with the same settings can
 * reuse connections, TLS sessions and DNS answers. LeaseShare builds a text key from the CA file,
 * the connect-to entries and the proxy variables, and the pool hands over an idle share with that
 * key or makes a new one. A share stays busy until its lease is destroyed or overwritten. One pool
 * mutex guards the list and the busy flags, while each share has its own locks for libcurl.
 */
#include "platform/posix/shared_connections.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/http_client.h"

namespace reelpost::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Every variable libcurl reads to pick a proxy for http and https.
constexpr std::array kProxyVariables = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                        "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Which file a path names now, so a CA file replaced in place is a change.
std::string FileIdentity(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return "-";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

// Shares are matched on this whole text. A variable set to nothing gives "http_proxy=" and a
// missing one "http_proxy unset", so the two cases stay apart.
std::string SettingsKey(const std::string& ca_file, const std::vector<std::string>& connect_to) {
  std::string key = "ca=" + ca_file + "@" + FileIdentity(ca_file) + "\n";
  for (const auto& entry : connect_to) key += "to=" + entry + "\n";
  for (const char* name : kProxyVariables) {
    const char* value = std::getenv(name);
    key += std::string(name) + (value != nullptr ? "=" + std::string(value) : " unset") + "\n";
  }
  return key;
}

}  // namespace

// One libcurl share handle and its locks, one lock per kind of data.
class Share {
 public:
  explicit Share(std::string key)
      : key_(std::move(key)), handle_(curl_share_init()), multi_(curl_multi_init()) {
    // The chain stops at the first step that fails, and Close then nulls both handles, which is
    // how Acquire sees the failure.
    const bool ok =
        handle_ != nullptr && multi_ != nullptr &&
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxCachedConnections) == CURLM_OK &&
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) Close();
  }
  // Closes the connections it caches. No easy handle may use it any more.
  ~Share() { Close(); }
  // libcurl holds this object's address as callback data, so a copy's handle would call back into
  // the original.
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* handle() const { return handle_; }
  CURLM* multi() const { return multi_; }
  const std::string& key() const { return key_; }

  // Guarded by the pool's mutex.
  bool busy = false;
  // Set by Flush on a leased share, which can't be closed yet; Release then removes it.
  bool drop_when_released = false;
  Clock::time_point last_used = Clock::now();

 private:
  static void Lock(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* self) {
    static_cast<Share*>(self)->Mutex(data).lock();
  }
  static void Unlock(CURL* /*easy*/, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->Mutex(data).unlock();
  }
  // Runs again from the destructor after a failed setup, so each handle is nulled as it is freed.
  void Close() {
    if (multi_ != nullptr) curl_multi_cleanup(std::exchange(multi_, nullptr));
    if (handle_ != nullptr) curl_share_cleanup(std::exchange(handle_, nullptr));
  }

  // Kinds past the end of the array share the last mutex instead of indexing out of bounds.
  std::mutex& Mutex(curl_lock_data data) {
    return locks_[std::min<std::size_t>(static_cast<std::size_t>(data), locks_.size() - 1)];
  }

  std::string key_;
  CURLSH* handle_;
  CURLM* multi_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
};

namespace {

// The shares, most recently used first. Shares leave the list under the
// mutex and are destroyed outside it: closing TLS connections writes to
// sockets.
class SharePool {
 public:
  static SharePool& Instance() {
    static SharePool pool;
    return pool;
  }

  // Returns null when the list is full and every share is busy, or when libcurl setup fails.
  std::shared_ptr<Share> Acquire(std::string key) {
    // Declared before the lock, so it is destroyed after the mutex is released, and the
    // connections close there.
    std::vector<std::shared_ptr<Share>> dropped;
    std::lock_guard lock(mutex_);
    DropIdleOnesOlderThan(Clock::now() - kIdleShareLimit, dropped);
    const auto idle_match = std::find_if(shares_.begin(), shares_.end(), [&key](const auto& share) {
      return !share->busy && share->key() == key;
    });
    if (idle_match != shares_.end()) {
      std::shared_ptr<Share> share = *idle_match;
      shares_.erase(idle_match);
      return Hand(std::move(share));
    }
    if (shares_.size() >= kMaxShares) {
      const auto least_recent = std::find_if(shares_.rbegin(), shares_.rend(),
                                             [](const auto& share) { return !share->busy; });
      if (least_recent == shares_.rend()) return nullptr;
      dropped.push_back(*least_recent);
      // A reverse iterator's base() is one element further on, so step first: with three shares
      // and the last one idle, least_recent.base() is index 3 and the erased index is 2.
      shares_.erase(std::next(least_recent).base());
    }
    auto share = std::make_shared<Share>(std::move(key));
    if (share->handle() == nullptr) return nullptr;
    return Hand(std::move(share));
  }

  void Release(const std::shared_ptr<Share>& share) {
    std::shared_ptr<Share> dropped;
    std::lock_guard lock(mutex_);
    share->busy = false;
    share->last_used = Clock::now();
    if (share->drop_when_released) {
      dropped = share;
      shares_.erase(std::remove(shares_.begin(), shares_.end(), share), shares_.end());
    }
  }

  void Flush() {
    std::vector<std::shared_ptr<Share>> dropped;
    std::lock_guard lock(mutex_);
    for (const auto& share : shares_) {
      if (share->busy) share->drop_when_released = true;
    }
    // Every idle share was last used before max(), so all of them go.
    DropIdleOnesOlderThan(Clock::time_point::max(), dropped);
  }

 private:
  // Inserting at the front keeps the list ordered by last hand-out, which Acquire's search from
  // the back relies on.
  std::shared_ptr<Share> Hand(std::shared_ptr<Share> share) {
    share->busy = true;
    shares_.insert(shares_.begin(), share);
    return share;
  }

  // Copies the stale shares out first, because remove_if leaves unspecified values in the tail it
  // returns.
  void DropIdleOnesOlderThan(Clock::time_point limit,
                             std::vector<std::shared_ptr<Share>>& dropped) {
    const auto stale = [limit](const auto& share) {
      return !share->busy && share->last_used < limit;
    };
    std::copy_if(shares_.begin(), shares_.end(), std::back_inserter(dropped), stale);
    shares_.erase(std::remove_if(shares_.begin(), shares_.end(), stale), shares_.end());
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Share>> shares_;
};

}  // namespace

ShareLease::~ShareLease() { Release(); }

ShareLease& ShareLease::operator=(ShareLease&& other) noexcept {
  if (this != &other) {
    Release();
    share_ = std::move(other.share_);
  }
  return *this;
}

CURLSH* ShareLease::handle() const { return share_ ? share_->handle() : nullptr; }
CURLM* ShareLease::multi() const { return share_ ? share_->multi() : nullptr; }

// The exchange empties the lease, so a second call, such as the destructor after a move, does
// nothing.
void ShareLease::Release() {
  if (share_) SharePool::Instance().Release(std::exchange(share_, nullptr));
}

ShareLease LeaseShare(const std::string& ca_file, const std::vector<std::string>& connect_to) {
  return ShareLease(SharePool::Instance().Acquire(SettingsKey(ca_file, connect_to)));
}

}  // namespace reelpost::platform::detail

namespace reelpost::platform {

void FlushSharedConnections() { detail::SharePool::Instance().Flush(); }

}  // namespace reelpost::platform
