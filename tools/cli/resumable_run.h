// The resumable side of one upload run: the stored session it continues,
// the watch over the job while it runs, and what the state keeps once the
// job ended.
#ifndef REELPOST_CLI_RESUMABLE_RUN_H
#define REELPOST_CLI_RESUMABLE_RUN_H

#include <reelpost/reelpost.h>

#include <optional>
#include <string>

#include "library_failure.h"
#include "progress_display.h"
#include "report.h"
#include "resumable_watch.h"
#include "upload_sessions.h"

namespace reelpost::cli {

// Whether a session is worth keeping after a run that ended with `result`:
// yes after what a later run can get past (the network, a time-out, TLS,
// Ctrl-C, a setting); no once the service answered the session's last
// exchange (published, refused, a reply not understood), the file changed,
// or the library refused the stored address.
bool SessionOutlivesRun(int32_t result, const LibraryFailure& failure);

class ResumableRun {
 public:
  // Looks up the state for `file`, after forgetting its entry when
  // `restart`. Throws CommandError (kFileUnreadable) when the file cannot
  // be examined.
  ResumableRun(const std::string& file, bool restart, Report& report);

  // Makes the job resumable, continuing the stored session if there is one;
  // until Concluded, warnings go through `display`.
  void Prepare(IGDataUploadThread& job, ProgressDisplay& display);
  // From the timer thread while the job runs.
  void Poll();
  // After the job ended: the state and the notes the ending calls for.
  void Conclude(int32_t result, const LibraryFailure& failure);

  // " (resumable: 2 attempts, sent 9.5 MiB, 1.5 MiB of it again)" for --verbose.
  std::string Summary() const;

 private:
  uint64_t BytesResent() const;

  Report& report_;
  UploadSessions sessions_;
  ResumableTarget target_;
  std::optional<ResumableWatch> watch_;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_RESUMABLE_RUN_H
