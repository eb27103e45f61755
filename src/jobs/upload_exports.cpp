// The exported upload entry points. A create call prepares the process-wide
// upload request configuration from the account and the file, builds the
// engine and wraps it in a job that has not started; nothing is sent.
#include <memory>
#include <new>
#include <string>

#include "account/host_failure.h"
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
using reelpost::upload::UploadRequestConfiguration;

// The two exported create functions differ only in this value: kDirect hands the sink straight to
// the engine, kThroughProxy puts a progress proxy between them.
enum class SinkRoute { kDirect, kThroughProxy };

// A rejected upload URL leaves the last accepted target in place; the run
// then reports what the HTTP client finds there.
void PrepareConfiguration(reelpost::account::YouTubeInfo& account, const ReelpostChar* file_path) {
  UploadRequestConfiguration& configuration = UploadRequestConfiguration::Instance();
  // The configuration outlives a create call, so file parts left by an earlier job are dropped
  // first. Otherwise AddFilePart below would put this file beside the earlier one.
  configuration.ClearFileParts();
  configuration.SetUploadTarget(reelpost::platform::AnsiToWide(account.upload_url()));
  for (const auto& [key, value] : account.upload_parameters()) {
    configuration.SetFormField(key, value);
  }
  configuration.AddFilePart(u"field_uploadfile",
                            std::u16string(reelpost::platform::WideView(file_path)),
                            u"application/octet-stream");
}

IGDataUploadThread* CreateJob(BackgroundUploadProgress* sink, IYouTubeInfo* account,
                              const ReelpostChar* file_path, SinkRoute route) {
  // The pointers are checked before anything shared is touched, so a call with a null argument
  // returns null and leaves the prepared configuration as it was.
  if (sink == nullptr || account == nullptr || file_path == nullptr) return nullptr;
  try {
    PrepareConfiguration(*reelpost::account::YouTubeInfo::FromInterface(account), file_path);
    std::unique_ptr<GDataUploader> uploader;
    if (route == SinkRoute::kDirect) {
      uploader = std::make_unique<GDataUploader>(sink);
    } else {
      uploader = std::make_unique<GDataUploader>();
      // The engine is built without a sink on this route; the proxy holds the link to it and
      // belongs to the engine from here on.
      uploader->AttachProgressProxy(
          std::make_unique<reelpost::jobs::CUploadProgressProxyWindow>(sink));
    }
    // Both routes give the job the sink itself, not the proxy. release() comes only after
    // construction has succeeded; from then on the caller owns the job and must end it with
    // ReleaseGDataUploadThread.
    return std::make_unique<GDataUploadThread>(std::move(uploader), sink).release();
  } catch (const std::bad_alloc&) {
    // Running out of memory looks the same to the caller as a null argument. The unique_ptr has
    // already freed a half-built engine by then.
    return nullptr;
  }
}

}  // namespace

IGDataUploadThread* CreateGDataUploadThread(BackgroundUploadProgress* sink, IYouTubeInfo* account,
                                            const ReelpostChar* filePath) {
  return CreateJob(sink, account, filePath, SinkRoute::kDirect);
}

IGDataUploadThread* CreateGDataUploadThread2(BackgroundUploadProgress* sink, IYouTubeInfo* account,
                                             const ReelpostChar* filePath) {
  return CreateJob(sink, account, filePath, SinkRoute::kThroughProxy);
}

void ReleaseGDataUploadThread(IGDataUploadThread* job) {
  // Takes back the ownership that CreateJob gave away; the job is destroyed when this local goes
  // out of scope.
  std::unique_ptr<GDataUploadThread> owned(GDataUploadThread::FromInterface(job));
}

int32_t ReelpostGetUploadFailure(IGDataUploadThread* job, ReelpostFailure* failure) {
  // Without a job there is nothing to report, and `failure` is left untouched.
  if (job == nullptr) return 0;
  try {
    return reelpost::account::WriteHostFailure(GDataUploadThread::FromInterface(job)->failure(),
                                               failure);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
