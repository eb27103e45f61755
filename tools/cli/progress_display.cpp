#include "progress_display.h"

#include <algorithm>
#include <utility>

#include "text_conversion.h"

namespace reelpost::cli {
namespace {

constexpr auto kPlainLineInterval = std::chrono::seconds(1);
constexpr std::string_view kClearToLineEnd = "\x1b[K";

// An empty transfer counts as finished, since 0 >= 0.
bool IsFinished(const TransferCounts& counts) { return counts.bytes_sent >= counts.bytes_total; }

}  // namespace

ProgressDisplay::ProgressDisplay(StandardStream out, ProgressStyle style,
                                 std::function<bool()> is_cancelled,
                                 std::chrono::seconds plain_line_repeat, DisplayHooks hooks)
    : out_(out),
      style_(style),
      is_cancelled_(std::move(is_cancelled)),
      plain_line_repeat_(plain_line_repeat),
      hooks_(std::move(hooks)) {
  if (style_ == ProgressStyle::kTerminalBar) {
    WatchTerminalSize();
    columns_ = TerminalColumns(out_).value_or(0);
    control_.emplace(out_);
  }
}

ProgressDisplay::Clock::time_point ProgressDisplay::Now() const {
  return hooks_.now ? hooks_.now() : Clock::now();
}

void ProgressDisplay::Write(std::string_view text) const {
  if (hooks_.write) {
    hooks_.write(text);
  } else {
    WriteText(out_, text);
  }
}

void ProgressDisplay::NoteActivity() {
  std::lock_guard lock(mutex_);
  last_activity_ = Now();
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
  file_started_at_ = last_activity_ = Now();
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
  last_activity_ = Now();
  stall_reported_ = false;
  waiting_to_resume_ = false;
  exchange_.carried_file = true;
  counts_ = CountsOf(fileBytesSent, totalBytesSent, totalBytes, totalTimeLeft, rate);
  if (style_ == ProgressStyle::kSilent) return;
  if (!header_printed_) {
    Write("Uploading " + file_name_ + " (" + FormatBytes(counts_->bytes_total) + ")\n");
    header_printed_ = true;
    last_said_at_ = Now();
    bytes_said_ = 0;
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
  const std::chrono::duration<double> elapsed = Now() - file_started_at_;
  if (elapsed.count() > 0) {
    const uint64_t sent_here =
        file_bytes_sent - std::min<uint64_t>(file_bytes_sent, resumed_from_.value_or(0));
    counts.own_bytes_per_second = static_cast<double>(sent_here) / elapsed.count();
  }
  return counts;
}

void ProgressDisplay::OnFileComplete(const ReelpostChar*, int32_t) {
  std::lock_guard lock(mutex_);
  last_activity_ = Now();
  in_file_ = false;
  EndBarLine();
}

// Takes no lock, as it reads just the const callback; without a callback the answer is false.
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
  } else {
    RepeatPlainLine();
  }
}

// A stall is said once it is seen and again every repeat interval; a file
// that moves too slowly to earn a line by its tenths gets one as often.
void ProgressDisplay::RepeatPlainLine() {
  const bool repeat_due = Now() - last_said_at_ >= plain_line_repeat_;
  if (const std::optional<uint64_t> stalled = StalledSeconds()) {
    if (stall_reported_ && !repeat_due) return;
    SayPlainLine(FormatStallLine(*counts_, *stalled));
    stall_reported_ = true;
  } else if (repeat_due && counts_->bytes_sent != bytes_said_) {
    SayPlainLine(FormatProgressLine(*counts_));
  }
}

void ProgressDisplay::SayPlainLine(const std::string& line) {
  Write(line + "\n");
  last_said_at_ = Now();
  if (counts_) bytes_said_ = counts_->bytes_sent;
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
  if (style_ == ProgressStyle::kPlainLines) {
    Write(line + "\n");
    last_said_at_ = Now();
    return;
  }
  if (!bar_open_) {
    Write(line + "\n");
    return;
  }
  FollowTerminalWidth();
  Write(LineStart() + line + LineEnd(line.size()) + "\n");
  bar_open_ = false;
  drawn_text_.clear();
  if (in_file_ && counts_) DrawBar(false);
}

std::optional<uint64_t> ProgressDisplay::StalledSeconds() const {
  if (!in_file_ || waiting_to_resume_) return std::nullopt;
  const auto quiet_for = Now() - last_activity_;
  if (quiet_for < kStallShownAfter) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(quiet_for).count());
}

// True when the terminal's width changed since it was last asked.
bool ProgressDisplay::FollowTerminalWidth() {
  if (!TerminalSizeMayHaveChanged()) return false;
  const size_t previous = columns_;
  columns_ = TerminalColumns(out_).value_or(columns_);
  return columns_ != previous;
}

// A terminal made narrower than the bar on it may have wrapped the bar onto
// rows that \r cannot reach: the next drawing takes a row of its own rather
// than leave pieces of the old one beside it.
std::string ProgressDisplay::LineStart() const {
  const bool may_have_wrapped = bar_open_ && columns_ != 0 && drawn_width_ >= columns_;
  return may_have_wrapped ? "\n" : "\r";
}

// Clears what an earlier, longer drawing left to the right, and what a
// terminal kept of a wider one while it was narrow. Without control
// sequences, blanks do it, within the width.
std::string ProgressDisplay::LineEnd(size_t width) const {
  if (control_ && control_->enabled()) return std::string(kClearToLineEnd);
  const size_t blank_to = columns_ == 0 ? drawn_width_ : columns_ - 1;
  return width < blank_to ? std::string(blank_to - width, ' ') : std::string();
}

void ProgressDisplay::DrawBar(bool only_if_changed) {
  const bool resized = FollowTerminalWidth();
  const std::string text = FormatProgressBar(*counts_, columns_, StalledSeconds());
  if (only_if_changed && !resized && text == drawn_text_) return;
  Write(LineStart() + text + LineEnd(text.size()));
  bar_open_ = true;
  drawn_text_ = text;
  drawn_width_ = text.size();
}

void ProgressDisplay::PrintLineIfDue(const TransferCounts& counts) {
  const bool finished = IsFinished(counts);
  if (counts.bytes_sent == 0 && !finished) return;  // the header already said 0 %
  if (finished && last_line_was_final_) return;
  const int tenth = counts.bytes_total == 0
                        ? 10
                        : static_cast<int>(std::min(counts.bytes_sent, counts.bytes_total) * 10 /
                                           counts.bytes_total);
  const auto now = Now();
  const bool due = tenth > last_tenth_ && now - last_line_at_ >= kPlainLineInterval;
  if (!finished && !due) return;
  SayPlainLine(FormatProgressLine(counts));
  last_tenth_ = tenth;
  last_line_at_ = now;
  last_line_was_final_ = finished;
}

void ProgressDisplay::EndBarLine() {
  if (!bar_open_) return;
  Write("\n");
  bar_open_ = false;
  drawn_text_.clear();
}

}  // namespace reelpost::cli
