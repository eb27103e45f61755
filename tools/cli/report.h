// What reelpost tells its user and its scripts. stdout holds only results:
// the watch page and playlist lines, the bare watch URL with --quiet, or
// one JSON object with --json. Everything else (progress, notes, --verbose
// details, the error line) goes to stderr.
#ifndef REELPOST_CLI_REPORT_H
#define REELPOST_CLI_REPORT_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_error.h"
#include "exit_codes.h"

namespace reelpost::cli {

enum class Verbosity { kQuiet, kNormal, kVerbose };

// What --json prints for a success: the upload's outcome, or the list of
// categories. A failure is an object either way.
enum class JsonShape { kUpload, kCategories };

struct OutputOptions {
  Verbosity verbosity = Verbosity::kNormal;
  bool json = false;
  JsonShape shape = JsonShape::kUpload;
};

class Report {
 public:
  explicit Report(OutputOptions options) : options_(options) {}

  bool quiet() const { return options_.verbosity == Verbosity::kQuiet; }
  bool verbose() const { return options_.verbosity == Verbosity::kVerbose; }
  bool json() const { return options_.json; }

  // For the person watching, on stderr; --quiet drops it.
  void Note(const std::string& line) const;
  // Only with --verbose, on stderr.
  void Detail(const std::string& line) const;
  // A result line on stdout, which --json keeps for its object.
  void Result(const std::string& line) const;

  // One "TERM<tab>LABEL" result line; with --json, an element of the array.
  void Category(const std::string& term, const std::string& label);

  void UploadFinished(int32_t result, int32_t http_status);
  // A resumable upload's attempts, the file bytes it sent more than once,
  // and whether it continued a session stored by an earlier run.
  void ResumableUpload(uint32_t attempts, uint64_t bytes_resent, bool session_resumed);
  void Published(const std::string& watch_url, const std::string& video_id);
  void AddedToPlaylist(const std::string& title, const std::string& playlist_id);

  // Ends the output: the error line and, with --json, the object. Returns
  // the exit status.
  int Finish(ExitCode code, const CommandError* error = nullptr) const;

 private:
  std::string UploadJson(ExitCode code, const CommandError* error) const;
  std::string CategoriesJson() const;

  OutputOptions options_;
  std::vector<std::pair<std::string, std::string>> categories_;
  std::optional<std::string> video_id_;
  std::optional<std::string> watch_url_;
  std::optional<std::string> playlist_id_;
  std::optional<std::string> playlist_title_;
  std::optional<int32_t> http_status_;
  std::optional<int32_t> result_;
  std::optional<int64_t> attempts_;
  std::optional<int64_t> bytes_resent_;
  std::optional<bool> session_resumed_;
};

// Times one exchange with the service for --verbose: "in 12 ms".
class ExchangeClock {
 public:
  ExchangeClock() : started_(std::chrono::steady_clock::now()) {}
  std::string Elapsed() const;

 private:
  std::chrono::steady_clock::time_point started_;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_REPORT_H
