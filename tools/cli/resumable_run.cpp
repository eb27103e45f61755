#include "resumable_run.h"

#include "command_error.h"
#include "progress_format.h"
#include "service_endpoints.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

FileIdentity Identified(const std::string& file) {
  std::optional<FileIdentity> identity = IdentifyFile(file);
  if (!identity) throw CommandError(ExitCode::kFileUnreadable, "cannot examine " + file);
  return std::move(*identity);
}

std::string CurrentUploadHost() {
  const Endpoint upload = UploadEndpoint();
  return UploadOrigin(upload.scheme, upload.host, upload.port);
}

}  // namespace

bool SessionOutlivesRun(int32_t result, const LibraryFailure& failure) {
  if (result == REELPOST_OK || result == REELPOST_E_FILE_CHANGED ||
      result == REELPOST_E_INVALID_URL) {
    return false;
  }
  return failure.kind != REELPOST_FAILURE_SERVICE_REFUSED &&
         failure.kind != REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD;
}

ResumableRun::ResumableRun(const std::string& file, bool restart, Report& report)
    : report_(report),
      sessions_(StateFolder::DefaultPath(),
                [&report](const std::string& line) { report.Note(line); }),
      target_{Identified(file), CurrentUploadHost(), std::nullopt} {
  if (restart) {
    sessions_.Forget(target_.file.path);
    return;
  }
  target_.resumed_url = sessions_.Find(target_.file, target_.upload_host);
}

void ResumableRun::Prepare(IGDataUploadThread& job, ProgressDisplay& display) {
  const bool ready =
      target_.resumed_url
          ? ReelpostResumeUploadSession(&job, ToWide(*target_.resumed_url).c_str()) != 0
          : ReelpostSetUploadMode(&job, REELPOST_UPLOAD_MODE_RESUMABLE) != 0;
  if (!ready) throw CommandError(ExitCode::kInternal, "the library refused a resumable upload");
  if (target_.resumed_url) {
    report_.Note("Resuming an earlier upload of this file (--restart starts it anew)");
    display.ContinuesEarlierUpload();
  }
  sessions_.set_warn([&display](const std::string& line) { display.ShowLine(line); });
  watch_.emplace(job, sessions_, target_, display);
}

void ResumableRun::Poll() {
  if (watch_) watch_->Poll();
}

void ResumableRun::Conclude(int32_t result, const LibraryFailure& failure) {
  sessions_.set_warn([this](const std::string& line) { report_.Note(line); });
  if (!watch_) return;
  watch_->Poll();  // an address that came after the last tick
  report_.ResumableUpload(watch_->attempts(), BytesResent(), watch_->session_resumed());
  if (!SessionOutlivesRun(result, failure)) {
    sessions_.Forget(target_.file.path);
    return;
  }
  if (watch_->session_kept()) report_.Note("the upload can resume: run the same command again");
}

uint64_t ResumableRun::BytesResent() const {
  const uint64_t sent = watch_ ? watch_->bytes_sent() : 0;
  return sent > target_.file.size ? sent - target_.file.size : 0;
}

std::string ResumableRun::Summary() const {
  if (!watch_) return {};
  const uint32_t attempts = watch_->attempts();
  return " (resumable: " + std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts") +
         ", sent " + FormatBytes(watch_->bytes_sent()) + ", " + FormatBytes(BytesResent()) +
         " of it again)";
}

}  // namespace reelpost::cli
