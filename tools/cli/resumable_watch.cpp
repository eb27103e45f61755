#include "resumable_watch.h"

#include <utility>

#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// The field ends with a terminator within its size, unless a library broke
// the header's promise: then it is cut at the end of its buffer.
std::string SessionUrlOf(const ReelpostResumableProgress& progress) {
  size_t length = 0;
  while (length < REELPOST_MAX_SESSION_URL && progress.sessionUrl[length] != 0) ++length;
  return ToUtf8(std::basic_string_view<ReelpostChar>(progress.sessionUrl, length));
}

}  // namespace

ResumableWatch::ResumableWatch(IGDataUploadThread& job, UploadSessions& sessions,
                               ResumableTarget target, ProgressDisplay& display)
    : job_(job),
      sessions_(sessions),
      target_(std::move(target)),
      display_(display),
      tracker_(target_.resumed_url.has_value(), target_.file.size),
      session_url_(target_.resumed_url.value_or("")),
      kept_url_(target_.resumed_url.value_or("")) {}

void ResumableWatch::Poll() {
  std::lock_guard lock(mutex_);
  ReelpostResumableProgress progress{};
  progress.size = sizeof progress;
  if (ReelpostGetResumableProgress(&job_, &progress) == 0) return;
  last_ = {progress.attempts, progress.fruitlessAttempts, progress.nextAttemptMs,
           progress.bytesAcknowledged, progress.bytesSent};
  // Empty between an expired session and its replacement: the stored one
  // stays until there is a new one.
  if (std::string url = SessionUrlOf(progress); !url.empty() && url != session_url_) {
    session_url_ = std::move(url);
    Keep(session_url_);
  }
  if (const std::optional<ResumeNotice> notice = tracker_.Next(last_)) {
    display_.ShowResumeNotice(*notice);
  }
}

// Tried once per address: a state that cannot be written has warned, and
// the upload goes on without it.
void ResumableWatch::Keep(const std::string& url) {
  if (sessions_.Keep({target_.file, target_.upload_host, url})) kept_url_ = url;
}

uint32_t ResumableWatch::attempts() const {
  std::lock_guard lock(mutex_);
  return last_.attempts;
}

uint64_t ResumableWatch::bytes_sent() const {
  std::lock_guard lock(mutex_);
  return last_.bytes_sent;
}

bool ResumableWatch::session_kept() const {
  std::lock_guard lock(mutex_);
  return !kept_url_.empty() && kept_url_ == session_url_;
}

bool ResumableWatch::session_resumed() const {
  std::lock_guard lock(mutex_);
  return target_.resumed_url && session_url_ == *target_.resumed_url;
}

}  // namespace reelpost::cli
