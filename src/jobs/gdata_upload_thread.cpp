#include "jobs/gdata_upload_thread.h"

#include <cstddef>
#include <utility>

#include "platform/settings.h"
#include "platform/text.h"
#include "platform/xml_document.h"

namespace reelpost::jobs {
namespace {

constexpr std::u16string_view kIdPath = u"entry/id";
constexpr std::u16string_view kVideoIdMarker = u"videos/";
constexpr std::u16string_view kTagPrefix = u"tag:";
constexpr std::u16string_view kTagVideoMarker = u":video:";
// The later entry format names the id once more in an element of its own.
constexpr std::u16string_view kVideoIdPaths[] = {u"entry/media:group/yt:videoid",
                                                 u"entry/yt:videoid"};

// Each segment is percent-encoded on its own, so the "/" between segments
// stays and nothing else of the reply can shape the address.
std::string EncodeVideoId(std::u16string_view video_id) {
  std::string encoded;
  for (std::size_t start = 0;;) {
    const std::size_t slash = video_id.find(u'/', start);
    encoded += platform::EncodePathSegment(video_id.substr(start, slash - start));
    if (slash == std::u16string_view::npos) return encoded;
    encoded += '/';
    start = slash + 1;
  }
}

// The id after the first "videos/" of the entry's id (with something before
// it); where that finds none, the later format's: the part after the last
// ":video:" of a "tag:" id, or the text of a yt:videoid element.
std::u16string VideoIdOfEntry(const platform::XmlDocument& document) {
  const std::u16string id = document.SelectSingle(kIdPath).text();
  if (const auto marker = id.find(kVideoIdMarker); marker != std::u16string::npos && marker != 0) {
    std::u16string video_id = id.substr(marker + kVideoIdMarker.size());
    if (!video_id.empty()) return video_id;
  }
  if (id.starts_with(kTagPrefix)) {
    if (const auto marker = id.rfind(kTagVideoMarker); marker != std::u16string::npos) {
      std::u16string video_id = id.substr(marker + kTagVideoMarker.size());
      if (!video_id.empty()) return video_id;
    }
  }
  for (const std::u16string_view path : kVideoIdPaths) {
    std::u16string video_id = document.SelectSingle(path).text();
    if (!video_id.empty()) return video_id;
  }
  return {};
}

}  // namespace

std::u16string WatchUrlFromReply(std::string_view reply_body, std::string_view watch_host) {
  platform::XmlDocument document;
  document.LoadXmlBytes(reply_body.substr(0, reply_body.find('\0')));
  // An address ending in "v=" would name no video at all.
  const std::u16string video_id = VideoIdOfEntry(document);
  if (video_id.empty()) return {};
  std::u16string url = u"http://" + platform::Utf8ToUtf16(watch_host) + u"/watch?v=" +
                       platform::Utf8ToUtf16(EncodeVideoId(video_id));
  if (url.size() + 1 > REELPOST_MAX_WATCH_URL) return {};
  return url;
}

void ReadServiceError(std::string_view reply_body, platform::Failure& failure) {
  platform::XmlDocument document;
  if (!document.LoadXmlBytes(reply_body.substr(0, reply_body.find('\0')))) {
    return;
  }
  const auto fitting = [&](std::u16string_view path, uint32_t capacity) {
    std::u16string text = document.SelectSingle(path).text();
    return platform::FitsBuffer(text, capacity) ? text : std::u16string();
  };
  failure.error_domain = fitting(u"errors/error/domain", REELPOST_MAX_ERROR_DOMAIN);
  failure.error_code = fitting(u"errors/error/code", REELPOST_MAX_ERROR_CODE);
  failure.error_location = fitting(u"errors/error/location", REELPOST_MAX_ERROR_LOCATION);
}

GDataUploadThread::GDataUploadThread(std::unique_ptr<upload::GDataUploader> uploader,
                                     BackgroundUploadProgress* sink)
    : uploader_(std::move(uploader)), sink_(sink) {}

// A worker still running (the host's error) would use the engine, so it is
// joined before the engine goes; then the engine, then the thread.
GDataUploadThread::~GDataUploadThread() {
  JoinIfStarted();
  uploader_.reset();
}

GDataUploadThread* GDataUploadThread::FromInterface(IGDataUploadThread* job) {
  return static_cast<GDataUploadThread*>(job);
}

bool GDataUploadThread::Start() {
  began_ = true;
  return Thread::Start();
}

bool GDataUploadThread::BeforeRun(const std::function<void(upload::GDataUploader&)>& change) {
  if (began_) return false;
  change(*uploader_);
  return true;
}

int32_t GDataUploadThread::Run() {
  began_ = true;
  const int32_t result = uploader_->Upload();
  result_ = result;
  ran_ = true;
  sink_->OnBackgroundUploadComplete(result);
  return result;
}

void GDataUploadThread::GetWatchUrl(ReelpostChar* buffer) {
  if (buffer == nullptr) return;
  std::u16string url;
  try {
    url = WatchUrlFromReply(uploader_->ReplyBody(), platform::WatchHost());
  } catch (const std::bad_alloc&) {
    url.clear();
  }
  if (!platform::CopyToBuffer(url, buffer, REELPOST_MAX_WATCH_URL)) buffer[0] = 0;
}

int32_t GDataUploadThread::GetHttpStatus() { return uploader_->HttpStatus(); }

platform::Failure GDataUploadThread::failure() const {
  using platform::FailureKind;
  if (!ran_) return {};
  const int32_t status = uploader_->HttpStatus();
  platform::Failure failure;
  if (result_ == E_UPLOAD_CANCELLED) {
    failure.kind = FailureKind::kCancelled;
  } else if (!uploader_->bad_setting().empty()) {
    failure.kind = FailureKind::kBadSetting;
    failure.setting = uploader_->bad_setting();
    failure.detail = uploader_->bad_setting_reason();
  } else if (result_ != 0) {
    failure.kind = platform::KindOfTransportError(
        platform::Status(platform::Win32ErrorOfHresult(result_)));
  } else if (!uploader_->reply_failure().ok()) {
    // The upload went through, but its reply was cut: the transport's failure.
    failure = platform::TransportFailure(uploader_->reply_failure());
  } else if (status / 100 != 2) {
    failure.kind = FailureKind::kReplyNotUnderstood;
  } else if (WatchUrlFromReply(uploader_->ReplyBody(), platform::WatchHost()).empty()) {
    failure.kind = FailureKind::kReplyNotUnderstood;
  }
  if (result_ != 0) {
    failure.win32_error = platform::Win32ErrorOfHresult(result_);
    if (failure.detail.empty()) {
      failure.detail = platform::ConnectionDetail(platform::Status(failure.win32_error),
                                                  uploader_->dialled_address());
    }
  }
  failure.http_status = status;
  failure.attempts = uploader_->resumable_progress().attempts;
  // The service said no, maybe before the body was complete: a refusal all
  // the same, with its error document when it sent one.
  if (failure.failed() && failure.kind != FailureKind::kCancelled && status >= 400) {
    failure.kind = FailureKind::kServiceRefused;
    ReadServiceError(uploader_->ReplyBody(), failure);
    // Without an error document, what its text says.
    if (failure.error_code.empty()) failure.detail = uploader_->RefusalLine();
  }
  return failure;
}

}  // namespace reelpost::jobs
