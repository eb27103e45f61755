#include "progress_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace reelpost::cli {
namespace {

constexpr size_t kMostBarCells = 24;
constexpr size_t kFewestBarCells = 10;

// snprintf returns the length the whole text would have had, or a negative number on failure. The
// clamp turns the first into a text cut at 127 characters, which leaves one byte for the
// terminating null, and the second into an empty string.
std::string Printf(const char* format, auto... args) {
  char buffer[128];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<size_t>(std::clamp(length, 0, 127)));
}

// Nothing to send counts as 100, which also avoids dividing by zero. Capping the sent bytes at the
// total keeps the result within 100. The product comes before the division, since the quotient
// alone would be 0 until the end; rounding down gives 99 for 999 of 1000 bytes, so 100 means
// complete.
unsigned Percent(const TransferCounts& counts) {
  if (counts.bytes_total == 0) return 100;
  return static_cast<unsigned>(std::min<uint64_t>(counts.bytes_sent, counts.bytes_total) * 100 /
                               counts.bytes_total);
}

// Also true for an empty transfer and when more was sent than announced.
bool IsFinished(const TransferCounts& counts) { return counts.bytes_sent >= counts.bytes_total; }

// Before the first byte the rate is only the estimate carried over from an
// earlier upload; it is not shown as if it were measured.
bool HasMeasuredRate(const TransferCounts& counts) {
  if (counts.bytes_sent == 0) return false;
  // When the display has its own average, that alone decides: a 0 here means no rate, even if
  // bytes_per_period is positive. This also keeps TimeLeft from dividing by zero.
  if (counts.own_bytes_per_second) return *counts.own_bytes_per_second > 0;
  return counts.bytes_per_period > 0;
}

// Must hold before TimeLeft is called: an unfinished transfer keeps its subtraction from wrapping
// around, and a measured rate keeps its divisor above zero.
bool ShowsTimeLeft(const TransferCounts& counts) {
  return !IsFinished(counts) && counts.estimate_trusted && HasMeasuredRate(counts);
}

std::optional<std::string> Rate(const TransferCounts& counts) {
  if (!HasMeasuredRate(counts)) return std::nullopt;
  if (counts.own_bytes_per_second) {
    return FormatBytes(static_cast<uint64_t>(*counts.own_bytes_per_second)) + "/s";
  }
  // Two 500-ms periods make a second. Widening comes first so that doubling cannot overflow 32
  // bits: 600000 per period becomes 1200000 a second, shown as "1.1 MiB/s".
  return FormatBytes(uint64_t{counts.bytes_per_period} * 2) + "/s";
}

// Periods are 500 ms; round up so "0:00 left" appears only at the very end.
std::string TimeLeft(const TransferCounts& counts) {
  if (counts.own_bytes_per_second) {
    const double bytes_left = static_cast<double>(counts.bytes_total - counts.bytes_sent);
    // Rounded up as well: 1000 bytes left at 300 a second is 3.33 seconds and shows as "0:04".
    return FormatDuration(
        static_cast<uint64_t>(std::ceil(bytes_left / *counts.own_bytes_per_second)));
  }
  // 3 periods give (3 + 1) / 2 = 2 seconds and 1 period gives 1; only 0 periods give 0.
  return FormatDuration((uint64_t{counts.periods_left} + 1) / 2);
}

std::optional<std::string> BarTail(const TransferCounts& counts,
                                   std::optional<uint64_t> stalled_seconds) {
  // The order matters: a complete transfer reads "done" even if a stall time is passed in, and a
  // stall hides the time left.
  if (IsFinished(counts)) return "done";
  if (stalled_seconds) return "stalled " + FormatDuration(*stalled_seconds);
  if (ShowsTimeLeft(counts)) return TimeLeft(counts) + " left";
  return std::nullopt;
}

std::string Graph(unsigned percent, size_t cells) {
  // Rounds down, so the last cell fills only at 100 percent: of 24 cells, 99 percent fills 23.
  const size_t filled = cells * percent / 100;
  return "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
}

struct BarFields {
  std::string percent;
  std::string bytes;
  std::optional<std::string> rate;
  std::optional<std::string> tail;
};

// The fields of one layout, joined; `graph` in front when it has room.
struct Layout {
  bool graph;
  bool bytes;
  bool rate;
};

