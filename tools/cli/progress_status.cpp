#include "progress_status.h"

#include "terminal.h"

namespace reelpost::cli {

void ShowStatus(const Report& report, const std::string& doing) {
  if (report.quiet() || report.json() || !IsTerminal(StandardStream::kError)) return;
  WriteText(StandardStream::kError, doing + "\n");
}

}  // namespace reelpost::cli
