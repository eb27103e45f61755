// One HTTP/1.1 exchange, the part of the client each backend provides
// (posix/: libcurl's multi interface; windows/: WinInet). Every step blocks
// on the calling thread until its condition holds ("the head is out", "this
// piece reached the connection", "the reply head arrived", "reply bytes are
// buffered"), the transfer fails, a time limit runs out, the poll hook asks
// to stop, or one of the close signals is raised.
//
// What every backend keeps:
// - Status events reach the sink on the calling thread, during the step that
//   caused them, in the order they happened.
// - A failed transfer keeps its first failure; reply bytes already buffered
//   can still be read.
// - The receive time-out counts from the last byte accepted or received; the
//   deadline counts from when it was set and ends any step with
//   kErrorInternetTimeout; the poll hook is asked as http_client.h says.
// - The body never exceeds the announced length; no Expect, Accept or
//   chunked transfer encoding is sent unless added.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/http_close_signal.h"
#include "platform/result_codes.h"

namespace reelpost::platform::detail {

inline constexpr std::size_t kReplyBufferLimit = 1u << 20;

// Bounds on a reply head, the same on every backend. A head larger than
// kMaxReplyHeadBytes, or one still arriving kReplyHeadTimeLimit after its
// first byte, is a reply not understood (kErrorHttpInvalidServerResponse):
// a service's heads are well under 2 KiB and arrive in one piece.
inline constexpr std::size_t kMaxReplyHeadBytes = 64u << 10;
inline constexpr std::chrono::milliseconds kReplyHeadTimeLimit{30'000};

struct TransferEvent {
  InternetStatus status{};
  std::u16string text;
  uint32_t count = 0;
};

struct TransferRequest {
  std::string url;   // absolute http or https address
  std::string host;  // shown while the name is resolved
  std::string verb;
  std::string agent;
  std::vector<std::string> headers;  // checked lines of the added blocks
  std::chrono::milliseconds connect_timeout{kDefaultConnectTimeout};
  std::chrono::milliseconds receive_timeout{kDefaultReceiveTimeout};
  // Send may use and leave cached connections (SetSharedConnections).
  bool shared_connections = false;
  // Someone takes the status events; when not, a backend may skip work
  // that only feeds them.
  bool observed = true;
};

// Each backend derives its transfer from this and provides Create and
// CheckUrl.
class HttpTransfer {
 public:
  using EventSink = std::function<void(const TransferEvent&)>;

  static std::unique_ptr<HttpTransfer> Create(EventSink sink,
                                              std::vector<std::shared_ptr<CloseSignal>> close_signals);
  virtual ~HttpTransfer() = default;

  // Head and whole body; returns once the reply head arrived.
  virtual Status Send(const TransferRequest& request, std::string_view body) = 0;
  // Head with Content-Length `total_length`; returns once the head is out.
  virtual Status BeginSend(const TransferRequest& request, uint64_t total_length) = 0;
  // Returns once every byte of `piece` has been written to the connection.
  virtual Status Write(std::span<const std::byte> piece) = 0;
  // Body bytes written to the connection so far, a failed Write's included.
  virtual uint64_t body_bytes_handed() const = 0;
  // Returns once the reply head arrived; every announced byte must be written.
  virtual Status End() = 0;

  // These apply from the next blocking step on; a steady schedule counts
  // from when it was set.
  virtual void SetPollHook(PollHook hook) = 0;
  virtual void SetPollSchedule(PollSchedule schedule) = 0;
  virtual void SetDeadline(std::chrono::steady_clock::time_point deadline) = 0;

  virtual std::optional<int32_t> status_code() const = 0;
  // The header lines of the reply head (no status line, no line ends), once
  // it arrived.
  virtual const std::vector<std::string>& reply_header_lines() const = 0;
  virtual Status QueryDataAvailable(std::size_t& bytes_available) = 0;
  virtual Status Read(std::span<std::byte> buffer, std::size_t& bytes_read) = 0;

  // True once a connection to the server was set up.
  virtual bool connected() const = 0;
  // "ADDRESS:PORT" the last connection attempt went to, after
  // REELPOST_CONNECT_TO and any proxy; empty before one.
  virtual std::string dialled_address() const = 0;

  // Checks a request before anything is set up: the address must parse as
  // http or https. `host` receives its host name.
  static Status CheckUrl(const std::string& url, std::string& host);
};

}  // namespace reelpost::platform::detail
