// The WinInet side of one exchange, shared by the thread that makes the
// client calls and the worker that blocks in WinInet for it. Its handles are
// closed on the close queue (close_queue.h), never by either of them.
//
// - Steps run on the worker. The calling thread only ever calls Abandon(),
//   which cuts the connection if asked (connection_socket.h) and hands the
//   handles to the close queue (close_queue.h) without waiting: a system
//   that honours a close ends the blocked call, Wine's ends it at its next
//   receive once the connection is cut, and the worker ends with the call.
// - WinInet calls the status callback with our context while it closes,
//   on the closing thread or, when a call still blocks, later on the
//   worker's: both keep the exchange alive until they are done.
// - Every WinInet call first checks, under the gate, that the exchange was
//   not abandoned. Calls that cannot block are made holding the gate, calls
//   that can block without it, so Abandon() never waits for the network and
//   no closed handle is used after Abandon() returned (but for the instant
//   between that check and the blocking call, which WinInet gives no way to
//   close).
// - Status callbacks, on whichever thread WinInet makes them, and finished
//   steps are queued and signalled; the calling thread takes them.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/windows/connection_socket.h"
#include "platform/windows/http_target.h"
#include "platform/windows/tls_chain_check.h"
#include "platform/windows/tls_crypt_handles.h"
#include "platform/windows/wininet_handle.h"

namespace reelpost::platform::windows {

// Queued by the exchange, not by WinInet, while a plain reply head is
// awaited: the first of its bytes arrived, then each time more of its lines
// did; `count` is the whole lines seen so far.
inline constexpr uint32_t kStatusHeadBytesSeen = 0x80000040;

struct WinInetStatus {
  uint32_t status = 0;
  std::u16string text;  // statuses 10 to 21
  uint32_t count = 0;   // statuses 31 and 41
};

// What one finished step hands back to the calling thread.
struct StepOutcome {
  uint32_t error = 0;           // GetLastError of the failed call (or a TLS verdict); 0: done
  std::vector<std::byte> data;  // reply bytes read, or a written piece's buffer handed back
  std::size_t bytes_written = 0;
  // Once the reply head arrived:
  int32_t status_code = 0;
  uint64_t head_bytes = 0;
  std::vector<std::string> header_lines;
  std::optional<uint64_t> content_length;
};

struct ExchangePlan {
  HttpTarget target;
  std::string agent;
  std::string verb;
  std::string headers;  // the added lines, each ending in CR LF
  uint32_t connect_timeout_ms = 0;
  uint32_t transfer_timeout_ms = 0;  // WinInet's own send and receive limit
  std::string ca_file;               // the bundle to trust instead of the system store
  bool relax_authority = false;      // we check the chain against that bundle
  bool relax_name = false;           // we check the name, the connection went elsewhere
};

class WinInetExchange : public std::enable_shared_from_this<WinInetExchange> {
 public:
  static std::shared_ptr<WinInetExchange> Create();
  ~WinInetExchange();
  WinInetExchange(const WinInetExchange&) = delete;
  WinInetExchange& operator=(const WinInetExchange&) = delete;

  // Set whenever a status or an outcome was queued.
  HANDLE signal() const { return signal_.get(); }

  // --- on the worker; each returns 0 or the error of the call that failed.
  uint32_t Open(const ExchangePlan& plan);
  // With `check`, the server's chain is checked once the connection is set
  // up and before any byte of the head is written (WinInet says it is about
  // to send): a refused chain cuts the connection there, and its verdict is
  // what SendHead returns.
  uint32_t SendHead(uint32_t buffer_total, const ServerChainPolicy* check);
  uint32_t Write(std::span<const std::byte> bytes);
  // Waits for the reply head and fills the status fields of `outcome`. Over
  // plain HTTP on a connection that was found, WinInet starts reading only
  // once the head is whole and within kMaxReplyHeadBytes; a larger one fails
  // unread. Otherwise the bound is checked once WinInet has the whole head.
  void EndRequest(bool expects_body, StepOutcome& outcome);
  // Some reply bytes, as soon as there are any; none at the end.
  uint32_t ReadSome(std::size_t limit, std::vector<std::byte>& bytes);
  void Finish(StepOutcome outcome);

  // --- on the calling thread.
  // `cut`: end the connection first, for an exchange left unfinished (what
  // WinInet would otherwise read of it is unwanted).
  void Abandon(bool cut);
  std::vector<WinInetStatus> TakeStatuses();
  // Reply bytes waiting unread on the connection, when it is known; never
  // blocks.
  std::optional<std::size_t> WaitingBytes();
  std::deque<StepOutcome> TakeOutcomes();

 private:
  WinInetExchange() = default;

  template <typename Call>
  uint32_t Locked(Call call);
  template <typename Call>
  uint32_t Blocking(Call call);
  uint32_t AwaitWholeHead();
  void FindConnection(const ConnectionSocket::Snapshot& before);
  void CheckBeforeSending(HINTERNET request);
  uint32_t CheckAfterSending(const ServerChainPolicy& policy);
  void CutNewConnections();
  void QueueStatus(WinInetStatus status);
  uintptr_t context() const { return reinterpret_cast<uintptr_t>(this); }

  static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length);

  KernelHandle signal_;
  WinsockScope winsock_;

  SlimLock queue_lock_;
  std::vector<WinInetStatus> statuses_;
  std::deque<StepOutcome> outcomes_;
  std::string connected_address_;  // as status 21 gave it

  // Only while SendHead runs, on the worker: WinInet makes the callback that
  // checks the chain from within the send.
  struct SendCheck {
    const ServerChainPolicy* policy = nullptr;
    ConnectionSocket::Snapshot before;  // every connection before this one's
    std::optional<uint32_t> verdict;
  };
  SendCheck send_check_;

  SlimLock gate_;
  bool abandoned_ = false;
  uint16_t connect_port_ = 0;
  bool secure_ = false;
  uint32_t receive_limit_ms_ = 0;
  std::optional<ConnectionSocket> socket_;
  InternetHandles handles_;
};

}  // namespace reelpost::platform::windows
