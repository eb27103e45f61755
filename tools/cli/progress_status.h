// What reelpost is doing before an upload's progress shows ("signing in as
// ...", "fetching categories..."), for the person at a terminal: a log, a
// script reading --json and --quiet get none of it.
#ifndef REELPOST_CLI_PROGRESS_STATUS_H
#define REELPOST_CLI_PROGRESS_STATUS_H

#include <string>

#include "report.h"

namespace reelpost::cli {

void ShowStatus(const Report& report, const std::string& doing);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_PROGRESS_STATUS_H
