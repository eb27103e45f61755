#include "report.h"

#include <algorithm>

#include "json_writer.h"
#include "result_names.h"
#include "terminal.h"

namespace reelpost::cli {
namespace {

// A failure reelpost found itself has no library failure kind; the exit
// status tells which one fits.
std::optional<std::string> KindOf(ExitCode code, const CommandError* error) {
  // Success wins over any error passed along; after that, the kind the error carries wins over the
  // one derived from the exit status.
  if (code == ExitCode::kOk) return "none";
  if (error != nullptr && !error->details().kind.empty()) return error->details().kind;
  switch (code) {
    case ExitCode::kUsage:
    case ExitCode::kUnknownCategory:
      return "bad_argument";
    case ExitCode::kFileUnreadable:
      return "file";
    case ExitCode::kCancelled:
      return "cancelled";
    default:
      return std::nullopt;
  }
}

std::optional<int64_t> Widened(const std::optional<int32_t>& value) {
  if (!value) return std::nullopt;
  return *value;
}

// The keys that say why a command failed, shared by every failure object.
JsonObject& AddFailure(JsonObject& json, ExitCode code, const CommandError* error,
                       std::optional<int32_t> result, std::optional<int32_t> status) {
  const FailureDetails none;
  const FailureDetails& details = error != nullptr ? error->details() : none;
  if (details.result) result = details.result;
  if (details.http_status) status = details.http_status;
  return json.AddOrNull("http_status", Widened(status))
      .AddOrNull("result", result ? std::optional<std::string>(ResultHex(*result)) : std::nullopt)
      .AddOrNull("result_name",
                 result ? std::optional<std::string>(ResultName(*result)) : std::nullopt)
      .AddOrNull("failure_kind", KindOf(code, error))
      .AddOrNull("service_error", details.service_error)
      .AddOrNull("captcha_url", details.captcha_url)
      .AddOrNull("captcha_token", details.captcha_token)
      .AddOrNull("detail", details.detail)
      .AddOrNull("message",
                 error != nullptr ? std::optional<std::string>(error->what()) : std::nullopt);
}

}  // namespace

void Report::Note(const std::string& line) const {
  if (!quiet()) WriteText(StandardStream::kError, line + "\n");
}

void Report::Detail(const std::string& line) const {
  if (verbose()) WriteText(StandardStream::kError, line + "\n");
}

// Not silenced by --quiet, unlike Note: results are what a script reads.
void Report::Result(const std::string& line) const {
  if (!options_.json) WriteText(StandardStream::kOutput, line + "\n");
}

void Report::UploadFinished(int32_t result, int32_t http_status) {
  result_ = result;
  // A negative status means there is none to record, and one stored earlier stays.
  if (http_status >= 0) http_status_ = http_status;
}

void Report::ResumableUpload(uint32_t attempts, uint64_t bytes_resent, bool session_resumed) {
  attempts_ = attempts;
  bytes_resent_ = static_cast<int64_t>(std::min<uint64_t>(bytes_resent, INT64_MAX));
  session_resumed_ = session_resumed;
}

void Report::Published(const std::string& watch_url, const std::string& video_id) {
  watch_url_ = watch_url;
  // An empty id leaves the field unset, so the object does not carry an empty string.
  if (!video_id.empty()) video_id_ = video_id;
  if (options_.json) return;
  WriteText(StandardStream::kOutput, (quiet() ? watch_url : "Watch page: " + watch_url) + "\n");
}

void Report::AddedToPlaylist(const std::string& title, const std::string& playlist_id) {
  // Stored before the early return, since the JSON object needs both values although no line is
  // printed.
  playlist_title_ = title;
  playlist_id_ = playlist_id;
  if (options_.json || quiet()) return;
  WriteText(StandardStream::kOutput, "Added to playlist " + title + " (" + playlist_id + ")\n");
}

void Report::Category(const std::string& term, const std::string& label) {
  categories_.emplace_back(term, label);
  Result(term + "\t" + label);
}

std::string Report::UploadJson(ExitCode code, const CommandError* error) const {
  JsonObject json;
  json.Add("exit_status", int64_t{ToInt(code)})
      .AddOrNull("video_id", video_id_)
      .AddOrNull("watch_url", watch_url_)
      .AddOrNull("playlist_id", playlist_id_)
      .AddOrNull("playlist_title", playlist_title_);
  AddFailure(json, code, error, result_, http_status_)
      .AddOrNull("attempts", attempts_)
      .AddOrNull("bytes_resent", bytes_resent_)
      .AddOrNull("session_resumed", session_resumed_);
  return json.Text();
}

std::string Report::CategoriesJson() const {
  std::string text = "[";
  for (const auto& [term, label] : categories_) {
    if (text.size() > 1) text += ",";
    text += JsonObject().Add("term", term).Add("label", label).Text();
  }
  return text + "]";
}

int Report::Finish(ExitCode code, const CommandError* error) const {
  if (error != nullptr)
    WriteText(StandardStream::kError, "reelpost: " + std::string(error->what()) + "\n");
  if (!options_.json) return ToInt(code);
  std::string text;
  if (options_.shape == JsonShape::kUpload) {
    text = UploadJson(code, error);
  } else if (code == ExitCode::kOk) {
    text = CategoriesJson();
  } else {
    JsonObject json;
    json.Add("exit_status", int64_t{ToInt(code)});
    text = AddFailure(json, code, error, std::nullopt, std::nullopt).Text();
  }
  WriteText(StandardStream::kOutput, text + "\n");
  return ToInt(code);
}

// The steady clock does not jump when the system time is set. Fractions are dropped, so 12.9 ms
// reads "in 12 ms".
std::string ExchangeClock::Elapsed() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  return "in " + std::to_string(elapsed.count()) + " ms";
}

}  // namespace reelpost::cli
