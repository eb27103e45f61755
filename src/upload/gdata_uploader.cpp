#include "upload/gdata_uploader.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "platform/settings.h"
#include "platform/shown_text.h"
#include "platform/text.h"
#include "upload/file_streamer.h"
#include "upload/multipart_body.h"
#include "upload/resumable_transaction.h"

namespace reelpost::upload {
namespace {

// Reply reads ask for at most this much at a time.
constexpr std::size_t kReplyBlockBytes = 64u << 10;

// Files that open and hold nothing at all would be published as an empty
// video; a file that does not open fails when its part is sent, as before.
bool HoldsNoBytes(const std::vector<FilePart>& parts) {
  return std::all_of(parts.begin(), parts.end(), [](const FilePart& part) {
    platform::Status status;
    const platform::InputFile file = platform::InputFile::Open(part.file_path, status);
    return file.is_open() && file.Size() == 0;
  });
}

}  // namespace

GDataUploader::GDataUploader(UploadDescription description, UploadRequestConfiguration& rates)
    : description_(std::move(description)), rates_(&rates) {}

GDataUploader::GDataUploader(BackgroundUploadProgress* sink, UploadDescription description,
                             UploadRequestConfiguration& rates)
    : sink_(sink), description_(std::move(description)), rates_(&rates) {}

GDataUploader::GDataUploader(UploadRequestConfiguration& configuration)
    : GDataUploader(configuration.Snapshot(), configuration) {}

GDataUploader::GDataUploader(BackgroundUploadProgress* sink,
                             UploadRequestConfiguration& configuration)
    : GDataUploader(sink, configuration.Snapshot(), configuration) {}

GDataUploader::~GDataUploader() = default;

void GDataUploader::AttachProgressProxy(std::unique_ptr<OwnedProgressSink> proxy) {
  owned_sink_ = std::move(proxy);
  sink_ = owned_sink_.get();
}

void GDataUploader::ResumeSession(std::u16string session_url) {
  mode_ = UploadMode::kResumable;
  resume_session_ = std::move(session_url);
}

bool GDataUploader::UsesResumableSession() const {
  if (mode_ == UploadMode::kFromSetting) return platform::ResumableUploads();
  return mode_ == UploadMode::kResumable;
}

ResumableProgress GDataUploader::resumable_progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

int32_t GDataUploader::Upload() {
  try {
    return Transact();
  } catch (const std::bad_alloc&) {
    return REELPOST_E_OUT_OF_MEMORY;
  }
}

// An upload that cannot be sent as described fails before a connection is
// made, so nothing of it reaches the network.
int32_t GDataUploader::Refusal() const {
  if (sink_ == nullptr || !DescribesUpload(description_.form_fields, description_.file_parts)) {
    return REELPOST_E_UPLOAD_NOT_DESCRIBED;
  }
  if (!CredentialsAreSafeHeaderValues(description_.form_fields)) return REELPOST_E_INVALID_HEADER;
  if (HoldsNoBytes(description_.file_parts)) return REELPOST_E_FILE_EMPTY;
  if (!CredentialsFitTheirHeaders(description_.form_fields) ||
      !AtomFieldsAreXmlText(description_.form_fields)) {
    return REELPOST_E_INVALID_ARGUMENT;
  }
  return 0;
}

std::string GDataUploader::RefusalLine() const {
  constexpr std::size_t kMaxRefusalLineBytes = 200;
  // A service that echoes what it was sent must not show the secrets.
  std::string text = reply_body_;
  for (const char* key : {"auth_token", "developer_key"}) {
    const auto field = description_.form_fields.find(key);
    if (field == description_.form_fields.end() || field->second.empty()) continue;
    const std::string& secret = field->second;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[hidden]");
    }
  }
  return platform::ShownReplyLine(text, kMaxRefusalLineBytes);
}

