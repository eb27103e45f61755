// The texts of the progress display: the bar a terminal redraws in place
// and the plain lines a log gets.
#ifndef REELPOST_CLI_PROGRESS_FORMAT_H
#define REELPOST_CLI_PROGRESS_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace reelpost::cli {

// Progress as the library counts it: times in 500-ms periods, the rate in
// bytes per period. When the library's rate is not a measurement yet (or at
// the end), the display's own average replaces rate and time left.
struct TransferCounts {
  uint64_t bytes_sent = 0;
  uint64_t bytes_total = 0;
  uint32_t periods_left = 0;
  uint32_t bytes_per_period = 0;
  std::optional<double> own_bytes_per_second;
  // The time left rests on enough of the transfer to mean something.
  bool estimate_trusted = false;
};

std::string FormatBytes(uint64_t bytes);
std::string FormatDuration(uint64_t seconds);

// "[#####.....]  50%  2.5 MiB / 5.0 MiB  1.2 MiB/s  0:02 left", or with
// "stalled 0:05" in place of rate and time left. For a terminal `columns`
// wide (0: no limit) it narrows the bar and then leaves out the least useful
// fields, so that it never reaches the last column: writing there wraps
// some terminals to the next line, where \r could no longer redraw it.
std::string FormatProgressBar(const TransferCounts& counts, size_t columns,
                              std::optional<uint64_t> stalled_seconds = std::nullopt);
// "Sent 50% (2.5 MiB of 5.0 MiB, 1.2 MiB/s, about 0:02 left)"
std::string FormatProgressLine(const TransferCounts& counts);
// "No progress for 0:03 at 50% (2.5 MiB of 5.0 MiB)"
std::string FormatStallLine(const TransferCounts& counts, uint64_t stalled_seconds);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_PROGRESS_FORMAT_H
