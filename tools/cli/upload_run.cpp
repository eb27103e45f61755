/*
 * Runs one upload on the library's worker thread and turns its end into a watch address or a
 * CommandError. RunUploadJob sets up the resumable state, the display and the job, then starts a
 * timer that polls and redraws while the calling thread waits for the job. After the wait the
 * timer is stopped first; then the result, the HTTP status and the failure are collected, reported
 * and handed to ThrowIfFailed, whose order of checks decides which of them is named as the cause.
 */
#include "upload_run.h"

#include <chrono>
#include <optional>

#include "cancellation.h"
#include "command_error.h"
#include "library_failure.h"
#include "library_handles.h"
#include "periodic_timer.h"
#include "progress_display.h"
#include "result_names.h"
#include "resumable_run.h"
#include "terminal.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// Also the pace of ResumableRun::Poll, which shares the timer: about four times a second.
constexpr std::chrono::milliseconds kDisplayTick{250};

ProgressStyle StyleFor(const Report& report) {
  if (report.quiet()) return ProgressStyle::kSilent;
  return IsTerminal(StandardStream::kError) ? ProgressStyle::kTerminalBar
                                            : ProgressStyle::kPlainLines;
}

std::string WatchUrl(UploadJob& job) {
  // Zeroed, so the address is empty when nothing is written to it; ThrowIfFailed treats an empty
  // address as a failure.
  ReelpostChar url[REELPOST_MAX_WATCH_URL] = {};
  job.get()->GetWatchUrl(url);
  return Printable(ToUtf8(url));
}

std::string StatusText(int32_t status) { return "HTTP " + std::to_string(status); }

CommandError Refused(const LibraryFailure& failure) {
  std::string message = "the service refused the upload (" + StatusText(failure.http_status) + ")";
  // The free-form detail is used only when there is no error code; location and domain merely
  // qualify a code.
  if (!failure.error_code.empty()) {
    message += ": " + failure.error_code;
    if (!failure.error_location.empty()) message += " at " + failure.error_location;
    if (!failure.error_domain.empty()) message += " (" + failure.error_domain + ")";
  } else if (!failure.detail.empty()) {
    message += ": " + failure.detail;
  }
  return CommandError(ExitCode::kUploadRefused, message, DetailsOf(failure));
}

// Every way the run can end short of a published video.
void ThrowIfFailed(int32_t result, int32_t status, const LibraryFailure& failure,
                   const std::string& file, const std::string& watch_url) {
  const FailureDetails details = DetailsOf(failure);
  // The order of the checks matters: the specific causes come before the general test of `result`,
  // which would otherwise report them as a transport failure.
  if (result == E_UPLOAD_CANCELLED || failure.kind == REELPOST_FAILURE_CANCELLED) {
    throw CommandError(ExitCode::kCancelled, "upload cancelled", details);
  }
  if (failure.kind == REELPOST_FAILURE_BAD_SETTING) {
    throw CommandError(ExitCode::kUsage, BadSettingMessage(failure), details);
  }
  // The service may say no before the body is complete, which ends the
  // transfer with a transport failure: its answer is the cause all the same.
  if (failure.kind == REELPOST_FAILURE_SERVICE_REFUSED) throw Refused(failure);
  if (failure.kind == REELPOST_FAILURE_FILE || IsFileResult(result)) {
    throw CommandError(ExitCode::kFileUnreadable,
                       "cannot upload " + file + ": " + std::string(ResultName(result)) + " (" +
                           ResultHex(result) + ")",
                       details);
  }
  if (result != REELPOST_OK) {
    throw CommandError(ExitCode::kUploadFailed,
                       "upload failed: " + DescribeTransportFailure(result, UploadEndpoint(), failure.detail),
                       details);
  }
  // Reached only when the transfer itself succeeded. A negative status stands for no reply at all;
  // 200 to 299 pass, so a 308 is reported as refused.
  if (status < 200 || status > 299) {
    throw CommandError(ExitCode::kUploadRefused,
                       status < 0 ? std::string("the service sent no reply to the upload")
                                  : "the service refused the upload (" + StatusText(status) + ")",
                       details);
  }
  if (watch_url.empty()) {
    throw CommandError(
        ExitCode::kUploadFailed,
        "the service accepted the upload (" + StatusText(status) + ") but its reply names no video",
        details);
  }
}

}  // namespace

std::string RunUploadJob(IYouTubeInfo& account, const std::string& file, const UploadChoice& choice,
                         Report& report) {
  const Endpoint upload = UploadEndpoint();
  std::optional<ResumableRun> resumable;
  if (!choice.single_request) resumable.emplace(file, choice.restart, report);
  // The job gets a pointer to the display, and the timer's callback refers to the display and to
  // `resumable`. Declared in this order, they are destroyed only after their users, also when
  // something below throws.
  ProgressDisplay display(StandardStream::kError, StyleFor(report), InterruptRequested);
  UploadJob job(CreateGDataUploadThread2(&display, &account, ToWide(file).c_str()));
  if (!job) throw CommandError(ExitCode::kInternal, "out of memory creating the upload");
  if (resumable) {
    // The mode of the upload has to be settled before job.Start().
    resumable->Prepare(*job.get(), display);
  } else if (ReelpostSetUploadMode(job.get(), REELPOST_UPLOAD_MODE_SINGLE) == 0) {
    throw CommandError(ExitCode::kInternal, "the library refused a single-request upload");
  }
  const ExchangeClock clock;
  std::optional<PeriodicTimer> ticker;
  {
    // Both the timer and the worker are started while `hold` lives; the block ends before the
    // wait.
    InterruptsHeldFromNewThreads hold;
    ticker.emplace(kDisplayTick, [&display, &resumable] {
      if (resumable) resumable->Poll();
      display.Tick();
    });
    if (!job.Start()) throw CommandError(ExitCode::kInternal, "could not start the upload");
  }
  const int32_t result = job.Wait();
  ticker.reset();  // nothing draws over what follows
  const int32_t status = job.HttpStatus();
  const LibraryFailure failure = UploadFailure(*job.get());
  report.UploadFinished(result, status);
  // Runs before ThrowIfFailed, so a failed upload is concluded as well, and before Summary is
  // asked for the line below.
  if (resumable) resumable->Conclude(result, failure);
  report.Detail("upload: " + upload.HostAndPort() + " " +
                (status >= 0 ? StatusText(status) : "failed: " + DescribeResult(result)) + " " +
                clock.Elapsed() + (resumable ? resumable->Summary() : ""));
  const std::string watch_url = WatchUrl(job);
  ThrowIfFailed(result, status, failure, file, watch_url);
  return watch_url;
}

}  // namespace reelpost::cli
