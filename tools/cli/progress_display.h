// The CLI's progress sink. On a terminal it redraws one line in place with
// \r; into a pipe or a log it writes plain lines, at most one per second and
// per 10 %, so a log of a long upload stays short. All calls arrive on the
// upload's worker thread while the main thread only waits, so nothing here
// takes a lock.
#ifndef REELPOST_CLI_PROGRESS_DISPLAY_H
#define REELPOST_CLI_PROGRESS_DISPLAY_H

#include <reelpost/reelpost.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "terminal.h"

namespace reelpost::cli {

enum class ProgressStyle { kTerminalBar, kPlainLines };

// Progress as the library counts it: times in 500-ms periods, the rate in
// bytes per period. When the library's rate is not a measurement yet (or at
// the end), the display's own average replaces rate and time left.
struct TransferCounts {
  uint64_t bytes_sent = 0;
  uint64_t bytes_total = 0;
  uint32_t periods_left = 0;
  uint32_t bytes_per_period = 0;
  std::optional<double> own_bytes_per_second;
};

std::string FormatBytes(uint64_t bytes);
std::string FormatDuration(uint64_t seconds);
// "[#####.....]  50%  2.5 MiB / 5.0 MiB  1.2 MiB/s  0:02 left"
std::string FormatProgressBar(const TransferCounts& counts);
// The bar without the fields at its end that do not fit `columns` (0: no
// limit). The last column stays free: writing it wraps some terminals to the
// next line, where \r could no longer redraw the bar.
std::string FitToColumns(const std::string& bar, size_t columns);
// "Sent 50% (2.5 MiB of 5.0 MiB, 1.2 MiB/s, about 0:02 left)"
std::string FormatProgressLine(const TransferCounts& counts);

class ProgressDisplay final : public BackgroundUploadProgress {
 public:
  // `columns`: the terminal's width for the bar, 0 when unknown.
  ProgressDisplay(StandardStream out, ProgressStyle style, std::function<bool()> is_cancelled,
                  size_t columns = 0);

  void OnResolvingName(const ReelpostChar*) override {}
  void OnNameResolved(const ReelpostChar*) override {}
  void OnConnectingToServer(const ReelpostChar*) override {}
  void OnConnectedToServer(const ReelpostChar*) override {}
  void OnSendingRequest() override {}
  void OnRequestSent(uint32_t) override {}
  void OnReceivingResponse() override {}
  void OnResponseReceived(uint32_t) override {}
  void OnClosingConnection() override {}
  void OnConnectionClosed() override {}
  void OnFileStart(const ReelpostChar* filePath) override;
  void OnFileProgress(const ReelpostChar* filePath, uint32_t fileBytesSent, uint32_t fileBytes,
                      uint32_t fileTimeLeft, uint32_t totalBytesSent, uint32_t totalBytes,
                      uint32_t totalTimeLeft, uint32_t rate) override;
  void OnFileComplete(const ReelpostChar* filePath, int32_t result) override;
  bool IsCancelled() override;
  void OnReservedText(const ReelpostChar*, const ReelpostChar*) override {}
  void OnReservedSignal() override {}
  void OnBackgroundUploadComplete(int32_t result) override;

 private:
  using Clock = std::chrono::steady_clock;

  TransferCounts CountsOf(uint32_t file_bytes_sent, uint32_t total_bytes_sent, uint32_t total_bytes,
                          uint32_t total_time_left, uint32_t rate);
  void DrawBar(const TransferCounts& counts);
  void PrintLineIfDue(const TransferCounts& counts);
  void EndBarLine();

  StandardStream out_;
  ProgressStyle style_;
  std::function<bool()> is_cancelled_;
  size_t columns_;
  std::string file_name_;
  Clock::time_point file_started_at_{};
  // The rate of the file's first report: the library's carried-over estimate,
  // not a measurement, until it changes.
  std::optional<uint32_t> seed_rate_;
  bool rate_measured_ = false;
  bool header_printed_ = false;
  size_t bar_width_ = 0;  // characters of the bar on screen; 0 when none is open
  int last_tenth_ = -1;
  bool last_line_was_final_ = false;
  Clock::time_point last_line_at_{};
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_PROGRESS_DISPLAY_H
