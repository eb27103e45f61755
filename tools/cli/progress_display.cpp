#include "progress_display.h"

#include <algorithm>
#include <utility>

#include "text_conversion.h"

namespace reelpost::cli {
namespace {

constexpr auto kPlainLineInterval = std::chrono::seconds(1);

bool IsFinished(const TransferCounts& counts) { return counts.bytes_sent >= counts.bytes_total; }

}  // namespace

ProgressDisplay::ProgressDisplay(StandardStream out, ProgressStyle style,
                                 std::function<bool()> is_cancelled)
    : out_(out), style_(style), is_cancelled_(std::move(is_cancelled)) {
  if (style_ == ProgressStyle::kTerminalBar) {
    WatchTerminalSize();
    columns_ = TerminalColumns(out_).value_or(0);
  }
}

void ProgressDisplay::NoteActivity() {
  std::lock_guard lock(mutex_);
  last_activity_ = Clock::now();
  stall_reported_ = false;
  waiting_to_resume_ = false;
}

void ProgressDisplay::OnResolvingName(const ReelpostChar*) {
  NoteActivity();
  std::lock_guard lock(mutex_);
  EndExchange();
  exchange_ = {};
}

void ProgressDisplay::OnConnectionClosed() {
  NoteActivity();
  std::lock_guard lock(mutex_);
  EndExchange();
}

// A send ends before the library counts its attempt: the connection is
// closed (or, if it never connected, the next exchange begins) first.
void ProgressDisplay::EndExchange() {
  if (exchange_.ended) return;
  exchange_.ended = true;
  if (exchange_.carried_file) last_send_answered_ = exchange_.answered;
}

void ProgressDisplay::OnResponseReceived(uint32_t) {
  NoteActivity();
  std::lock_guard lock(mutex_);
  exchange_.answered = true;
}

void ProgressDisplay::OnFileStart(const ReelpostChar* filePath) {
  std::lock_guard lock(mutex_);
  file_name_ = Printable(Utf8Of(PathFromUtf8(ToUtf8(filePath)).filename()));
  file_started_at_ = last_activity_ = Clock::now();
  in_file_ = true;
  counts_.reset();
  seed_rate_.reset();
  rate_measured_ = false;
  partial_reports_ = 0;
  header_printed_ = false;
  last_tenth_ = -1;
  last_line_was_final_ = false;
  stall_reported_ = false;
}

void ProgressDisplay::OnFileProgress(const ReelpostChar*, uint32_t fileBytesSent, uint32_t,
                                     uint32_t, uint32_t totalBytesSent, uint32_t totalBytes,
                                     uint32_t totalTimeLeft, uint32_t rate) {
  std::lock_guard lock(mutex_);
  last_activity_ = Clock::now();
  stall_reported_ = false;
  waiting_to_resume_ = false;
  exchange_.carried_file = true;
  counts_ = CountsOf(fileBytesSent, totalBytesSent, totalBytes, totalTimeLeft, rate);
  if (style_ == ProgressStyle::kSilent) return;
  if (!header_printed_) {
    WriteText(out_, "Uploading " + file_name_ + " (" + FormatBytes(counts_->bytes_total) + ")\n");
    header_printed_ = true;
  }
  if (style_ == ProgressStyle::kTerminalBar) {
    DrawBar(false);
  } else {
    PrintLineIfDue(*counts_);
  }
}

// A file sent whole within the library's first period is reported with the
// estimate it started from; the end deserves the real figure either way.
TransferCounts ProgressDisplay::CountsOf(uint32_t file_bytes_sent, uint32_t total_bytes_sent,
                                         uint32_t total_bytes, uint32_t total_time_left,
                                         uint32_t rate) {
  TransferCounts counts{total_bytes_sent, total_bytes, total_time_left, rate, std::nullopt};
  if (total_bytes_sent > 0 && !IsFinished(counts)) ++partial_reports_;
  counts.estimate_trusted = partial_reports_ >= 2;
  if (!seed_rate_) seed_rate_ = rate;
  rate_measured_ = rate_measured_ || rate != *seed_rate_;
  if (rate_measured_ && !IsFinished(counts)) return counts;
  // An earlier run's upload starts where the service stood: only what this
  // run sent counts towards its rate, from the first report on (which is a
  // chunk past that point).
  if (continues_earlier_upload_ && !resumed_from_) resumed_from_ = file_bytes_sent;
  const std::chrono::duration<double> elapsed = Clock::now() - file_started_at_;
  if (elapsed.count() > 0) {
    const uint64_t sent_here =
        file_bytes_sent - std::min<uint64_t>(file_bytes_sent, resumed_from_.value_or(0));
    counts.own_bytes_per_second = static_cast<double>(sent_here) / elapsed.count();
  }
  return counts;
}

void ProgressDisplay::OnFileComplete(const ReelpostChar*, int32_t) {
  std::lock_guard lock(mutex_);
  last_activity_ = Clock::now();
  in_file_ = false;
  EndBarLine();
}

bool ProgressDisplay::IsCancelled() { return is_cancelled_ && is_cancelled_(); }

void ProgressDisplay::OnBackgroundUploadComplete(int32_t) {
  std::lock_guard lock(mutex_);
  in_file_ = false;
  EndBarLine();
}

void ProgressDisplay::Tick() {
  std::lock_guard lock(mutex_);
  if (style_ == ProgressStyle::kSilent || !in_file_ || !counts_ || !header_printed_) return;
  if (style_ == ProgressStyle::kTerminalBar) {
    DrawBar(true);
    return;
  }
  if (const std::optional<uint64_t> stalled = StalledSeconds(); stalled && !stall_reported_) {
    WriteText(out_, FormatStallLine(*counts_, *stalled) + "\n");
    stall_reported_ = true;
  }
}

void ProgressDisplay::ShowResumeNotice(ResumeNotice notice) {
  std::lock_guard lock(mutex_);
  // A wait comes after the last exchange; going on at once comes after a
  // send that was lost or answered short (and perhaps a question).
  const bool answered =
      notice.kind == ResumeNotice::Kind::kWaiting ? exchange_.answered : last_send_answered_;
  notice.cause = answered ? LossCause::kCutShortByService : LossCause::kConnectionLost;
  if (counts_ && counts_->bytes_sent > 0) {
    notice.lost_at_percent = static_cast<unsigned>(
        counts_->bytes_total == 0
            ? 100
            : std::min(counts_->bytes_sent, counts_->bytes_total) * 100 / counts_->bytes_total);
  }
  if (notice.kind == ResumeNotice::Kind::kWaiting) waiting_to_resume_ = true;
  WriteLineOverBar(FormatResumeNotice(notice));
}

void ProgressDisplay::ContinuesEarlierUpload() {
  std::lock_guard lock(mutex_);
  continues_earlier_upload_ = true;
}

void ProgressDisplay::ShowLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  WriteLineOverBar(line);
}

