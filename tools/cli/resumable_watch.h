// Follows a resumable upload job from reelpost's timer thread: keeps the
// session's address in the state file as soon as the service gives one
// (and again when an expired session is replaced), and hands the progress
// display a notice once per loss.
#ifndef REELPOST_CLI_RESUMABLE_WATCH_H
#define REELPOST_CLI_RESUMABLE_WATCH_H

#include <reelpost/reelpost.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "progress_display.h"
#include "resume_tracker.h"
#include "upload_sessions.h"

namespace reelpost::cli {

// The upload's file and host, and the stored session it continues, if any.
struct ResumableTarget {
  FileIdentity file;
  std::string upload_host;
  std::optional<std::string> resumed_url;
};

class ResumableWatch {
 public:
  ResumableWatch(IGDataUploadThread& job, UploadSessions& sessions, ResumableTarget target,
                 ProgressDisplay& display);

  // While the job runs (from any thread), and once more after it ended.
  void Poll();

  uint32_t attempts() const;
  uint64_t bytes_sent() const;
  // The state holds this run's session for the file.
  bool session_kept() const;
  // The run continued the stored session, which the service still knew.
  bool session_resumed() const;

 private:
  void Keep(const std::string& url);

  IGDataUploadThread& job_;
  UploadSessions& sessions_;
  const ResumableTarget target_;
  ProgressDisplay& display_;
  mutable std::mutex mutex_;
  ResumeTracker tracker_;
  ResumableSnapshot last_;
  std::string session_url_;  // the latest the library gave
  std::string kept_url_;     // the one in the state file
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_RESUMABLE_WATCH_H
