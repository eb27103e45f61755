// The CLI's progress sink, writing to stderr so that stdout keeps only
// results. On a terminal it redraws one line in place with \r, fitted to the
// terminal's width; into a pipe or a log it writes plain lines, at most one
// per second and per 10 %, so a log of a long upload stays short, but at
// least one per repeat interval while the file is sent, so that a stall is
// never silence.
//
// The library's calls arrive on the upload's worker thread; Tick arrives on
// reelpost's own timer thread, to show a stall and follow a resized
// terminal between the library's calls. A lock keeps the two apart.
#ifndef REELPOST_CLI_PROGRESS_DISPLAY_H
#define REELPOST_CLI_PROGRESS_DISPLAY_H

#include <reelpost/reelpost.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "progress_format.h"
#include "terminal.h"

namespace reelpost::cli {

enum class ProgressStyle { kTerminalBar, kPlainLines, kSilent };

// With no sign of progress for this long, the display says it stalled.
inline constexpr std::chrono::seconds kStallShownAfter{3};
// Into a pipe, the longest silence while a file is sent: a line saying how
// far it got, or that it stalled, comes at least this often.
inline constexpr std::chrono::seconds kPlainLineRepeat{15};

// What a test puts in place of the steady clock and of the stream.
struct DisplayHooks {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view)> write;
};

class ProgressDisplay final : public BackgroundUploadProgress {
 public:
  ProgressDisplay(StandardStream out, ProgressStyle style, std::function<bool()> is_cancelled,
                  std::chrono::seconds plain_line_repeat = kPlainLineRepeat,
                  DisplayHooks hooks = {});

  // Every exchange starts by resolving its host's name.
  void OnResolvingName(const ReelpostChar*) override;
  void OnNameResolved(const ReelpostChar*) override { NoteActivity(); }
  void OnConnectingToServer(const ReelpostChar*) override { NoteActivity(); }
  void OnConnectedToServer(const ReelpostChar*) override { NoteActivity(); }
  void OnSendingRequest() override { NoteActivity(); }
  void OnRequestSent(uint32_t) override { NoteActivity(); }
  void OnReceivingResponse() override { NoteActivity(); }
  void OnResponseReceived(uint32_t) override;
  void OnClosingConnection() override { NoteActivity(); }
  void OnConnectionClosed() override;
  void OnFileStart(const ReelpostChar* filePath) override;
  void OnFileProgress(const ReelpostChar* filePath, uint32_t fileBytesSent, uint32_t fileBytes,
                      uint32_t fileTimeLeft, uint32_t totalBytesSent, uint32_t totalBytes,
                      uint32_t totalTimeLeft, uint32_t rate) override;
  void OnFileComplete(const ReelpostChar* filePath, int32_t result) override;
  // Asked every 500 ms while nothing moves, so it is no sign of progress.
  bool IsCancelled() override;
  void OnReservedText(const ReelpostChar*, const ReelpostChar*) override { NoteActivity(); }
  void OnReservedSignal() override { NoteActivity(); }
  void OnBackgroundUploadComplete(int32_t result) override;

  // From the timer thread: redraws for a stall or a new terminal width.
  void Tick();

  // From the timer thread: a line of its own about a resumable upload's
  // loss, with the cause and the point of the loss as this display saw
  // them; on a terminal it takes the bar's place and the bar is drawn again
  // below it. Until the library shows activity again, no stall is shown:
  // the line said why nothing moves.
  void ShowResumeNotice(ResumeNotice notice);
  // Before the run: it continues an upload an earlier run began, so the
  // file's first report stands for where the service stood, not for bytes
  // sent at once.
  void ContinuesEarlierUpload();
  // A line of its own (a warning), written so that it does not break into
  // the bar.
  void ShowLine(const std::string& line);

 private:
  using Clock = std::chrono::steady_clock;

  Clock::time_point Now() const;
  void Write(std::string_view text) const;
  void NoteActivity();
  TransferCounts CountsOf(uint32_t file_bytes_sent, uint32_t total_bytes_sent, uint32_t total_bytes,
                          uint32_t total_time_left, uint32_t rate);
  std::optional<uint64_t> StalledSeconds() const;
  bool FollowTerminalWidth();
  std::string LineStart() const;
  std::string LineEnd(size_t width) const;
  void DrawBar(bool only_if_changed);
  void PrintLineIfDue(const TransferCounts& counts);
  void RepeatPlainLine();
  void SayPlainLine(const std::string& line);
  void EndBarLine();
  void WriteLineOverBar(const std::string& line);
  void EndExchange();

  const StandardStream out_;
  const ProgressStyle style_;
  const std::function<bool()> is_cancelled_;
  const std::chrono::seconds plain_line_repeat_;
  const DisplayHooks hooks_;

  std::mutex mutex_;
  size_t columns_ = 0;  // of the terminal; 0 when unknown
  std::string file_name_;
  bool in_file_ = false;
  Clock::time_point file_started_at_{};
  Clock::time_point last_activity_{};
  std::optional<TransferCounts> counts_;
  // The rate of the file's first report: the library's carried-over estimate,
  // not a measurement, until it changes.
  std::optional<uint32_t> seed_rate_;
  bool rate_measured_ = false;
  bool continues_earlier_upload_ = false;
  std::optional<uint32_t> resumed_from_;  // the bytes of its first report, then
  // Reports with some but not all bytes sent. The library's first one may
  // rest on a single chunk; a time left is shown from the second on.
  int partial_reports_ = 0;
  bool header_printed_ = false;
  std::optional<ControlSequences> control_;  // on a terminal only
  // The bar's row is the cursor's: no line end was written after it.
  bool bar_open_ = false;
  std::string drawn_text_;
  size_t drawn_width_ = 0;  // columns of the bar on screen
  int last_tenth_ = -1;
  bool last_line_was_final_ = false;
  bool stall_reported_ = false;
  Clock::time_point last_line_at_{};
  // The last plain line of any kind (header, progress, stall) and the
  // bytes sent when it was written.
  Clock::time_point last_said_at_{};
  uint64_t bytes_said_ = 0;
  bool waiting_to_resume_ = false;
  // Whether the exchange under way (or the last one, once it ended), and
  // the last send of file bytes that ended, got any reply.
  struct Exchange {
    bool answered = false;
    bool carried_file = false;
    bool ended = false;
  };
  Exchange exchange_;
  bool last_send_answered_ = false;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_PROGRESS_DISPLAY_H
