// The upload engine: one multipart/related POST of the Atom entry and the
// file parts of the upload request configuration, run synchronously on the
// calling thread, with the HTTP client's status notifications and the file
// progress reported to a progress sink on that same thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "reelpost/reelpost.h"
#include "upload/upload_request_configuration.h"

namespace reelpost::upload {

inline constexpr char kUserAgent[] = "ZerEvuvAriv/0.0.4";
inline constexpr char kClientSuffix[] = "?client=defae-xdxpwnelav-pncxjpuhkf";
inline constexpr uint16_t kUploadPort = 80;
inline constexpr std::chrono::milliseconds kUploadReceiveTimeout{600'000};
// A reply beyond this is not kept: an upload reply is one Atom entry.
inline constexpr std::size_t kMaxReplyBytes = 4u << 20;
inline constexpr int32_t kNoHttpStatus = -1;

// A sink the engine owns and destroys with itself (the progress proxy).
class OwnedProgressSink : public BackgroundUploadProgress {
 public:
  virtual ~OwnedProgressSink() = default;
};

class Uploader {
 public:
  virtual ~Uploader() = default;
};

class GDataUploader : public Uploader {
 public:
  // No sink yet: AttachProgressProxy gives it one.
  explicit GDataUploader(
      UploadRequestConfiguration& configuration = UploadRequestConfiguration::Instance());
  explicit GDataUploader(
      BackgroundUploadProgress* sink,
      UploadRequestConfiguration& configuration = UploadRequestConfiguration::Instance());
  ~GDataUploader() override;
  GDataUploader(const GDataUploader&) = delete;
  GDataUploader& operator=(const GDataUploader&) = delete;

  // The proxy becomes the sink, owned by the engine.
  void AttachProgressProxy(std::unique_ptr<OwnedProgressSink> proxy);

  // Returns 0 whatever the HTTP status, E_UPLOAD_CANCELLED, or a failure
  // code; REELPOST_E_UPLOAD_NOT_DESCRIBED (nothing sent) without credentials
  // or a file, and without a sink.
  int32_t Upload();

  const std::string& ReplyBody() const { return reply_body_; }
  // kNoHttpStatus until a transaction has read a status.
  int32_t HttpStatus() const { return http_status_; }

  void OnInternetStatus(const platform::StatusNotification& notification);

 private:
  int32_t Transact();
  void ReadReply(platform::HttpRequest& request);
  uintptr_t context() const { return reinterpret_cast<uintptr_t>(this); }

  BackgroundUploadProgress* sink_ = nullptr;
  std::unique_ptr<OwnedProgressSink> owned_sink_;
  UploadRequestConfiguration* configuration_;
  std::string reply_body_;
  int32_t http_status_ = kNoHttpStatus;
};

}  // namespace reelpost::upload
