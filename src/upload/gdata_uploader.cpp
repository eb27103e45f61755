#include "upload/gdata_uploader.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "platform/text.h"
#include "upload/file_streamer.h"
#include "upload/multipart_body.h"

namespace reelpost::upload {
namespace {

// Reply reads ask for at most this much at a time.
constexpr std::size_t kReplyBlockBytes = 64u << 10;

}  // namespace

GDataUploader::GDataUploader(UploadRequestConfiguration& configuration)
    : configuration_(&configuration) {}

GDataUploader::GDataUploader(BackgroundUploadProgress* sink,
                             UploadRequestConfiguration& configuration)
    : sink_(sink), configuration_(&configuration) {}

GDataUploader::~GDataUploader() = default;

void GDataUploader::AttachProgressProxy(std::unique_ptr<OwnedProgressSink> proxy) {
  owned_sink_ = std::move(proxy);
  sink_ = owned_sink_.get();
}

int32_t GDataUploader::Upload() {
  try {
    return Transact();
  } catch (const std::bad_alloc&) {
    return REELPOST_E_OUT_OF_MEMORY;
  }
}

// The steps of one transaction. Handles are declared session, connection,
// request, so every return closes them request first.
int32_t GDataUploader::Transact() {
  // 1. Refuse an upload that was never described before anything is sent.
  const UploadDescription description = configuration_->Snapshot();
  if (sink_ == nullptr || !DescribesUpload(description.form_fields, description.file_parts)) {
    return REELPOST_E_UPLOAD_NOT_DESCRIBED;
  }

  // 2. Session with the agent, the long receive time-out and the status
  //    handler; connection to port 80; the POST with the client suffix.
  platform::InternetSession session(kUserAgent);
  session.SetReceiveTimeout(kUploadReceiveTimeout);
  session.SetStatusCallback(
      [this](const platform::StatusNotification& notification) { OnInternetStatus(notification); });
  platform::HttpConnection connection(session, platform::Utf16ToUtf8(description.host), kUploadPort,
                                      context());
  platform::HttpRequest request(connection, "POST",
                                platform::Utf16ToUtf8(description.path) + kClientSuffix,
                                /*secure=*/false, context());

  // 3. Fresh boundary, the four headers, the exact body length.
  const std::string boundary = MakeBoundary();
  const std::string headers =
      *BuildRequestHeaders(description.form_fields, description.file_parts, boundary);
  if (const platform::Status status = request.AddHeaders(headers); !status.ok()) {
    return platform::HresultFromStatus(status);
  }
  const BodyLength length = ComputeBodyLength(description, boundary);
  if (const platform::Status status = request.BeginSend(length.body_bytes); !status.ok()) {
    return platform::HresultFromStatus(status);
  }

  // 4. The body: Atom part, each file part, closing delimiter.
  if (const int32_t result = WriteAtomPart(request, description.form_fields, boundary);
      result != 0) {
    return result;
  }
  TransferTotals totals{.bytes_sent = 0, .bytes = length.file_bytes};
  for (const FilePart& part : description.file_parts) {
    const int32_t result = WriteFilePart(request, *sink_, *configuration_, part, boundary, totals);
    if (result < 0) return result;
  }
  if (const int32_t result = WriteAll(request, BuildClosingDelimiter(boundary)); result != 0) {
    return result;
  }

  // 5. End the request; the status and the reply never change the result.
  if (const platform::Status status = request.End(); !status.ok()) {
    return platform::HresultFromStatus(status);
  }
  if (const std::optional<int32_t> status_code = request.StatusCode()) http_status_ = *status_code;
  ReadReply(request);
  return 0;
}

// The reply is text: each block counts up to its first NUL.
void GDataUploader::ReadReply(platform::HttpRequest& request) {
  reply_body_.clear();
  std::string block;
  for (;;) {
    std::size_t available = 0;
    if (!request.QueryDataAvailable(available).ok() || available == 0) return;
    const std::size_t room = kMaxReplyBytes - reply_body_.size();
    if (room == 0) return;
    block.resize(std::min({available, kReplyBlockBytes, room}));
    std::size_t bytes_read = 0;
    const auto buffer = std::as_writable_bytes(std::span(block.data(), block.size()));
    if (!request.Read(buffer, bytes_read).ok() || bytes_read == 0) return;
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
      sink_->OnResolvingName(text.c_str());
      break;
    case InternetStatus::kNameResolved:
      sink_->OnNameResolved(text.c_str());
      break;
    case InternetStatus::kConnectingToServer:
      sink_->OnConnectingToServer(text.c_str());
      break;
    case InternetStatus::kConnectedToServer:
      sink_->OnConnectedToServer(text.c_str());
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
