// The WinInet backend of HttpTransfer: synchronous WinInet with a status
// callback, each blocking step run on a private worker (http_worker.h) while
// the calling thread waits for the step, a close, queued status events or
// one of our own time limits.
//
// - WinInet never blocks the calling thread: a step that is closed or timed
//   out returns at once, the connection of an unfinished exchange is cut,
//   the handles go to the close queue and the worker is left to finish on
//   its own with what it owns (http_exchange.h).
// - The caller's bytes are copied into buffers the worker owns, a few
//   pieces ahead, so nothing the worker still reads can go away with the
//   caller's call.
// - Status events are queued by the callback wherever WinInet makes it and
//   delivered here, on the calling thread; they are shaped like the Linux
//   backend's (see Relay and the Queue calls).
// - The connect time-out, the announced length, the completeness of a
//   reply with a Content-Length and the reply head's time limit are
//   enforced here: Wine enforces none. The head's size is bounded in
//   http_exchange.h.
#include "platform/http_transfer.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "platform/http_header_block.h"
#include "platform/http_poll_hook.h"
#include "platform/reply_buffer.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "platform/windows/http_errors.h"
#include "platform/windows/http_exchange.h"
#include "platform/windows/http_target.h"
#include "platform/windows/http_worker.h"
#include "platform/windows/tls_certificate_bundle.h"
#include "platform/windows/tls_chain_check.h"

namespace reelpost::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;
using windows::StepOutcome;
using windows::WinInetExchange;

// Bounds each wait so close signals and time limits are looked at even when
// a wake-up is lost.
constexpr std::chrono::milliseconds kWaitSlice{100};
// Body bytes handed to WinInet per call: sized so that one call takes about
// kPieceTarget on the link at hand (a stalled connection is then seen within
// about that long, a fast one is not slowed by hand-overs), and at most
// kPiecesAhead of them queued for the worker.
constexpr std::size_t kMinWritePiece = 16u << 10;
constexpr std::size_t kMaxWritePiece = 4u << 20;
constexpr std::chrono::milliseconds kPieceTarget{100};
constexpr std::size_t kPiecesAhead = 3;
// Bytes waiting on a TLS connection, while its reply head is awaited, that
// can only be the reply: more than the session tickets a server may send
// after the handshake, which wait there until WinInet reads the reply.
constexpr std::size_t kTlsReplyStarted = 4u << 10;
// Reply bytes taken per step (WinInet buffers 8 KiB at a time).
constexpr std::size_t kReadPiece = 64u << 10;
// WinInet's own send and receive limits stay behind ours, so ours decide;
// they still end a worker that was given up.
constexpr std::chrono::milliseconds kWinInetTimeoutMargin{1000};

uint32_t ClampCount(uint64_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

uint32_t Milliseconds(std::chrono::milliseconds duration) {
  return static_cast<uint32_t>(std::clamp<int64_t>(duration.count(), 1, 0x7FFFFFFF));
}

// Replies that never carry a body, whatever their Content-Length says.
bool ExpectsBody(const std::string& verb, int32_t status) {
  return verb != "HEAD" && status != 204 && status != 304 && status / 100 != 1;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string block;
  for (const auto& line : lines) block += line + "\r\n";
  return block;
}

// Halves or doubles the piece size by how long each piece took, counted
// from when the worker could start on it.
class PieceSizer {
 public:
  std::size_t size() const { return size_; }
  void Posted() { posted_.push_back(Clock::now()); }
  void Completed() {
    if (posted_.empty()) return;
    const auto now = Clock::now();
    const auto took = now - std::max(posted_.front(), last_completion_);
    posted_.pop_front();
    last_completion_ = now;
    if (took < kPieceTarget / 2) {
      size_ = std::min(size_ * 2, kMaxWritePiece);
    } else if (took > kPieceTarget * 2) {
      size_ = std::max(size_ / 2, kMinWritePiece);
    }
  }

 private:
  std::size_t size_ = kMinWritePiece;
  std::deque<Clock::time_point> posted_;
  Clock::time_point last_completion_{};
};

}  // namespace

class Transfer final : public HttpTransfer, public Waker {
 public:
  Transfer(EventSink sink, std::vector<std::shared_ptr<CloseSignal>> close_signals)
      : sink_(std::move(sink)),
        close_signals_(std::move(close_signals)),
        wake_(windows::MakeEvent()) {}