void ProgressDisplay::WriteLineOverBar(const std::string& line) {
  if (style_ == ProgressStyle::kSilent) return;
  if (style_ == ProgressStyle::kPlainLines || drawn_width_ == 0) {
    WriteText(out_, line + "\n");
    return;
  }
  const std::string blank =
      line.size() < drawn_width_ ? std::string(drawn_width_ - line.size(), ' ') : std::string();
  WriteText(out_, "\r" + line + blank + "\n");
  drawn_width_ = 0;
  drawn_text_.clear();
  if (in_file_ && counts_) DrawBar(false);
}

std::optional<uint64_t> ProgressDisplay::StalledSeconds() const {
  if (!in_file_ || waiting_to_resume_) return std::nullopt;
  const auto quiet_for = Clock::now() - last_activity_;
  if (quiet_for < kStallShownAfter) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(quiet_for).count());
}

// The line is drawn over in place: what a longer drawing left at its end is
// blanked, and a terminal that became narrower gets its line cleared first,
// within the new width, so no piece of the old drawing stays behind.
void ProgressDisplay::DrawBar(bool only_if_changed) {
  const size_t previous_columns = columns_;
  if (TerminalSizeMayHaveChanged()) columns_ = TerminalColumns(out_).value_or(columns_);
  const bool resized = columns_ != previous_columns;
  const std::string text = FormatProgressBar(*counts_, columns_, StalledSeconds());
  if (only_if_changed && !resized && text == drawn_text_) return;
  const size_t room = columns_ == 0 ? std::max(drawn_width_, text.size()) : columns_ - 1;
  const size_t kept_width = std::min(drawn_width_, room);
  std::string line = "\r";
  if (resized && columns_ != 0 && columns_ < previous_columns && drawn_width_ > 0) {
    line += std::string(kept_width, ' ') + "\r";
  }
  line += text;
  if (kept_width > text.size()) line += std::string(kept_width - text.size(), ' ');
  WriteText(out_, line);
  drawn_text_ = text;
  drawn_width_ = std::max(text.size(), kept_width);
}

void ProgressDisplay::PrintLineIfDue(const TransferCounts& counts) {
  const bool finished = IsFinished(counts);
  if (counts.bytes_sent == 0 && !finished) return;  // the header already said 0 %
  if (finished && last_line_was_final_) return;
  const int tenth = counts.bytes_total == 0
                        ? 10
                        : static_cast<int>(std::min(counts.bytes_sent, counts.bytes_total) * 10 /
                                           counts.bytes_total);
  const auto now = Clock::now();
  const bool due = tenth > last_tenth_ && now - last_line_at_ >= kPlainLineInterval;
  if (!finished && !due) return;
  WriteText(out_, FormatProgressLine(counts) + "\n");
  last_tenth_ = tenth;
  last_line_at_ = now;
  last_line_was_final_ = finished;
}

void ProgressDisplay::EndBarLine() {
  if (drawn_width_ == 0) return;
  WriteText(out_, "\n");
  drawn_width_ = 0;
  drawn_text_.clear();
}

}  // namespace reelpost::cli
