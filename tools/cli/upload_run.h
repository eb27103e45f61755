// One upload through the library's worker thread, with the progress display
// and the words for every way it can end.
#ifndef REELPOST_CLI_UPLOAD_RUN_H
#define REELPOST_CLI_UPLOAD_RUN_H

#include <reelpost/reelpost.h>

#include <string>

#include "report.h"

namespace reelpost::cli {

// Uploads `file` for the signed-in, described account and returns the watch
// page address. Throws CommandError: kUploadRefused when the service said no
// (before the body was complete, too), kFileUnreadable when the file could
// not be read, kUsage for a bad setting, kCancelled, else kUploadFailed.
std::string RunUploadJob(IYouTubeInfo& account, const std::string& file, Report& report);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_UPLOAD_RUN_H
