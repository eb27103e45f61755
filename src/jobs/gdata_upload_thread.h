// The upload job the host receives: owns one configured engine, runs its
// transaction on a worker thread (Start, Wait) or on the caller's (Run),
// tells the host's sink when the run has ended, and afterwards gives the
// reply's HTTP status and the watch-page address of the new video.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "jobs/thread.h"
#include "platform/failure.h"
#include "reelpost/reelpost.h"
#include "upload/gdata_uploader.h"

namespace reelpost::jobs {

// "http://" + watch host + "/watch?v=" + the id after the first "videos/" in
// the text of the reply's entry/id, when "videos/" is preceded by at least
// one character; failing that, the later entry format's id: after the last
// ":video:" of a "tag:" entry/id, else the text of entry/media:group/
// yt:videoid or entry/yt:videoid. Characters of the id outside letters, digits, "-._~" and
// "/" are percent-encoded (UTF-8), so a reply cannot add query parameters or
// break the address. Empty when no address can be formed or it would not fit
// REELPOST_MAX_WATCH_URL with its terminator.
std::u16string WatchUrlFromReply(std::string_view reply_body, std::string_view watch_host);

// The first error of a GData error document: domain, code and location.
// Empty fields when the text is no such document.
void ReadServiceError(std::string_view reply_body, platform::Failure& failure);

class GDataUploadThread final : public IGDataUploadThread, public Thread {
 public:
  // `sink` is the host's, also when the engine reaches it through a proxy.
  GDataUploadThread(std::unique_ptr<upload::GDataUploader> uploader,
                    BackgroundUploadProgress* sink);
  ~GDataUploadThread() override;

  // The job behind an interface pointer a create function returned.
  static GDataUploadThread* FromInterface(IGDataUploadThread* job);

  void GetWatchUrl(ReelpostChar* buffer) override;
  int32_t Run() override;
  uint32_t Wait() override { return Thread::Wait(); }
  bool Start() override;
  int32_t GetHttpStatus() override;

  const upload::GDataUploader& uploader() const { return *uploader_; }
  // Lets `change` set the engine up; false, changing nothing, once the job
  // was started or run.
  bool BeforeRun(const std::function<void(upload::GDataUploader&)>& change);
  // Why the last run failed; no failure before a run ended or after one
  // that published a video.
  platform::Failure failure() const;

 private:
  std::unique_ptr<upload::GDataUploader> uploader_;
  BackgroundUploadProgress* sink_;
  std::atomic<bool> began_{false};
  std::atomic<bool> ran_{false};
  int32_t result_ = 0;  // written by the run, read after Wait
};

}  // namespace reelpost::jobs
