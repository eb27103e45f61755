#include "jobs/gdata_upload_thread.h"

#include <utility>

#include "platform/settings.h"
#include "platform/text.h"
#include "platform/xml_document.h"

namespace reelpost::jobs {
namespace {

constexpr std::u16string_view kIdPath = u"entry/id";
constexpr std::u16string_view kVideoIdMarker = u"videos/";

bool IsKeptInWatchUrl(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
         byte == '/';
}

std::string EncodeVideoId(std::u16string_view video_id) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : platform::Utf16ToUtf8(video_id)) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsKeptInWatchUrl(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

}  // namespace

std::u16string WatchUrlFromReply(std::string_view reply_body, std::string_view watch_host) {
  platform::XmlDocument document;
  document.LoadXml(platform::Utf8ToUtf16(reply_body.substr(0, reply_body.find('\0'))));
  const std::u16string id = document.SelectSingle(kIdPath).text();
  const auto marker = id.find(kVideoIdMarker);
  if (marker == std::u16string::npos || marker == 0) return {};
  const std::u16string_view video_id =
      std::u16string_view(id).substr(marker + kVideoIdMarker.size());
  std::u16string url = u"http://" + platform::Utf8ToUtf16(watch_host) + u"/watch?v=" +
                       platform::Utf8ToUtf16(EncodeVideoId(video_id));
  if (url.size() + 1 > REELPOST_MAX_WATCH_URL) return {};
  return url;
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

int32_t GDataUploadThread::Run() {
  const int32_t result = uploader_->Upload();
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

}  // namespace reelpost::jobs