  ~Transfer() override { Discard(); }

  void Wake() override { SetEvent(wake_.get()); }

  Status Send(const TransferRequest& request, std::string_view body) override {
    if (stage_ != Stage::kIdle) return Status(kErrorInternetIncorrectHandleState);
    stage_ = Stage::kAwaitingReply;
    if (Status status = Start(request, body.size()); !status.ok()) return status;
    if (Status status = WriteBody(std::as_bytes(std::span(body.data(), body.size())));
        !status.ok()) {
      return status;
    }
    // One report for the head and the whole body, as the body goes with it.
    Queue(InternetStatus::kRequestSent, {}, ClampCount(head_bytes_ + body.size()));
    Flush();
    return AwaitReplyHead();
  }

  Status BeginSend(const TransferRequest& request, uint64_t total_length) override {
    if (stage_ != Stage::kIdle) return Status(kErrorInternetIncorrectHandleState);
    stage_ = Stage::kSendingBody;
    streamed_ = true;
    total_length_ = total_length;
    return Start(request, total_length);
  }

  Status Write(std::span<const std::byte> piece) override {
    if (failure_) return *failure_;
    if (stage_ != Stage::kSendingBody) return Status(kErrorInternetIncorrectHandleState);
    if (piece.size() > total_length_ - written_) return Status(kErrorInternetIncorrectHandleState);
    if (piece.empty()) return Status::Ok();
    Queue(InternetStatus::kSendingRequest);
    if (Status status = WriteBody(piece); !status.ok()) return status;
    written_ += piece.size();
    Queue(InternetStatus::kRequestSent, {}, ClampCount(piece.size()));
    Flush();
    return Status::Ok();
  }

  Status End() override {
    if (failure_) return *failure_;
    if (stage_ != Stage::kSendingBody || written_ != total_length_) {
      return Status(kErrorInternetIncorrectHandleState);
    }
    stage_ = Stage::kAwaitingReply;
    return AwaitReplyHead();
  }

  std::optional<int32_t> status_code() const override {
    return reply_head_ ? std::optional<int32_t>(status_code_) : std::nullopt;
  }
  const std::vector<std::string>& reply_header_lines() const override {
    return reply_header_lines_;
  }
  uint64_t body_bytes_handed() const override { return body_bytes_handed_; }

  Status QueryDataAvailable(std::size_t& bytes_available) override {
    bytes_available = 0;
    if (!reply_head_) return failure_ ? *failure_ : Status(kErrorInternetIncorrectHandleState);
    if (Buffered() == 0 && !reply_done_ && !failure_) {
      Status status = FillReplyBuffer();
      if (!status.ok() && Buffered() == 0) return status;
    }
    if (Buffered() > 0) {
      bytes_available = Buffered();
      return Status::Ok();
    }
    return failure_ ? *failure_ : Status::Ok();
  }

  Status Read(std::span<std::byte> buffer, std::size_t& bytes_read) override {
    bytes_read = 0;
    std::size_t available = 0;
    if (Status status = QueryDataAvailable(available); !status.ok()) return status;
    bytes_read = reply_.Take(buffer);
    return Status::Ok();
  }

  bool connected() const override { return connected_; }
  std::string dialled_address() const override { return dialled_; }

  void SetPollHook(PollHook hook) override { poll_hook_.SetHook(std::move(hook)); }
  void SetPollSchedule(PollSchedule schedule) override {
    poll_hook_.SetSchedule(schedule, Clock::now());
  }
  void SetDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

 private:
  enum class Stage { kIdle, kSendingBody, kAwaitingReply, kReplied };

  // --- setting up -----------------------------------------------------------

