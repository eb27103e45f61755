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
