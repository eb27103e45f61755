#include "resume_tracker.h"

#include <algorithm>

namespace reelpost::cli {

ResumeTracker::ResumeTracker(bool resumed_session, uint64_t file_size)
    : resumed_session_(resumed_session), file_size_(file_size) {}

std::optional<ResumeNotice> ResumeTracker::Next(const ResumableSnapshot& now) {
  std::optional<ResumeNotice> notice;
  if (now.attempts != attempts_) {
    // An attempt ended. Unless it finished the file, a service holding more
    // than before means the upload goes on at once, without a wait.
    const bool moved = now.bytes_acknowledged > acknowledged_;
    if (moved && now.bytes_acknowledged < file_size_) {
      notice = ResumeNotice{};
      // Before this run sent a byte, only a session of an earlier run can
      // hold any.
      notice->kind = resumed_session_ && now.bytes_sent == 0 ? ResumeNotice::Kind::kResumingEarlier
                                                             : ResumeNotice::Kind::kResumingAtOnce;
      notice->held_percent = PercentHeld(now.bytes_acknowledged);
    }
    attempts_ = now.attempts;
    acknowledged_ = now.bytes_acknowledged;
    wait_shown_ = false;
  }
  // One notice per wait: every wait follows an attempt that ended.
  if (!notice && now.next_attempt_ms > 0 && !wait_shown_) {
    wait_shown_ = true;
    notice = ResumeNotice{};
    notice->kind = ResumeNotice::Kind::kWaiting;
    notice->wait_ms = now.next_attempt_ms;
    notice->attempt = std::min(now.fruitless_attempts + 1, kAttemptsBeforeGivingUp);
    notice->attempts = kAttemptsBeforeGivingUp;
    notice->held_percent = PercentHeld(now.bytes_acknowledged);
  }
  return notice;
}

unsigned ResumeTracker::PercentHeld(uint64_t bytes) const {
  if (file_size_ == 0) return 100;
  return static_cast<unsigned>(std::min(bytes, file_size_) * 100 / file_size_);
}

}  // namespace reelpost::cli
