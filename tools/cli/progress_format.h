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

// How the exchange that a resumable upload lost ended, as far as the
// display saw it: without a reply, or with one (a status that the service
// would do better later, or a count short of what was sent).
enum class LossCause { kConnectionLost, kCutShortByService };

// What a resumable upload does after a loss, for one line of its own.
struct ResumeNotice {
  enum class Kind {
    kWaiting,          // waits `wait_ms`, then makes attempt `attempt` of `attempts`
    kResumingAtOnce,   // goes on at once from where the service stands
    kResumingEarlier,  // a session of an earlier run goes on from where it stands
  };
  Kind kind = Kind::kWaiting;
  LossCause cause = LossCause::kConnectionLost;
  std::optional<unsigned> lost_at_percent;  // none before the file's first byte
  uint32_t wait_ms = 0;
  uint32_t attempt = 0;
  uint32_t attempts = 0;
  unsigned held_percent = 0;  // of the file the service holds
};

// "connection lost at 61%: resuming in 4 s, attempt 2 of 8",
// "the service cut the upload short at 61%: resuming from 58%",
// "resuming the earlier upload from 58%".
std::string FormatResumeNotice(const ResumeNotice& notice);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_PROGRESS_FORMAT_H