  Status Plan(const TransferRequest& request, uint64_t body_length, windows::ExchangePlan& plan,
              uint32_t& buffer_total) const {
    if (Status status = windows::ParseHttpTarget(request.url, plan.target); !status.ok()) {
      return status;
    }
    // A mapping that does not parse is not half-used: nothing is sent.
    const auto connect_to = ConnectTo();
    if (!connect_to) return Status(kErrorInvalidParameter);
    windows::ApplyConnectTo(*connect_to, plan.target);
    plan.agent = request.agent;
    plan.verb = request.verb;
    plan.headers = JoinLines(request.headers);
    // Wine pools connections for the whole process: without this the next
    // exchange with the server would reuse this one's connection, unseen.
    if (FindHeaders(request.headers, "Connection").empty()) plan.headers += "Connection: close\r\n";
    // WinInet announces at most a 32-bit length itself; a longer body, or
    // one whose length was added, is announced by our own line alone.
    buffer_total = static_cast<uint32_t>(body_length);
    if (!FindHeaders(request.headers, "Content-Length").empty()) {
      buffer_total = 0;
    } else if (body_length > std::numeric_limits<uint32_t>::max()) {
      plan.headers += "Content-Length: " + std::to_string(body_length) + "\r\n";
      buffer_total = 0;
    }
    plan.connect_timeout_ms = Milliseconds(request.connect_timeout);
    plan.transfer_timeout_ms = Milliseconds(request.receive_timeout + kWinInetTimeoutMargin);
    plan.ca_file = plan.target.secure ? CaFile() : std::string();
    plan.relax_authority = !plan.ca_file.empty();
    plan.relax_name = plan.target.secure && plan.target.remapped;
    return Status::Ok();
  }

  // Sets the exchange up and sends the head (checking the server's chain
  // first where WinInet's check was relaxed); returns once the head is out.
  Status Start(const TransferRequest& request, uint64_t body_length) {
    windows::ExchangePlan plan;
    uint32_t buffer_total = 0;
    if (Status status = Plan(request, body_length, plan, buffer_total); !status.ok()) {
      return Fail(status);
    }
    // WinInet resolves the name itself and never says where it went: the
    // target is what it was given to dial.
    dialled_ = plan.target.connect_host.find(':') != std::string::npos
                   ? "[" + plan.target.connect_host + "]"
                   : plan.target.connect_host;
    dialled_ += ":" + std::to_string(plan.target.connect_port);
    if (plan.target.connect_port == 0) return Fail(Status(kErrorInternetCannotConnect));
    receive_timeout_ = request.receive_timeout;
    verb_ = request.verb;
    secure_ = plan.target.secure;
    exchange_ = WinInetExchange::Create();
    worker_ = exchange_ ? windows::HttpWorker::Start() : nullptr;
    if (!wake_ || !exchange_ || !worker_) return Fail(Status(kErrorNotEnoughMemory));

    Queue(InternetStatus::kResolvingName, request.host);
    connect_deadline_ = Clock::now() + request.connect_timeout;
    worker_->Post([exchange = exchange_, plan = std::move(plan), buffer_total] {
      StepOutcome outcome;
      outcome.error = OpenAndSendHead(*exchange, plan, buffer_total);
      exchange->Finish(std::move(outcome));
    });
    return Await([](StepOutcome&) { return true; });
  }

  // On the worker.
  static uint32_t OpenAndSendHead(WinInetExchange& exchange, const windows::ExchangePlan& plan,
                                  uint32_t buffer_total) {
    std::unique_ptr<windows::CertificateBundle> bundle;
    if (plan.relax_authority) {
      // An unreadable bundle fails before anything reaches the server.
      bundle = windows::CertificateBundle::Load(plan.ca_file);
      if (!bundle) return kErrorInternetSecurityChannelError;
    }
    if (const uint32_t error = exchange.Open(plan); error != 0) return error;
    const windows::ServerChainPolicy policy{plan.target.host, bundle.get()};
    const bool checked = plan.relax_authority || plan.relax_name;
    return exchange.SendHead(buffer_total, checked ? &policy : nullptr);
  }

  // --- the body -------------------------------------------------------------

