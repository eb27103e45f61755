#include "platform/http_request_state.h"

#include <algorithm>

#include "platform/http_header_block.h"
#include "platform/time_limits.h"

namespace reelpost::platform::detail {
namespace {

// The agent ends up as a header line: control characters would let it add
// lines of its own.
bool IsSafeHeaderText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // char may be signed: without the cast a byte such as 0xC3 could turn negative, compare below
    // 0x20 and be refused. As unsigned it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

// Marks the request busy for one call from its owning thread. A close that
// arrived meanwhile is carried out when the call ends.
class RequestState::Call {
 public:
  // exchange returns the old value, so entered_ is true only for the call that found the flag
  // clear.
  explicit Call(RequestState& state) : state_(state), entered_(!state.busy_.exchange(true)) {}
  ~Call() {
    // A refused call never owned busy_; clearing it here would release it under the call that
    // does.
    if (!entered_) return;
    state_.busy_.store(false);
    // Checked after the release: a Close() that found busy_ set has already left the teardown to
    // this call, and a later one can take the flag itself. TryTearDown's exchange lets just one of
    // them in.
    if (state_.CloseRequested()) state_.TryTearDown();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Why the call must not go on, if it must not.
  // A close wins over "busy": the handle may be busy only because the close
  // is tearing it down.
  std::optional<Status> Refusal() const {
    if (state_.CloseRequested()) return Status(kErrorInternetOperationCancelled);
    if (!entered_) return Status(kErrorInternetIncorrectHandleState);
    return std::nullopt;
  }

 private:
  RequestState& state_;
  bool entered_;
};

RequestState::RequestState(std::shared_ptr<SessionState> session, std::string url, std::string verb,
                           uintptr_t context)
    : session_(std::move(session)),
      url_(std::move(url)),
      verb_(std::move(verb)),
      context_(context) {
  // A constructor has no status to return, so PrepareSend hands this one back at the first send.
  if (Status status = HttpTransfer::CheckUrl(url_, host_); !status.ok()) rejected_ = status;
}

RequestState::~RequestState() {
  signal_->Close();
  // Goes past busy_, so no call may still be running when the request is destroyed.
  TearDown();
}

Status RequestState::AddHeaders(std::string_view block) {
  Call call(*this);
  if (auto refusal = call.Refusal()) return *refusal;
  // The send copies the lines into its request, so one added afterwards would not go out.
  if (transfer_) return Status(kErrorInternetIncorrectHandleState);
  return SplitHeaderBlock(block, headers_);
}

// Changes no member and fills `request` only after the last check, so a send refused here creates
// no transfer.
Status RequestState::PrepareSend(uint64_t body_length, TransferRequest& request) const {
  if (rejected_) return *rejected_;
  if (transfer_) return Status(kErrorInternetIncorrectHandleState);
  if (!IsSafeHeaderText(session_->agent)) return Status(kErrorHttpInvalidHeader);
  // An added Content-Length replaces libcurl's own; it must then tell the
  // truth, or the peer would read the rest of the body as a new request.
  const auto lengths = FindHeaders(headers_, "Content-Length");
  if (lengths.size() > 1) return Status(kErrorHttpInvalidHeader);
  // An empty optional never equals a number, so an unreadable value is refused like a wrong one.
  // For a body of 10 bytes, "10" passes and "11" fails.
  if (lengths.size() == 1 && ParseContentLength(lengths.front()) != body_length) {
    return Status(kErrorHttpInvalidHeader);
  }
  // Bodies always go with a Content-Length.
  if (!FindHeaders(headers_, "Transfer-Encoding").empty()) return Status(kErrorHttpInvalidHeader);

  request.url = url_;
  request.host = host_;
  request.verb = verb_;
  request.agent = session_->agent;
  request.headers = headers_;
  request.connect_timeout = ScaledTimeLimit(session_->connect_timeout);
  request.receive_timeout = ScaledTimeLimit(session_->receive_timeout);
  request.shared_connections = session_->shared_connections;
  request.observed = static_cast<bool>(session_->callback);
  return Status::Ok();
}

Status RequestState::Send(std::string_view body) {
  Call call(*this);
  if (auto refusal = call.Refusal()) return *refusal;
  TransferRequest request;
  if (Status status = PrepareSend(body.size(), request); !status.ok()) return status;
  // The transfer stays even when the send below fails, so the same request cannot be sent twice.
  MakeTransfer();
  return transfer_->Send(request, body);
}

Status RequestState::BeginSend(uint64_t total_length) {
  Call call(*this);
  if (auto refusal = call.Refusal()) return *refusal;
  TransferRequest request;
  if (Status status = PrepareSend(total_length, request); !status.ok()) return status;
  MakeTransfer();
  return transfer_->BeginSend(request, total_length);
}

Status RequestState::Write(std::span<const std::byte> piece, std::size_t& bytes_written) {
  bytes_written = 0;
  Call call(*this);
  if (auto refusal = call.Refusal()) return *refusal;
  if (!transfer_) return Status(kErrorInternetIncorrectHandleState);
  Status status = transfer_->Write(piece);
  // All or nothing: after a failure the count stays 0, even if part of the piece went out.
  if (status.ok()) bytes_written = piece.size();
  return status;
}

Status RequestState::End() {
  Call call(*this);
  if (auto refusal = call.Refusal()) return *refusal;
  if (!transfer_) return Status(kErrorInternetIncorrectHandleState);
  return transfer_->End();
}

void RequestState::MakeTransfer() {
  transfer_ = HttpTransfer::Create(
      [this](const TransferEvent& event) { Notify(event.status, event.text, event.count); },
      std::vector{signal_, session_->signal});
  if (poll_hook_) transfer_->SetPollHook(poll_hook_);
  if (poll_schedule_ != PollSchedule::kOnStall) transfer_->SetPollSchedule(poll_schedule_);
  if (deadline_) transfer_->SetDeadline(*deadline_);
}

void RequestState::SetPollHook(PollHook hook) {
  Call call(*this);
  if (call.Refusal()) return;
  poll_hook_ = std::move(hook);
  if (transfer_) transfer_->SetPollHook(poll_hook_);
}

void RequestState::SetPollSchedule(PollSchedule schedule) {
  Call call(*this);
  if (call.Refusal()) return;
  poll_schedule_ = schedule;
  if (transfer_) transfer_->SetPollSchedule(poll_schedule_);
}

void RequestState::SetTimeLimit(std::chrono::milliseconds limit) {
  Call call(*this);
  if (call.Refusal()) return;
  // Fixed as a point in time now, so time spent before the send counts against the limit too.
  deadline_ = std::chrono::steady_clock::now() + ScaledTimeLimit(limit);
  if (transfer_) transfer_->SetDeadline(*deadline_);
}

// Opens no Call, so it also answers while a step is running, such as from a status callback. After
// the teardown it gives nothing.
std::optional<int32_t> RequestState::StatusCode() const {
  return transfer_ ? transfer_->status_code() : std::nullopt;
}

std::optional<std::string> RequestState::ReplyHeader(std::string_view name) const {
  if (!transfer_ || !transfer_->status_code()) return std::nullopt;
  const std::vector<std::string_view> values = FindHeaders(transfer_->reply_header_lines(), name);
  if (values.empty()) return std::nullopt;
  return std::string(values.front());
}

Status RequestState::QueryDataAvailable(std::size_t& bytes_available) {
  bytes_available = 0;
  Call call(*this);
  if (auto refusal = call.Refusal()) return *refusal;
  if (!transfer_) return Status(kErrorInternetIncorrectHandleState);
  return transfer_->QueryDataAvailable(bytes_available);
}

Status RequestState::Read(std::span<std::byte> buffer, std::size_t& bytes_read) {
  bytes_read = 0;
  Call call(*this);
  if (auto refusal = call.Refusal()) return *refusal;
  if (!transfer_) return Status(kErrorInternetIncorrectHandleState);
  return transfer_->Read(buffer, bytes_read);
}

std::shared_ptr<HandleCloser> RequestState::closer() const {
  return std::make_shared<SignalCloser>(signal_);
}

void RequestState::Close() {
  // The signal must come first. Otherwise TryTearDown could find busy_ set and leave, and the
  // running call could end before the signal is up, with nobody left to tear down.
  signal_->Close();
  TryTearDown();
}

bool RequestState::CloseRequested() const {
  return signal_->closed() || session_->signal->closed();
}

void RequestState::Notify(InternetStatus status, std::u16string_view text, uint32_t count) const {
  if (!session_->callback) return;
  try {
    session_->callback(StatusNotification{context_, status, text, count});
  } catch (...) {
    // A failing observer must not break the exchange it observes.
  }
}

void RequestState::TryTearDown() {
  if (busy_.exchange(true)) return;  // the call in progress tears down when it ends
  TearDown();
  busy_.store(false);
}

void RequestState::TearDown() {
  if (torn_down_) return;
  // Set before the callbacks run, so a Close() from inside one, or the destructor later, does not
  // start over.
  torn_down_ = true;
  // Read before the reset, because the second event is sent when the transfer is already gone.
  const bool connected = transfer_ && transfer_->connected();
  if (connected) Notify(InternetStatus::kClosingConnection);
  transfer_.reset();
  if (connected) Notify(InternetStatus::kConnectionClosed);
}

}  // namespace reelpost::platform::detail
