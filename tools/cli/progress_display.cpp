#include "progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "text_conversion.h"

namespace reelpost::cli {
namespace {

constexpr size_t kBarCells = 24;
constexpr auto kPlainLineInterval = std::chrono::seconds(1);

std::string Printf(const char* format, auto... args) {
  char buffer[128];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<size_t>(std::clamp(length, 0, 127)));
}

unsigned Percent(const TransferCounts& counts) {
  if (counts.bytes_total == 0) return 100;
  return static_cast<unsigned>(std::min<uint64_t>(counts.bytes_sent, counts.bytes_total) * 100 /
                               counts.bytes_total);
}

bool IsFinished(const TransferCounts& counts) { return counts.bytes_sent >= counts.bytes_total; }

// Before the first byte the rate is only the estimate carried over from an
// earlier upload; it is not shown as if it were measured.
bool HasMeasuredRate(const TransferCounts& counts) {
  if (counts.bytes_sent == 0) return false;
  if (counts.own_bytes_per_second) return *counts.own_bytes_per_second > 0;
  return counts.bytes_per_period > 0;
}

std::string FormatRate(const TransferCounts& counts) {
  if (!HasMeasuredRate(counts)) return "-- /s";
  if (counts.own_bytes_per_second) {
    return FormatBytes(static_cast<uint64_t>(*counts.own_bytes_per_second)) + "/s";
  }
  return FormatBytes(uint64_t{counts.bytes_per_period} * 2) + "/s";
}

// Periods are 500 ms; round up so "0:00 left" appears only at the very end.
std::string FormatTimeLeft(const TransferCounts& counts) {
  if (IsFinished(counts)) return "done";
  if (!HasMeasuredRate(counts)) return "--:-- left";
  if (counts.own_bytes_per_second) {
    const double bytes_left = static_cast<double>(counts.bytes_total - counts.bytes_sent);
    return FormatDuration(
               static_cast<uint64_t>(std::ceil(bytes_left / *counts.own_bytes_per_second))) +
           " left";
  }
  return FormatDuration((uint64_t{counts.periods_left} + 1) / 2) + " left";
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  if (bytes < 1024) return Printf("%llu B", static_cast<unsigned long long>(bytes));
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  return Printf("%.1f %s", value, units[unit]);
}

std::string FormatDuration(uint64_t seconds) {
  const auto h = static_cast<unsigned long long>(seconds / 3600);
  const auto m = static_cast<unsigned long long>(seconds / 60 % 60);
  const auto s = static_cast<unsigned long long>(seconds % 60);
  return h > 0 ? Printf("%llu:%02llu:%02llu", h, m, s) : Printf("%llu:%02llu", m, s);
}

std::string FormatProgressBar(const TransferCounts& counts) {
  const unsigned percent = Percent(counts);
  const size_t filled = kBarCells * percent / 100;
  std::string bar = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "]";
  return bar + Printf(" %3u%%  ", percent) + FormatBytes(counts.bytes_sent) + " / " +
         FormatBytes(counts.bytes_total) + "  " + FormatRate(counts) + "  " +
         FormatTimeLeft(counts);
}

std::string FitToColumns(const std::string& bar, size_t columns) {
  if (columns == 0 || bar.size() < columns) return bar;
  const size_t room = columns - 1;
  const size_t field_end = room == 0 ? std::string::npos : bar.rfind("  ", room);
  if (field_end == std::string::npos || field_end == 0) return bar.substr(0, room);
  return bar.substr(0, field_end);
}

std::string FormatProgressLine(const TransferCounts& counts) {
  std::string line = Printf("Sent %u%% (", Percent(counts)) + FormatBytes(counts.bytes_sent) +
                     " of " + FormatBytes(counts.bytes_total) + ", " + FormatRate(counts);
  if (!IsFinished(counts) && HasMeasuredRate(counts)) {
    line += ", about " + FormatTimeLeft(counts);
  }
  return line + ")";
}

ProgressDisplay::ProgressDisplay(StandardStream out, ProgressStyle style,
                                 std::function<bool()> is_cancelled, size_t columns)
    : out_(out), style_(style), is_cancelled_(std::move(is_cancelled)), columns_(columns) {}

void ProgressDisplay::OnFileStart(const ReelpostChar* filePath) {
  file_name_ = Utf8Of(PathFromUtf8(ToUtf8(filePath)).filename());
  file_started_at_ = Clock::now();
  seed_rate_.reset();
  rate_measured_ = false;
  header_printed_ = false;
  last_tenth_ = -1;
  last_line_was_final_ = false;
}

void ProgressDisplay::OnFileProgress(const ReelpostChar*, uint32_t fileBytesSent, uint32_t,
                                     uint32_t, uint32_t totalBytesSent, uint32_t totalBytes,
                                     uint32_t totalTimeLeft, uint32_t rate) {
  const TransferCounts counts =
      CountsOf(fileBytesSent, totalBytesSent, totalBytes, totalTimeLeft, rate);
  if (!header_printed_) {
    WriteText(out_, "Uploading " + file_name_ + " (" + FormatBytes(counts.bytes_total) + ")\n");
    header_printed_ = true;
  }
  if (style_ == ProgressStyle::kTerminalBar) {
    DrawBar(counts);
  } else {
    PrintLineIfDue(counts);
  }
}

// A file sent whole within the library's first period is reported with the
// estimate it started from; the end deserves the real figure either way.
TransferCounts ProgressDisplay::CountsOf(uint32_t file_bytes_sent, uint32_t total_bytes_sent,
                                         uint32_t total_bytes, uint32_t total_time_left,
                                         uint32_t rate) {
  TransferCounts counts{total_bytes_sent, total_bytes, total_time_left, rate, std::nullopt};
  if (!seed_rate_) seed_rate_ = rate;
  rate_measured_ = rate_measured_ || rate != *seed_rate_;
  if (rate_measured_ && !IsFinished(counts)) return counts;
  const std::chrono::duration<double> elapsed = Clock::now() - file_started_at_;
  if (elapsed.count() > 0) counts.own_bytes_per_second = file_bytes_sent / elapsed.count();
  return counts;
}

void ProgressDisplay::OnFileComplete(const ReelpostChar*, int32_t) { EndBarLine(); }

bool ProgressDisplay::IsCancelled() { return is_cancelled_ && is_cancelled_(); }

void ProgressDisplay::OnBackgroundUploadComplete(int32_t) { EndBarLine(); }

void ProgressDisplay::DrawBar(const TransferCounts& counts) {
  const std::string bar = FitToColumns(FormatProgressBar(counts), columns_);
  // Blanks wipe what a longer previous drawing left at the end of the line.
  const size_t padding = bar_width_ > bar.size() ? bar_width_ - bar.size() : 0;
  WriteText(out_, "\r" + bar + std::string(padding, ' '));
  bar_width_ = bar.size() + padding;
}

void ProgressDisplay::PrintLineIfDue(const TransferCounts& counts) {
  const bool finished = IsFinished(counts);
  if (counts.bytes_sent == 0 && !finished) return;  // the header already said 0 %
  if (finished && last_line_was_final_) return;
  const int tenth = static_cast<int>(Percent(counts) / 10);
  const auto now = Clock::now();
  const bool due = tenth > last_tenth_ && now - last_line_at_ >= kPlainLineInterval;
  if (!finished && !due) return;
  WriteText(out_, FormatProgressLine(counts) + "\n");
  last_tenth_ = tenth;
  last_line_at_ = now;
  last_line_was_final_ = finished;
}

void ProgressDisplay::EndBarLine() {
  if (bar_width_ == 0) return;
  WriteText(out_, "\n");
  bar_width_ = 0;
}

}  // namespace reelpost::cli
