// One HTTP/1.1 exchange on a private libcurl multi handle, driven on the
// calling thread. Each step drives the multi handle until that step's
// condition holds ("the head is out", "this piece reached the socket", "the
// reply head arrived", "reply bytes are buffered"), the transfer fails, the
// receive time-out of our own runs out, or one of the close signals is raised.
//
// Invariants:
// - libcurl is only ever called from the thread making the step; other
//   threads reach the transfer only through Wake().
// - A failed transfer keeps its first failure and has no easy handle left;
//   reply bytes already buffered can still be read.
// - At most kReplyBufferLimit reply bytes (plus one delivery) are buffered:
//   beyond that the receive side is paused until the caller reads.
// - Status events are queued by libcurl's callbacks and delivered between
//   perform rounds, in the order they happened.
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
};

class HttpTransfer {
 public:
  using EventSink = std::function<void(const TransferEvent&)>;

  HttpTransfer(EventSink sink, std::vector<std::shared_ptr<CloseSignal>> close_signals);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Head and whole body; returns once the reply head arrived.
  Status Send(const TransferRequest& request, std::string_view body);
  // Head with Content-Length `total_length`; returns once the head is out.
  Status BeginSend(const TransferRequest& request, uint64_t total_length);
  // Returns once every byte of `piece` has been written to the connection.
  Status Write(std::span<const std::byte> piece);
  // Returns once the reply head arrived; every announced byte must be written.
  Status End();

  std::optional<int32_t> status_code() const;
  Status QueryDataAvailable(std::size_t& bytes_available);
  Status Read(std::span<std::byte> buffer, std::size_t& bytes_read);

  // True once a connection to the server was set up.
  bool connected() const;

  // Checks a request before anything is set up: the address must parse as
  // http or https. `host` receives its host name.
  static Status CheckUrl(const std::string& url, std::string& host);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace reelpost::platform::detail
