// Turns the library's resumable progress, read again and again while the
// upload runs, into the notices a person watching needs: one when the
// upload lost an exchange and waits before trying again, one when it goes
// on at once from where the service stands, and one when a session of an
// earlier run turns out to hold part of the file. Reading it twice in the
// same state gives no second notice.
#ifndef REELPOST_CLI_RESUME_TRACKER_H
#define REELPOST_CLI_RESUME_TRACKER_H

#include <cstdint>
#include <optional>

#include "progress_format.h"

namespace reelpost::cli {

// The library gives up after this many attempts in a row that moved no
// byte the service acknowledged (the header's "Resumable uploads").
inline constexpr uint32_t kAttemptsBeforeGivingUp = 8;

// The fields of ReelpostResumableProgress that tell where the upload is.
struct ResumableSnapshot {
  uint32_t attempts = 0;
  uint32_t fruitless_attempts = 0;
  uint32_t next_attempt_ms = 0;
  uint64_t bytes_acknowledged = 0;
  uint64_t bytes_sent = 0;
};

class ResumeTracker {
 public:
  ResumeTracker(bool resumed_session, uint64_t file_size);

  // The notice the reading `now` calls for; the display fills in the cause
  // and where the loss came, which only it saw.
  std::optional<ResumeNotice> Next(const ResumableSnapshot& now);

 private:
  unsigned PercentHeld(uint64_t bytes) const;

  const bool resumed_session_;
  const uint64_t file_size_;
  // The attempt count and the service's count when the attempt count last
  // changed: the library updates the service's count first, so a changed
  // attempt count comes with the count that attempt left.
  uint32_t attempts_ = 0;
  uint64_t acknowledged_ = 0;
  bool wait_shown_ = false;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_RESUME_TRACKER_H