// The steps of one transaction. Handles are declared session, connection,
// request, so every return closes them request first.
int32_t GDataUploader::Transact() {
  bad_setting_.clear();
  bad_setting_reason_.clear();
  dialled_address_.clear();
  if (const int32_t refusal = Refusal(); refusal != 0) return refusal;
  using platform::Setting;
  auto bad = platform::FirstSettingFault({Setting::kUploadHost, Setting::kWatchHost,
                                          Setting::kDeveloperKey, Setting::kUseHttps,
                                          Setting::kConnectTo, Setting::kCaFile});
  // The mode fails closed: an unusable value never falls back to one POST.
  if (!bad && mode_ == UploadMode::kFromSetting) {
    bad = platform::FirstSettingFault({Setting::kUploadMode});
  }
  if (bad) {
    bad_setting_ = platform::VariableName(bad->setting);
    bad_setting_reason_ = std::move(bad->reason);
    return REELPOST_E_BAD_SETTING;
  }
  // A deployment that asked for HTTPS never sends the token in the clear,
  // whatever scheme an older sign-in gave the target.
  if (platform::UseHttps() && !description_.secure) return REELPOST_E_INVALID_URL;
  if (UsesResumableSession()) return ResumableTransaction(*this).Run();

  // Session with the agent, the long receive time-out and the status
  // handler; connection to the target scheme's port; the POST with the
  // client suffix.
  platform::InternetSession session(kUserAgent);
  session.SetReceiveTimeout(kUploadReceiveTimeout);
  session.SetStatusCallback(
      [this](const platform::StatusNotification& notification) { OnInternetStatus(notification); });
  platform::HttpConnection connection(session, platform::Utf16ToUtf8(description_.host),
                                      description_.secure ? kUploadTlsPort : kUploadPort);
  platform::HttpRequest request(connection, "POST",
                                platform::Utf16ToUtf8(description_.path) + kClientSuffix,
                                description_.secure, context());

  // Fresh boundary, the four headers, the exact body length.
  std::string boundary;
  if (const platform::Status status = MakeBoundary(description_, boundary); !status.ok()) {
    return platform::HresultFromStatus(status);
  }
  const std::string headers =
      *BuildRequestHeaders(description_.form_fields, description_.file_parts, boundary);
  if (const platform::Status status = request.AddHeaders(headers); !status.ok()) {
    return platform::HresultFromStatus(status);
  }
  // While a write or the wait for the reply stalls, the sink is still asked
  // whether to stop, so a host closing during a stall is not held for minutes.
  request.SetPollHook([this] { return sink_->IsCancelled(); });
  const BodyLength length = ComputeBodyLength(description_, boundary);
  const platform::Status begun = request.BeginSend(length.body_bytes);
  dialled_address_ = request.DialledAddress();
  if (!begun.ok()) return platform::HresultFromStatus(begun);

  // A server may answer before the body is complete (a refusal, then a
  // close); the write or the end then fails, but the status it sent is what
  // the host needs to learn why. A cancelled upload is abandoned unread.
  int32_t result = SendBody(request, boundary, length.file_bytes);
  if (result == 0) {
    // From the body's end on the sink is asked steadily: a reply that
    // trickles in must not hold the host's cancel.
    request.SetPollSchedule(platform::PollSchedule::kSteady);
    request.SetTimeLimit(kUploadReplyTimeLimit);
    if (const platform::Status status = request.End(); !status.ok()) {
      result = UploadResultOf(status);
    }
  }
  if (result == E_UPLOAD_CANCELLED) return result;
  RecordHttpStatus(request);
  if (result != 0) return result;

  // The status and the reply never change the result; the host's cancel
  // does, and leaves no entry behind.
  ReadReply(request);
  if (UploadResultOf(reply_failure_) == E_UPLOAD_CANCELLED) {
    reply_body_.clear();
    return E_UPLOAD_CANCELLED;
  }
  return 0;
}

// Atom part, each file part, closing delimiter.
int32_t GDataUploader::SendBody(platform::HttpRequest& request, std::string_view boundary,
                                uint64_t file_bytes) {
  if (const int32_t result = WriteAtomPart(request, description_.form_fields, boundary);
      result != 0) {
    return result;
  }
  TransferTotals totals{.bytes_sent = 0, .bytes = file_bytes};
  for (const FilePart& part : description_.file_parts) {
    const int32_t result = WriteFilePart(request, *sink_, *rates_, part, boundary, totals);
    if (result < 0) return result;
  }
  return WriteAll(request, BuildClosingDelimiter(boundary));
}

// A status that was never read leaves the previous one.
void GDataUploader::RecordHttpStatus(const platform::HttpRequest& request) {
  if (const std::optional<int32_t> status_code = request.StatusCode()) http_status_ = *status_code;
}

// The reply is text: each block counts up to its first NUL.
void GDataUploader::ReadReply(platform::HttpRequest& request) {
  reply_body_.clear();
  reply_failure_ = platform::Status::Ok();
  std::string block;
  for (;;) {
    std::size_t available = 0;
    reply_failure_ = request.QueryDataAvailable(available);
    if (!reply_failure_.ok() || available == 0) return;
    const std::size_t room = kMaxReplyBytes - reply_body_.size();
    if (room == 0) return;
    block.resize(std::min({available, kReplyBlockBytes, room}));
    std::size_t bytes_read = 0;
    const auto buffer = std::as_writable_bytes(std::span(block.data(), block.size()));
    reply_failure_ = request.Read(buffer, bytes_read);
    if (!reply_failure_.ok() || bytes_read == 0) return;
    const std::string_view text(block.data(), bytes_read);
    reply_body_.append(text.substr(0, text.find('\0')));
  }
}

void GDataUploader::OnInternetStatus(const platform::StatusNotification& notification) {
  if (notification.context != context() || sink_ == nullptr) return;
  using platform::InternetStatus;
  const std::u16string text(notification.text);
  switch (notification.status) {
    case InternetStatus::kResolvingName:
      sink_->OnResolvingName(platform::ToHost(text.c_str()));
      break;
    case InternetStatus::kNameResolved:
      sink_->OnNameResolved(platform::ToHost(text.c_str()));
      break;
    case InternetStatus::kConnectingToServer:
      sink_->OnConnectingToServer(platform::ToHost(text.c_str()));
      break;
    case InternetStatus::kConnectedToServer:
      sink_->OnConnectedToServer(platform::ToHost(text.c_str()));
      break;
    case InternetStatus::kSendingRequest:
      sink_->OnSendingRequest();
      break;
    case InternetStatus::kRequestSent:
      sink_->OnRequestSent(notification.count);
      break;
    case InternetStatus::kReceivingResponse:
      sink_->OnReceivingResponse();
      break;
    case InternetStatus::kResponseReceived:
      sink_->OnResponseReceived(notification.count);
      break;
    case InternetStatus::kClosingConnection:
      sink_->OnClosingConnection();
      break;
    case InternetStatus::kConnectionClosed:
      sink_->OnConnectionClosed();
      break;
  }
}

}  // namespace reelpost::upload