  // Hands `bytes` to the worker in pieces, a few ahead, and returns once
  // WinInet took every one of them.
  Status WriteBody(std::span<const std::byte> bytes) {
    std::size_t posted = 0;
    std::size_t done = 0;
    std::size_t in_flight = 0;
    auto post_more = [&] {
      while (posted < bytes.size() && in_flight < kPiecesAhead) {
        const std::size_t size = std::min(piece_sizer_.size(), bytes.size() - posted);
        std::vector<std::byte> buffer = TakeSpareBuffer();
        buffer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(posted),
                      bytes.begin() + static_cast<std::ptrdiff_t>(posted + size));
        worker_->Post([exchange = exchange_, buffer = std::move(buffer)]() mutable {
          StepOutcome outcome;
          outcome.error = exchange->Write(buffer);
          outcome.bytes_written = outcome.error == 0 ? buffer.size() : 0;
          outcome.data = std::move(buffer);
          exchange->Finish(std::move(outcome));
        });
        piece_sizer_.Posted();
        posted += size;
        ++in_flight;
      }
    };
    if (bytes.empty()) return Status::Ok();
    if (failure_) return *failure_;
    post_more();
    return Await([&](StepOutcome& outcome) {
      --in_flight;
      piece_sizer_.Completed();
      done += outcome.bytes_written;
      body_bytes_handed_ += outcome.bytes_written;
      spare_buffers_.push_back(std::move(outcome.data));
      post_more();
      return done == bytes.size();
    });
  }

  std::vector<std::byte> TakeSpareBuffer() {
    if (spare_buffers_.empty()) return {};
    std::vector<std::byte> buffer = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return buffer;
  }

  // --- the reply ------------------------------------------------------------

  Status AwaitReplyHead() {
    const bool expects_body = verb_ != "HEAD";
    worker_->Post([exchange = exchange_, expects_body] {
      StepOutcome outcome;
      exchange->EndRequest(expects_body, outcome);
      exchange->Finish(std::move(outcome));
    });
    awaiting_head_ = true;
    Status status = Await([this](StepOutcome& outcome) {
      reply_head_ = true;
      status_code_ = outcome.status_code;
      reply_header_lines_ = std::move(outcome.header_lines);
      if (ExpectsBody(verb_, status_code_)) expected_body_ = outcome.content_length;
      if (expected_body_ == uint64_t{0}) reply_done_ = true;
      ReportReceived(outcome.head_bytes);
      return true;
    });
    awaiting_head_ = false;
    if (status.ok()) stage_ = Stage::kReplied;
    spare_buffers_.clear();
    return status;
  }

  Status FillReplyBuffer() {
    worker_->Post([exchange = exchange_] {
      StepOutcome outcome;
      outcome.error = exchange->ReadSome(kReadPiece, outcome.data);
      exchange->Finish(std::move(outcome));
    });
    return Await([this](StepOutcome& outcome) {
      if (outcome.data.empty()) {
        reply_done_ = true;
        // Wine reports a connection that ended early as the end of the reply.
        if (expected_body_ && body_received_ < *expected_body_) {
          (void)Fail(Status(kErrorInternetConnectionAborted));
        }
        return true;
      }
      body_received_ += outcome.data.size();
      reply_.Append(reinterpret_cast<const char*>(outcome.data.data()), outcome.data.size());
      ReportReceived(outcome.data.size());
      if (expected_body_ && body_received_ >= *expected_body_) reply_done_ = true;
      return true;
    });
  }

  std::size_t Buffered() const { return reply_.size(); }

  void ReportReceived(uint64_t bytes) {
    if (bytes == 0) return;
    Queue(InternetStatus::kReceivingResponse);
    Queue(InternetStatus::kResponseReceived, {}, ClampCount(bytes));
  }

  // --- waiting ----------------------------------------------------------------

  // Waits for outcomes of the posted steps, handing each that succeeded to
  // `on_outcome` until it returns true; a failed one, a close, a time limit
  // or the poll hook ends the wait first.
  template <typename OnOutcome>
  Status Await(OnOutcome on_outcome) {
    if (failure_) return *failure_;
    ScopedWakerRegistration registration(*this, close_signals_);
    last_activity_ = Clock::now();
    while (true) {
      // A steady schedule holds even while every outcome satisfies the step.
      if (poll_hook_.steady() && PollHookAsksToStop()) {
        return Fail(Status(kErrorInternetOperationCancelled));
      }
      // Statuses queued before an outcome are taken with it, and go first.
      std::deque<StepOutcome> outcomes = exchange_->TakeOutcomes();
      Relay();
      for (StepOutcome& outcome : outcomes) {
        Touch();
        if (outcome.error != 0) return Fail(Status(windows::Win32ErrorFromWinInet(outcome.error)));
        const bool satisfied = on_outcome(outcome);
        Flush();
        if (failure_) return *failure_;
        if (satisfied) return Status::Ok();
      }
      Flush();
      if (CloseRequested()) return Fail(Status(kErrorInternetOperationCancelled));
      NoteTlsReplyBytes();
      if (DeadlinePassed() || ConnectTimeoutExpired() || ReceiveTimeoutExpired()) {
        return Fail(Status(kErrorInternetTimeout));
      }
      if (HeadTimeLimitPassed()) return Fail(Status(kErrorHttpInvalidServerResponse));
      if (PollHookAsksToStop()) return Fail(Status(kErrorInternetOperationCancelled));
      const HANDLE handles[] = {exchange_->signal(), wake_.get()};
      WaitForMultipleObjects(2, handles, FALSE, NextWait());
    }
  }

  DWORD NextWait() const {
    const auto now = Clock::now();
    auto wait = kWaitSlice;
    auto until = [&](Clock::time_point when) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(when - now));
    };
    if (deadline_) until(*deadline_);
    if (!head_sending_) until(connect_deadline_);
    if (head_sending_ && receive_timeout_.count() > 0) until(last_activity_ + receive_timeout_);
    if (head_first_seen_ && !reply_head_) until(*head_first_seen_ + head_time_limit_);
    if (const auto next_call = poll_hook_.NextCall(last_activity_)) until(*next_call);
    return static_cast<DWORD>(std::max<int64_t>(wait.count(), 1));
  }

  bool CloseRequested() const {
    return std::any_of(close_signals_.begin(), close_signals_.end(),
                       [](const auto& signal) { return signal->closed(); });
  }

  bool DeadlinePassed() const { return deadline_ && Clock::now() >= *deadline_; }

  // Wine ignores WinInet's connect time-out; the connection is set up (and
  // the TLS handshake done) once the head starts going out.
  bool ConnectTimeoutExpired() const { return !head_sending_ && Clock::now() >= connect_deadline_; }

  bool ReceiveTimeoutExpired() const {
    return head_sending_ && receive_timeout_.count() > 0 &&
           Clock::now() - last_activity_ >= receive_timeout_;
  }

  // Counted from the first head byte seen on the connection (peeked at over
  // plain HTTP, waiting unread over TLS), so only where the connection was
  // found (connection_socket.h).
  bool HeadTimeLimitPassed() const {
    return head_first_seen_ && !reply_head_ && Clock::now() >= *head_first_seen_ + head_time_limit_;
  }

  // Over TLS the head cannot be peeked at, and WinInet tells nothing until
  // it is whole (HttpQueryInfo from another thread waits behind the reader
  // for as long as the head lasts, and so can a peek beside WinInet's
  // reads). What waits on the connection still shows that bytes move, and
  // when the reply started, so the receive time-out and the head's time
  // limit hold there too; its size is checked once it is whole.
  void NoteTlsReplyBytes() {
    if (!awaiting_head_ || !secure_) return;
    const std::optional<std::size_t> waiting = exchange_->WaitingBytes();
    if (!waiting) return;
    if (tls_waiting_ && *tls_waiting_ != *waiting) Touch();
    tls_waiting_ = waiting;
    if (!head_first_seen_ && *waiting >= kTlsReplyStarted) head_first_seen_ = Clock::now();
  }

  bool PollHookAsksToStop() { return poll_hook_.AsksToStop(Clock::now(), last_activity_); }

  void Touch() { last_activity_ = Clock::now(); }

  Status Fail(Status status) {
    if (!failure_) failure_ = status;
    Relay();
    Flush();
    Discard();
    return *failure_;
  }

  // Lets go of the handles and the worker without waiting for either; a
  // step still blocked ends on the worker with what it owns. What WinInet
  // would still read of an unfinished exchange is cut off.
  void Discard() {
    if (exchange_) exchange_->Abandon(/*cut=*/failure_.has_value() || !reply_done_);
    worker_.reset();
    exchange_.reset();
    spare_buffers_.clear();
  }

  // --- status events ------------------------------------------------------

  // WinInet's statuses, shaped like the Linux backend's: its name look-up
  // (which names the address it connects to) is replaced by ours at the
  // start, the head's 30 and 31 pass, and the body's and the reply's are
  // reported per call by Write, Send and the reply steps; 50 and 51 come
  // from the teardown (RequestState), as on Linux.
  void Relay() {
    if (!exchange_) return;
    for (const auto& event : exchange_->TakeStatuses()) {
      if (event.status == windows::kStatusHeadBytesSeen) {
        // The head's time limit runs from its first byte; each whole line
        // is activity for the receive time-out.
        if (!head_first_seen_) head_first_seen_ = Clock::now();
        if (event.count > 0) Touch();
        continue;
      }
      switch (static_cast<InternetStatus>(event.status)) {
        case InternetStatus::kNameResolved:
          if (!name_resolved_reported_) QueueWide(InternetStatus::kNameResolved, event.text);
          name_resolved_reported_ = true;
          break;
        case InternetStatus::kConnectingToServer:
          // Wine keeps resolved addresses for the process and then skips
          // the look-up's statuses.
          if (!name_resolved_reported_) QueueWide(InternetStatus::kNameResolved, event.text);
          name_resolved_reported_ = true;
          QueueWide(InternetStatus::kConnectingToServer, event.text);
          break;
        case InternetStatus::kConnectedToServer:
          Touch();
          connected_address_ = event.text;
          // A TLS connection is set up once its handshake is done: the head
          // starts going out.
          if (!secure_) ReportConnected();
          break;
        case InternetStatus::kSendingRequest:
          if (head_sending_) break;
          head_sending_ = true;
          Touch();
          ReportConnected();
          Queue(InternetStatus::kSendingRequest);
          break;
        case InternetStatus::kRequestSent:
          if (head_reported_) break;
          head_reported_ = true;
          head_bytes_ = event.count;
          Touch();
          if (streamed_) Queue(InternetStatus::kRequestSent, {}, event.count);
          break;
        default:
          break;
      }
    }
  }

  void ReportConnected() {
    if (connected_ || !connected_address_) return;
    connected_ = true;
    QueueWide(InternetStatus::kConnectedToServer, *connected_address_);
  }

  void Queue(InternetStatus status, std::string_view text = {}, uint32_t count = 0) {
    events_.push_back(TransferEvent{status, Utf8ToUtf16(text), count});
  }
  void QueueWide(InternetStatus status, std::u16string text) {
    events_.push_back(TransferEvent{status, std::move(text), 0});
  }

  void Flush() {
    std::vector<TransferEvent> events;
    events.swap(events_);
    for (const auto& event : events) {
      try {
        if (sink_) sink_(event);
      } catch (...) {
        // A failing observer must not break the exchange it observes.
      }
    }
  }

  EventSink sink_;
  std::vector<std::shared_ptr<CloseSignal>> close_signals_;
  windows::KernelHandle wake_;
  std::shared_ptr<WinInetExchange> exchange_;
  std::unique_ptr<windows::HttpWorker> worker_;
  Stage stage_ = Stage::kIdle;
  std::optional<Status> failure_;
  std::string verb_;

  std::chrono::milliseconds receive_timeout_{kDefaultReceiveTimeout};
  Clock::time_point connect_deadline_ = Clock::now();
  std::optional<Clock::time_point> deadline_;
  PollHookTimer poll_hook_;
  Clock::time_point last_activity_ = Clock::now();
  std::vector<TransferEvent> events_;

  // Connection and head.
  bool name_resolved_reported_ = false;
  bool secure_ = false;
  std::optional<std::u16string> connected_address_;
  bool connected_ = false;
  std::string dialled_;
  bool head_sending_ = false;
  bool head_reported_ = false;
  uint64_t head_bytes_ = 0;

  // Body.
  bool streamed_ = false;
  uint64_t total_length_ = 0;
  uint64_t written_ = 0;
  uint64_t body_bytes_handed_ = 0;
  std::vector<std::vector<std::byte>> spare_buffers_;
  PieceSizer piece_sizer_;

  // Reply.
  bool awaiting_head_ = false;
  std::optional<Clock::time_point> head_first_seen_;
  std::optional<std::size_t> tls_waiting_;
  std::chrono::milliseconds head_time_limit_ = ScaledTimeLimit(kReplyHeadTimeLimit);
  bool reply_head_ = false;
  std::vector<std::string> reply_header_lines_;
  int32_t status_code_ = 0;
  std::optional<uint64_t> expected_body_;
  uint64_t body_received_ = 0;
  bool reply_done_ = false;
  ReplyBuffer reply_;
};

std::unique_ptr<HttpTransfer> HttpTransfer::Create(
    EventSink sink, std::vector<std::shared_ptr<CloseSignal>> close_signals) {
  return std::make_unique<Transfer>(std::move(sink), std::move(close_signals));
}

Status HttpTransfer::CheckUrl(const std::string& url, std::string& host) {
  windows::HttpTarget target;
  if (Status status = windows::ParseHttpTarget(url, target); !status.ok()) return status;
  host = target.host;
  return Status::Ok();
}

}  // namespace reelpost::platform::detail
