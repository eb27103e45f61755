// Shared state behind the client handles. A session's state is shared by the
// connections and requests made from it, so that closing the session reaches
// every call on them; a request's state is shared only with its closers
// (through its CloseSignal), which never touch libcurl.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/http_close_signal.h"
#include "platform/http_transfer.h"

namespace reelpost::platform::detail {

struct SessionState {
  explicit SessionState(std::string user_agent) : agent(std::move(user_agent)) {}

  std::string agent;
  std::chrono::milliseconds connect_timeout{kDefaultConnectTimeout};
  std::chrono::milliseconds receive_timeout{kDefaultReceiveTimeout};
  StatusCallback callback;
  bool shared_connections = false;
  std::shared_ptr<CloseSignal> signal = std::make_shared<CloseSignal>();
};

// One request: its target, its added headers and, once sent, its transfer.
// Calls come from the thread that owns the handle; Close() may come from any
// thread and defers the teardown to the end of a call in progress.
struct RequestState {
  RequestState(std::shared_ptr<SessionState> session, std::string url, std::string verb,
               uintptr_t context);
  ~RequestState();
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  // An address that cannot be sent to; every send then fails with it.
  void Reject(Status status) { rejected_ = status; }

  Status AddHeaders(std::string_view block);
  Status Send(std::string_view body);
  Status BeginSend(uint64_t total_length);
  Status Write(std::span<const std::byte> piece, std::size_t& bytes_written);
  Status End();
  std::optional<int32_t> StatusCode() const;
  std::optional<std::string> ReplyHeader(std::string_view name) const;
  uint64_t BodyBytesHanded() const { return transfer_ ? transfer_->body_bytes_handed() : 0; }
  std::string DialledAddress() const { return transfer_ ? transfer_->dialled_address() : ""; }
  void SetPollHook(PollHook hook);
  void SetPollSchedule(PollSchedule schedule);
  void SetTimeLimit(std::chrono::milliseconds limit);
  Status QueryDataAvailable(std::size_t& bytes_available);
  Status Read(std::span<std::byte> buffer, std::size_t& bytes_read);

  std::shared_ptr<HandleCloser> closer() const;
  void Close();

 private:
  class Call;

  bool CloseRequested() const;
  Status PrepareSend(uint64_t body_length, TransferRequest& request) const;
  void MakeTransfer();
  void Notify(InternetStatus status, std::u16string_view text = {}, uint32_t count = 0) const;
  void TryTearDown();
  void TearDown();

  std::shared_ptr<SessionState> session_;
  std::shared_ptr<CloseSignal> signal_ = std::make_shared<CloseSignal>();
  std::string url_;
  std::string host_;
  std::string verb_;
  uintptr_t context_ = 0;
  std::optional<Status> rejected_;
  std::vector<std::string> headers_;
  PollHook poll_hook_;
  PollSchedule poll_schedule_ = PollSchedule::kOnStall;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::unique_ptr<HttpTransfer> transfer_;
  std::atomic<bool> busy_{false};
  bool torn_down_ = false;
};

}  // namespace reelpost::platform::detail
