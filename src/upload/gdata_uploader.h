// The upload engine: one multipart/related POST of the Atom entry and the
// file parts of its own upload description, run synchronously on the
// calling thread, with the HTTP client's status notifications and the file
// progress reported to a progress sink on that same thread.
//
// An engine takes its description when it is made and never looks at a
// configuration's description again, so engines made one after another from
// one configuration, or at once from several, each send what they were made
// with. Only the rate estimate is read from and left in the configuration.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "reelpost/reelpost.h"
#include "upload/upload_request_configuration.h"

namespace reelpost::upload {

inline constexpr char kUserAgent[] = "ZerEvuvAriv/0.0.4";
inline constexpr char kClientSuffix[] = "?client=defae-xdxpwnelav-pncxjpuhkf";
inline constexpr uint16_t kUploadPort = 80;      // an http target
inline constexpr uint16_t kUploadTlsPort = 443;  // an https target
inline constexpr std::chrono::milliseconds kUploadReceiveTimeout{600'000};
// Once the last body byte is out, the reply must come within this in all.
inline constexpr std::chrono::milliseconds kUploadReplyTimeLimit{600'000};
// A reply beyond this is not kept: an upload reply is one Atom entry.
inline constexpr std::size_t kMaxReplyBytes = 4u << 20;
inline constexpr int32_t kNoHttpStatus = -1;

// How a job sends its file: as the deployment's REELPOST_UPLOAD_MODE says,
// in one multipart POST, or through a resumable session.
enum class UploadMode { kFromSetting, kSingle, kResumable };

// Where a resumable upload stands; read from any thread while it runs.
struct ResumableProgress {
  uint32_t attempts = 0;
  uint32_t fruitless_attempts = 0;  // the last ones in a row, no acknowledged byte moved
  uint32_t next_attempt_ms = 0;     // while waiting before an attempt
  uint64_t bytes_acknowledged = 0;
  uint64_t bytes_sent = 0;  // file bytes on the wire in all, resent ones included
  std::u16string session_url;
};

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
      UploadDescription description = {},
      UploadRequestConfiguration& rates = UploadRequestConfiguration::Instance());
  GDataUploader(BackgroundUploadProgress* sink, UploadDescription description,
                UploadRequestConfiguration& rates = UploadRequestConfiguration::Instance());
  // The description is the configuration's as it is now.
  explicit GDataUploader(UploadRequestConfiguration& configuration);
  GDataUploader(BackgroundUploadProgress* sink, UploadRequestConfiguration& configuration);
  ~GDataUploader() override;
  GDataUploader(const GDataUploader&) = delete;
  GDataUploader& operator=(const GDataUploader&) = delete;

  // The proxy becomes the sink, owned by the engine.
  void AttachProgressProxy(std::unique_ptr<OwnedProgressSink> proxy);

  // Before Upload: how to send, and the session of an earlier upload of the
  // same file to continue (which makes the upload resumable).
  void set_mode(UploadMode mode) { mode_ = mode; }
  void ResumeSession(std::u16string session_url);
  // The mode an upload started now would use.
  bool UsesResumableSession() const;
  ResumableProgress resumable_progress() const;

  // Sends the file in the mode chosen (resumable_transaction.h has the
  // resumable one). Returns 0 whatever the HTTP status, E_UPLOAD_CANCELLED,
  // or a failure code. Nothing is sent, not even a connection opened, and
  // REELPOST_E_UPLOAD_NOT_DESCRIBED returned without credentials, a file or a
  // sink; REELPOST_E_FILE_EMPTY for a file of no bytes; REELPOST_E_INVALID_HEADER when a credential holds CR, LF or NUL;
  // REELPOST_E_INVALID_ARGUMENT when a credential is too long or a text of
  // the Atom entry holds a control character that XML forbids;
  // REELPOST_E_BAD_SETTING when a setting the upload needs is unusable;
  // REELPOST_E_INVALID_URL when REELPOST_USE_HTTPS=1 and the target is
  // plain http (made by a sign-in before the setting was turned on). A
  // cancel heard while the reply comes in is E_UPLOAD_CANCELLED too.
  int32_t Upload();

  const std::string& ReplyBody() const { return reply_body_; }
  // The first line of the reply's text (platform::ShownReplyLine, at most
  // 200 bytes), any credential the upload sent blanked out: for a refusal
  // that came without an error document.
  std::string RefusalLine() const;
  // kNoHttpStatus until a transaction has read a status; a status the
  // server sent before the body was complete counts too, so a failed upload
  // can still say what the server answered.
  int32_t HttpStatus() const { return http_status_; }
  // The variable behind a REELPOST_E_BAD_SETTING result; empty otherwise.
  const std::string& bad_setting() const { return bad_setting_; }
  // Why that variable's value cannot be used (settings.h's reason).
  const std::string& bad_setting_reason() const { return bad_setting_reason_; }
  // Where the last exchange's connection went (HttpRequest::DialledAddress).
  const std::string& dialled_address() const { return dialled_address_; }
  // Why reading the reply failed after the upload itself succeeded (a cut
  // reply); ok otherwise.
  platform::Status reply_failure() const { return reply_failure_; }

  void OnInternetStatus(const platform::StatusNotification& notification);

 private:
  friend class ResumableTransaction;

  int32_t Refusal() const;
  int32_t Transact();
  int32_t SendBody(platform::HttpRequest& request, std::string_view boundary,
                   uint64_t file_bytes);
  void RecordHttpStatus(const platform::HttpRequest& request);
  void ReadReply(platform::HttpRequest& request);
  uintptr_t context() const { return reinterpret_cast<uintptr_t>(this); }

  BackgroundUploadProgress* sink_ = nullptr;
  std::unique_ptr<OwnedProgressSink> owned_sink_;
  const UploadDescription description_;
  UploadRequestConfiguration* rates_;
  std::string reply_body_;
  int32_t http_status_ = kNoHttpStatus;
  std::string bad_setting_;
  std::string bad_setting_reason_;
  std::string dialled_address_;
  platform::Status reply_failure_;
  UploadMode mode_ = UploadMode::kFromSetting;
  std::u16string resume_session_;
  mutable std::mutex progress_mutex_;
  ResumableProgress progress_;
};

}  // namespace reelpost::upload
