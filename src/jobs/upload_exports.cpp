// The exported upload entry points. A create call describes the upload from
// the account and the file, builds the engine with that description as its
// own and wraps it in a job that has not started; nothing is sent.
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "account/host_failure.h"
#include "account/sized_struct_writer.h"
#include "account/youtube_info.h"
#include "jobs/gdata_upload_thread.h"
#include "jobs/progress_proxy.h"
#include "platform/text.h"
#include "reelpost/reelpost.h"
#include "upload/gdata_uploader.h"
#include "upload/upload_request_configuration.h"

namespace {

using reelpost::jobs::GDataUploadThread;
using reelpost::upload::GDataUploader;
using reelpost::upload::UploadDescription;
using reelpost::upload::UploadRequestConfiguration;

// The two exported create functions differ only in this value: kDirect hands the sink straight to
// the engine, kThroughProxy puts a progress proxy between them.
enum class SinkRoute { kDirect, kThroughProxy };

// Everything the job will send, copied now from this account alone: while it
// runs, the account may describe its next video and other accounts may start
// jobs of their own. An upload URL the target rules refuse leaves the job
// without a target, which its run reports; it never borrows another job's.
UploadDescription DescribeJob(reelpost::account::YouTubeInfo& account,
                              const ReelpostChar* file_path) {
  UploadRequestConfiguration job;
  job.SetUploadTarget(reelpost::platform::AnsiToWide(account.upload_url()));
  for (const auto& [key, value] : account.upload_parameters()) job.SetFormField(key, value);
  job.AddFilePart(u"field_uploadfile", std::u16string(reelpost::platform::WideView(file_path)),
                  u"application/octet-stream");
  UploadDescription description = job.Snapshot();
  description.user_name = account.user_name();
  return description;
}

IGDataUploadThread* CreateJob(BackgroundUploadProgress* sink, IYouTubeInfo* account,
                              const ReelpostChar* file_path, SinkRoute route) {
  if (sink == nullptr || account == nullptr || file_path == nullptr) return nullptr;
  try {
    UploadDescription description =
        DescribeJob(*reelpost::account::YouTubeInfo::FromInterface(account), file_path);
    std::unique_ptr<GDataUploader> uploader;
    if (route == SinkRoute::kDirect) {
      uploader = std::make_unique<GDataUploader>(sink, std::move(description));
    } else {
      uploader = std::make_unique<GDataUploader>(std::move(description));
      uploader->AttachProgressProxy(
          std::make_unique<reelpost::jobs::CUploadProgressProxyWindow>(sink));
    }
    return std::make_unique<GDataUploadThread>(std::move(uploader), sink).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

IGDataUploadThread* REELPOST_CALL CreateGDataUploadThread(BackgroundUploadProgress* sink,
                                                          IYouTubeInfo* account,
                                                          const ReelpostChar* filePath) {
  return CreateJob(sink, account, filePath, SinkRoute::kDirect);
}

IGDataUploadThread* REELPOST_CALL CreateGDataUploadThread2(BackgroundUploadProgress* sink,
                                                           IYouTubeInfo* account,
                                                           const ReelpostChar* filePath) {
  return CreateJob(sink, account, filePath, SinkRoute::kThroughProxy);
}

void REELPOST_CALL ReleaseGDataUploadThread(IGDataUploadThread* job) {
  std::unique_ptr<GDataUploadThread> owned(GDataUploadThread::FromInterface(job));
}

int32_t REELPOST_CALL ReelpostSetUploadMode(IGDataUploadThread* job, int32_t mode) {
  using reelpost::upload::UploadMode;
  if (job == nullptr) return 0;
  UploadMode chosen = UploadMode::kFromSetting;
  switch (mode) {
    case REELPOST_UPLOAD_MODE_DEFAULT:
      chosen = UploadMode::kFromSetting;
      break;
    case REELPOST_UPLOAD_MODE_SINGLE:
      chosen = UploadMode::kSingle;
      break;
    case REELPOST_UPLOAD_MODE_RESUMABLE:
      chosen = UploadMode::kResumable;
      break;
    default:
      return 0;
  }
  return GDataUploadThread::FromInterface(job)->BeforeRun(
             [chosen](GDataUploader& uploader) { uploader.set_mode(chosen); })
             ? 1
             : 0;
}

int32_t REELPOST_CALL ReelpostResumeUploadSession(IGDataUploadThread* job,
                                                  const ReelpostChar* sessionUrl) {
  if (job == nullptr || sessionUrl == nullptr) return 0;
  try {
    std::u16string url(reelpost::platform::WideView(sessionUrl));
    if (url.empty() || url.size() >= REELPOST_MAX_SESSION_URL) return 0;
    return GDataUploadThread::FromInterface(job)->BeforeRun(
               [&url](GDataUploader& uploader) { uploader.ResumeSession(std::move(url)); })
               ? 1
               : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t REELPOST_CALL ReelpostGetResumableProgress(IGDataUploadThread* job,
                                                   ReelpostResumableProgress* progress) {
  if (job == nullptr || progress == nullptr ||
      progress->size < offsetof(ReelpostResumableProgress, attempts) + sizeof(uint32_t)) {
    return 0;
  }
  try {
    const GDataUploader& uploader = GDataUploadThread::FromInterface(job)->uploader();
    if (!uploader.UsesResumableSession()) return 0;
    const reelpost::upload::ResumableProgress now = uploader.resumable_progress();
    const reelpost::account::SizedStructWriter writer(*progress);
    writer.Number(progress->attempts, now.attempts);
    writer.Number(progress->fruitlessAttempts, now.fruitless_attempts);
    writer.Number(progress->nextAttemptMs, now.next_attempt_ms);
    writer.Number(progress->bytesAcknowledged, now.bytes_acknowledged);
    writer.Number(progress->bytesSent, now.bytes_sent);
    writer.Text(progress->sessionUrl, now.session_url);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t REELPOST_CALL ReelpostGetUploadFailure(IGDataUploadThread* job, ReelpostFailure* failure) {
  if (job == nullptr) return 0;
  try {
    return reelpost::account::WriteHostFailure(GDataUploadThread::FromInterface(job)->failure(),
                                               failure);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
