// One upload through the library's worker thread, with the progress display
// and the words for every way it can end.
#ifndef REELPOST_CLI_UPLOAD_RUN_H
#define REELPOST_CLI_UPLOAD_RUN_H

#include <reelpost/reelpost.h>

#include <string>

#include "report.h"

namespace reelpost::cli {

struct UploadChoice {
  // The one multipart POST, as before resumable uploads; no state is kept.
  bool single_request = false;
  // Forget the stored session of the file and open a new one.
  bool restart = false;
};

// Uploads `file` for the signed-in, described account and returns the watch
// page address. Resumable unless chosen otherwise: a session stored for the
// file by an earlier run is continued, a new one is stored as soon as the
// service gives it, and it stays stored after a failure that a later run
// can get past (the network, a time-out, Ctrl-C). Throws CommandError:
// kUploadRefused when the service said no (before the body was complete,
// too), kFileUnreadable when the file could not be read or changed,
// kUsage for a bad setting, kCancelled, else kUploadFailed.
std::string RunUploadJob(IYouTubeInfo& account, const std::string& file, const UploadChoice& choice,
                         Report& report);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_UPLOAD_RUN_H
