#include "upload/resumable_transaction.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "platform/random.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "upload/gdata_uploader.h"
#include "upload/multipart_body.h"

namespace reelpost::upload {
namespace {

using Clock = std::chrono::steady_clock;

// The session's POST and the questions are small: they get the account
// exchanges' limits, not the long ones of a send.
constexpr std::chrono::milliseconds kSessionReceiveTimeout{60'000};
constexpr std::chrono::milliseconds kSessionTimeLimit{120'000};
constexpr uint32_t kWaitStepMs = 500;

// Failures after which the service may do better: the network or the
// service lost the exchange. Anything else (TLS, the file, the host's
// cancel, memory) ends the upload.
bool IsLoss(int32_t result) {
  constexpr std::array<uint32_t, 6> kLosses = {
      platform::kErrorInternetTimeout,          platform::kErrorInternetNameNotResolved,
      platform::kErrorInternetCannotConnect,    platform::kErrorInternetConnectionAborted,
      platform::kErrorInternetConnectionReset,  platform::kErrorHttpInvalidServerResponse};
  const uint32_t error = platform::Win32ErrorOfHresult(result);
  return result != 0 && platform::HresultFromWin32(error) == result &&
         std::find(kLosses.begin(), kLosses.end(), error) != kLosses.end();
}

uint64_t DrawUpTo(uint64_t bound) {
  uint64_t value = 0;
  if (!platform::FillRandom(std::as_writable_bytes(std::span(&value, 1))).ok()) return bound / 2;
  return bound == UINT64_MAX ? value : value % (bound + 1);
}

std::string CredentialHeaders(const FormFields& fields) {
  return "Authorization: GoogleLogin auth=" + fields.at("auth_token") +
         "\r\nX-GData-Key: key=" + fields.at("developer_key");
}

// Session, connection and request of one exchange, declared in that order
// so they close request first.
class Exchange {
 public:
  Exchange(const std::string& host, bool secure, std::string verb, std::string object,
           std::chrono::milliseconds receive_timeout, uintptr_t context,
           platform::StatusCallback on_status, platform::PollHook poll_hook)
      : session_(kUserAgent),
        connection_(session_, host, secure ? kUploadTlsPort : kUploadPort),
        request_(connection_, std::move(verb), std::move(object), secure, context) {
    session_.SetReceiveTimeout(receive_timeout);
    session_.SetStatusCallback(std::move(on_status));
    request_.SetPollHook(std::move(poll_hook));
  }

  platform::HttpRequest& request() { return request_; }

 private:
  platform::InternetSession session_;
  platform::HttpConnection connection_;
  platform::HttpRequest request_;
};

}  // namespace

template <typename Change>
void ResumableTransaction::UpdateProgress(Change change) {
  std::lock_guard lock(engine_.progress_mutex_);
  change(engine_.progress_);
}

ResumableTransaction::ResumableTransaction(GDataUploader& engine)
    : engine_(engine),
      part_(engine.description_.file_parts.front()),
      policy_(DrawUpTo, Clock::now(), platform::ScaledTimeLimit(kRetryBaseWait),
              platform::ScaledTimeLimit(kRetryMaxWait)) {}

int32_t ResumableTransaction::Run() {
  if (const int32_t result = OpenFile(); result != 0) return result;
  totals_.bytes = file_size_;
  Step step = Step::kOpenSession;
  if (!engine_.resume_session_.empty()) {
    address_ = AcceptSessionAddress(engine_.resume_session_,
                                    platform::Utf16ToUtf8(engine_.description_.host),
                                    engine_.description_.secure);
    if (!address_) return REELPOST_E_INVALID_URL;
    UpdateProgress([&](ResumableProgress& progress) {
      progress.session_url = engine_.resume_session_;
    });
    step = Step::kAskWhereItStands;
  }
  for (;;) {
    if (engine_.sink_->IsCancelled()) return Finished(E_UPLOAD_CANCELLED);
    const Next next = Take(step);
    if (!next.step) return Finished(next.result);
    step = *next.step;
  }
}

int32_t ResumableTransaction::OpenFile() {
  // The entry points make one file part per job; a resumable session
  // carries one file.
  if (engine_.description_.file_parts.size() != 1) return REELPOST_E_UPLOAD_NOT_DESCRIBED;
  platform::Status status;
  file_ = platform::InputFile::Open(part_.file_path, status);
  if (!file_.is_open()) return platform::HresultFromStatus(status);
  file_size_ = file_.Size();
  file_time_ = file_.ModificationTime();
  return 0;
}

ResumableTransaction::Next ResumableTransaction::Take(Step step) {
  step_ = step;
  switch (step) {
    case Step::kOpenSession:
      return AfterOpenSession(OpenSession());
    case Step::kAskWhereItStands:
      return AfterReply(AskWhereItStands(), held_);
    case Step::kSend: {
      if (file_started_ && !FileUnchanged()) return {std::nullopt, REELPOST_E_FILE_CHANGED};
      const uint64_t held_before = held_;
      return AfterReply(Send(held_before), held_before);
    }
  }
  return {std::nullopt, REELPOST_E_UPLOAD_NOT_DESCRIBED};
}

ResumableTransaction::Next ResumableTransaction::AfterOpenSession(const Outcome& outcome) {
  if (!outcome.status || (outcome.result != 0 && *outcome.status < 400)) {
    return AfterLoss(outcome, Step::kOpenSession);
  }
  switch (ClassifySessionReply(*outcome.status)) {
    case SessionReply::kComplete: {
      // The service opened a session; without an address we may send to,
      // its reply is not one we understand (the job reports it so).
      address_ = outcome.location ? AcceptSessionAddress(
                                        platform::Utf8ToUtf16(*outcome.location),
                                        platform::Utf16ToUtf8(engine_.description_.host),
                                        engine_.description_.secure)
                                  : std::nullopt;
      if (!address_) return {std::nullopt, 0};
      Held(0);
      UpdateProgress([&](ResumableProgress& progress) {
        progress.session_url = platform::Utf8ToUtf16(*outcome.location);
      });
      return {Step::kSend, 0};
    }
    case SessionReply::kRetry:
      return AfterLoss(outcome, Step::kOpenSession);
    default:
      return {std::nullopt, outcome.result};
  }
}

// A reply to a send or a question: the service's word on what it holds.
ResumableTransaction::Next ResumableTransaction::AfterReply(const Outcome& outcome,
                                                            uint64_t held_before) {
  if (outcome.result != 0 && !IsLoss(outcome.result)) return {std::nullopt, outcome.result};
  // A reply head that came before a loss speaks for the exchange only when
  // it is a refusal: a head of 2xx or 308 whose body was cut says nothing
  // sure.
  if (!outcome.status || (outcome.result != 0 && *outcome.status < 400)) {
    return AfterLoss(outcome, Step::kAskWhereItStands);
  }
  switch (ClassifySessionReply(*outcome.status)) {
    case SessionReply::kComplete:
      Held(file_size_);
      CountAttempt();
      return {std::nullopt, 0};
    case SessionReply::kIncomplete: {
      const std::optional<uint64_t> held = HeldBytesOf(outcome.range, file_size_);
      if (!held) return {std::nullopt, outcome.result};  // a Range we cannot read
      Held(*held);
      CountAttempt();
      if (policy_.GivesUp(Clock::now())) return {std::nullopt, last_loss_};
      // Bytes moved: on at once, from where the service stands.
      if (*held > held_before) return {Step::kSend, 0};
      if (const int32_t result = WaitBeforeNextAttempt(); result != 0) {
        return {std::nullopt, result};
      }
      return {Step::kSend, 0};
    }
    case SessionReply::kExpired:
      return Renewed(outcome);
    case SessionReply::kRetry:
      return AfterLoss(outcome, Step::kAskWhereItStands);
    case SessionReply::kRefused:
      return {std::nullopt, outcome.result};
  }
  return {std::nullopt, outcome.result};
}

// The exchange was lost. A lost send is judged by what the service then
// says it holds, asked at once; a lost session start or question (the one
// after a lost send included) counts as an attempt that moved nothing, and
// is tried again after a wait.
ResumableTransaction::Next ResumableTransaction::AfterLoss(const Outcome& outcome, Step retry) {
  if (outcome.result != 0 && !IsLoss(outcome.result)) return {std::nullopt, outcome.result};
  last_loss_ = outcome.result;
  if (step_ == Step::kSend) return {Step::kAskWhereItStands, 0};
  CountAttempt();
  if (policy_.GivesUp(Clock::now())) return {std::nullopt, last_loss_};
  if (const int32_t result = WaitBeforeNextAttempt(); result != 0) return {std::nullopt, result};
  return {retry, 0};
}

// The service no longer knows the session: one new session from byte 0.
ResumableTransaction::Next ResumableTransaction::Renewed(const Outcome& outcome) {
  if (session_renewed_) return {std::nullopt, outcome.result};
  session_renewed_ = true;
  address_.reset();
  Held(0);
  held_at_last_attempt_ = 0;
  UpdateProgress([](ResumableProgress& progress) { progress.session_url.clear(); });
  return {Step::kOpenSession, 0};
}

int32_t ResumableTransaction::Finished(int32_t result) {
  if (file_started_) engine_.sink_->OnFileComplete(platform::ToHost(part_.file_path.c_str()), result);
  return result;
}

ResumableTransaction::Outcome ResumableTransaction::OpenSession() {
  Exchange exchange(platform::Utf16ToUtf8(engine_.description_.host),
                    engine_.description_.secure, "POST",
                    ResumableSessionPath(engine_.description_.user_name), kSessionReceiveTimeout,
                    engine_.context(), StatusRelay(), CancelQuery());
  platform::HttpRequest& request = exchange.request();
  const FormFields& fields = engine_.description_.form_fields;
  const std::string headers = CredentialHeaders(fields) + "\r\nSlug: " +
                              SlugFileName(part_.file_path) +
                              "\r\nContent-Type: application/atom+xml; charset=UTF-8";
  Outcome outcome;
  if (const platform::Status status = request.AddHeaders(headers); !status.ok()) {
    outcome.result = platform::HresultFromStatus(status);
    return outcome;
  }
  request.SetPollSchedule(platform::PollSchedule::kSteady);
  request.SetTimeLimit(kSessionTimeLimit);
  const platform::Status status = request.Send(BuildAtomEntry(fields));
  Conclude(request, status.ok() ? 0 : UploadResultOf(status), outcome);
  return outcome;
}

ResumableTransaction::Outcome ResumableTransaction::AskWhereItStands() {
  Exchange exchange(address_->host, address_->secure, "PUT", address_->object,
                    kSessionReceiveTimeout, engine_.context(), StatusRelay(), CancelQuery());
  platform::HttpRequest& request = exchange.request();
  Outcome outcome;
  const std::string headers = CredentialHeaders(engine_.description_.form_fields) +
                              "\r\nContent-Range: " + StatusQueryRangeOf(file_size_);
  if (const platform::Status status = request.AddHeaders(headers); !status.ok()) {
    outcome.result = platform::HresultFromStatus(status);
    return outcome;
  }
  request.SetPollSchedule(platform::PollSchedule::kSteady);
  request.SetTimeLimit(kSessionTimeLimit);
  const platform::Status status = request.Send();
  Conclude(request, status.ok() ? 0 : UploadResultOf(status), outcome);
  return outcome;
}

ResumableTransaction::Outcome ResumableTransaction::Send(uint64_t first_byte) {
  Exchange exchange(address_->host, address_->secure, "PUT", address_->object,
                    kUploadReceiveTimeout, engine_.context(), StatusRelay(), CancelQuery());
  platform::HttpRequest& request = exchange.request();
  Outcome outcome;
  std::string headers = CredentialHeaders(engine_.description_.form_fields) +
                        "\r\nContent-Type: " + platform::WideToAnsi(part_.content_type);
  if (first_byte > 0) headers += "\r\nContent-Range: " + ContentRangeOf(first_byte, file_size_);
  if (const platform::Status status = request.AddHeaders(headers); !status.ok()) {
    outcome.result = platform::HresultFromStatus(status);
    return outcome;
  }
  int32_t result = 0;
  if (const platform::Status status = request.BeginSend(file_size_ - first_byte); !status.ok()) {
    result = UploadResultOf(status);
  } else {
    result = StreamFrom(request, first_byte);
  }
  if (result == 0) {
    // From the body's end on the sink is asked steadily: a reply that
    // trickles in must not hold the host's cancel.
    request.SetPollSchedule(platform::PollSchedule::kSteady);
    request.SetTimeLimit(kUploadReplyTimeLimit);
    if (const platform::Status status = request.End(); !status.ok()) result = UploadResultOf(status);
  }
  Conclude(request, result, outcome);
  return outcome;
}

int32_t ResumableTransaction::StreamFrom(platform::HttpRequest& request, uint64_t first_byte) {
  if (!file_started_) {
    file_started_ = true;
    engine_.sink_->OnFileStart(platform::ToHost(part_.file_path.c_str()));
  }
  if (const platform::Status status = file_.Seek(first_byte); !status.ok()) {
    return platform::HresultFromStatus(status);
  }
  totals_.bytes_sent = first_byte;
  const int32_t result = StreamFile(request, *engine_.sink_, *engine_.rates_, part_.file_path,
                                    file_, totals_, first_byte);
  // What went out, a piece cut short by the loss included: the cost of a
  // resend is measured, not assumed.
  const uint64_t handed = request.BodyBytesHanded();
  UpdateProgress([&](ResumableProgress& progress) { progress.bytes_sent += handed; });
  return result;
}

// Records what the exchange's reply said; the body is kept for any reply but
// a 308, whose body means nothing.
void ResumableTransaction::Conclude(platform::HttpRequest& request, int32_t transport_result,
                                    Outcome& outcome) {
  outcome.result = transport_result;
  engine_.dialled_address_ = request.DialledAddress();
  if (transport_result == E_UPLOAD_CANCELLED) return;
  engine_.reply_body_.clear();
  engine_.reply_failure_ = platform::Status::Ok();
  engine_.RecordHttpStatus(request);
  outcome.status = request.StatusCode();
  if (!outcome.status) return;
  outcome.location = request.ReplyHeader("Location");
  outcome.range = request.ReplyHeader("Range");
  if (transport_result != 0 || *outcome.status == 308) return;
  engine_.ReadReply(request);
  // A reply cut short is a loss like any other: the service is asked again.
  // The host's cancel while it came leaves no entry behind.
  if (!engine_.reply_failure_.ok()) outcome.result = UploadResultOf(engine_.reply_failure_);
  if (outcome.result == E_UPLOAD_CANCELLED) engine_.reply_body_.clear();
}

platform::StatusCallback ResumableTransaction::StatusRelay() const {
  return [&engine = engine_](const platform::StatusNotification& notification) {
    engine.OnInternetStatus(notification);
  };
}

platform::PollHook ResumableTransaction::CancelQuery() const {
  return [&engine = engine_] { return engine.sink_->IsCancelled(); };
}

bool ResumableTransaction::FileUnchanged() const {
  return file_.Size() == file_size_ && file_.ModificationTime() == file_time_;
}

int32_t ResumableTransaction::WaitBeforeNextAttempt() {
  const auto until = Clock::now() + policy_.NextWait();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const uint32_t left_ms = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
    UpdateProgress([&](ResumableProgress& progress) { progress.next_attempt_ms = left_ms; });
    if (engine_.sink_->IsCancelled()) return E_UPLOAD_CANCELLED;
    if (left_ms == 0) return 0;
    platform::SleepMs(std::min(left_ms, kWaitStepMs));
  }
}

void ResumableTransaction::Held(uint64_t bytes) {
  held_ = bytes;
  UpdateProgress([&](ResumableProgress& progress) { progress.bytes_acknowledged = bytes; });
}

// An attempt has ended: it moved bytes when the service holds more than at
// the last attempt's end, however many questions it took to learn so.
void ResumableTransaction::CountAttempt() {
  policy_.AttemptEnded(held_at_last_attempt_, held_, Clock::now());
  held_at_last_attempt_ = held_;
  UpdateProgress([&](ResumableProgress& progress) {
    progress.attempts = policy_.attempts();
    progress.fruitless_attempts = policy_.fruitless_in_a_row();
  });
}

}  // namespace reelpost::upload