// An empty result means the layout is too wide. A missing rate or tail is just left out and does
// not make a layout fail.
std::optional<std::string> TryLayout(const BarFields& fields, unsigned percent,
                                     const Layout& layout, size_t room) {
  std::string after = fields.percent;
  if (layout.bytes) after += "  " + fields.bytes;
  if (layout.rate && fields.rate) after += "  " + *fields.rate;
  if (fields.tail) after += "  " + *fields.tail;
  if (!layout.graph) {
    if (after.size() > room) return std::nullopt;
    return after;
  }
  const size_t brackets_and_space = 3;
  // Tested before the subtraction below, which would otherwise wrap around. With 45 characters of
  // fields, a room of 59 leaves 11 cells, while 57 is less than the 58 needed and the layout is
  // given up; a room of 79 would leave 31, cut to 24.
  if (after.size() + brackets_and_space + kFewestBarCells > room) return std::nullopt;
  const size_t cells = std::min(kMostBarCells, room - after.size() - brackets_and_space);
  return Graph(percent, cells) + " " + after;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  if (bytes < 1024) return Printf("%llu B", static_cast<unsigned long long>(bytes));
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so larger amounts show as thousands of TiB instead of reading past the
  // array.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  return Printf("%.1f %s", value, units[unit]);
}

// Hours appear only when there are some: 65 gives "1:05" and 3725 gives "1:02:05".
std::string FormatDuration(uint64_t seconds) {
  const auto h = static_cast<unsigned long long>(seconds / 3600);
  const auto m = static_cast<unsigned long long>(seconds / 60 % 60);
  const auto s = static_cast<unsigned long long>(seconds % 60);
  return h > 0 ? Printf("%llu:%02llu:%02llu", h, m, s) : Printf("%llu:%02llu", m, s);
}

std::string FormatProgressBar(const TransferCounts& counts, size_t columns,
                              std::optional<uint64_t> stalled_seconds) {
  const unsigned percent = Percent(counts);
  const BarFields fields{
      Printf("%3u%%", percent),
      FormatBytes(counts.bytes_sent) + " / " + FormatBytes(counts.bytes_total),
      stalled_seconds ? std::nullopt : Rate(counts),
      BarTail(counts, stalled_seconds),
  };
  // Richest first; what goes first is the rate, then the bytes, then the
  // graph. The percentage and the tail (time left, stalled, done) stay.
  constexpr Layout kLayouts[] = {
      {true, true, true},   {true, true, false},   {true, false, false},
      {false, true, false}, {false, false, false},
  };
  // With no limit, the largest size_t lets the first layout fit.
  const size_t room = columns == 0 ? static_cast<size_t>(-1) : columns - 1;
  for (const Layout& layout : kLayouts) {
    if (auto text = TryLayout(fields, percent, layout, room)) return *text;
  }
  // Reached when even the percentage with its tail is too wide; the percentage is then cut to the
  // room, down to nothing for a single column.
  return fields.percent.substr(0, std::min(room, fields.percent.size()));
}

// Not fitted to any width. A finished transfer keeps its rate but loses the time left.
std::string FormatProgressLine(const TransferCounts& counts) {
  std::string line = Printf("Sent %u%% (", Percent(counts)) + FormatBytes(counts.bytes_sent) +
                     " of " + FormatBytes(counts.bytes_total);
  if (const auto rate = Rate(counts)) line += ", " + *rate;
  if (ShowsTimeLeft(counts)) line += ", about " + TimeLeft(counts) + " left";
  return line + ")";
}

std::string FormatStallLine(const TransferCounts& counts, uint64_t stalled_seconds) {
  return "No progress for " + FormatDuration(stalled_seconds) +
         Printf(" at %u%% (", Percent(counts)) + FormatBytes(counts.bytes_sent) + " of " +
         FormatBytes(counts.bytes_total) + ")";
}

std::string FormatResumeNotice(const ResumeNotice& notice) {
  if (notice.kind == ResumeNotice::Kind::kResumingEarlier) {
    return Printf("resuming the earlier upload from %u%%", notice.held_percent);
  }
  std::string line = notice.cause == LossCause::kConnectionLost
                         ? "connection lost"
                         : "the service cut the upload short";
  if (notice.lost_at_percent) line += Printf(" at %u%%", *notice.lost_at_percent);
  if (notice.kind == ResumeNotice::Kind::kResumingAtOnce) {
    return line + Printf(": resuming from %u%%", notice.held_percent);
  }
  // Whole seconds, rounded up: "in 0 s" would be a wait that seems skipped.
  const uint32_t seconds = (notice.wait_ms + 999) / 1000;
  return line +
         Printf(": resuming in %u s, attempt %u of %u", seconds, notice.attempt, notice.attempts);
}

}  // namespace reelpost::cli
