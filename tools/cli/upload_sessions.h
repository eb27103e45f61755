// The sessions of unfinished resumable uploads, kept in the state folder so
// that `reelpost upload` of the same file after a crash, a Ctrl-C or a
// reboot goes on where the service stands. One entry per video file, found
// by its path, size and modification time, and only for the upload host it
// was opened on.
//
// The file is reelpost's own, but it is read as untrusted input: anything
// malformed, or an address that is not on its upload host, makes the whole
// file be ignored with a warning (the library refuses an address off the
// upload host anyway, before sending anything).
#ifndef REELPOST_CLI_UPLOAD_SESSIONS_H
#define REELPOST_CLI_UPLOAD_SESSIONS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state_folder.h"

namespace reelpost::cli {

// A video file as the state knows it again.
struct FileIdentity {
  std::string path;  // absolute, UTF-8
  uint64_t size = 0;
  int64_t modified = 0;  // in the file system clock's own ticks

  bool operator==(const FileIdentity&) const = default;
};

// nullopt when the file cannot be examined.
std::optional<FileIdentity> IdentifyFile(const std::string& file);

struct StoredSession {
  FileIdentity file;
  std::string upload_host;  // "http://uploads.example:80", as UploadOrigin gives it
  std::string session_url;
};

// The upload host's scheme, name (in lower case) and port in one text.
std::string UploadOrigin(const std::string& scheme, const std::string& host, uint16_t port);

inline constexpr size_t kMostStoredSessions = 32;
inline constexpr size_t kLongestSessionsFile = 1024 * 1024;
inline constexpr char kSessionsFileName[] = "uploads";

// The file's text, and back. Parsing gives nullopt for any text this
// program would not have written, with the reason in `why`.
std::string FormatStoredSessions(const std::vector<StoredSession>& sessions);
std::optional<std::vector<StoredSession>> ParseStoredSessions(std::string_view text,
                                                              std::string& why);

class UploadSessions {
 public:
  using Warn = std::function<void(const std::string& line)>;

  // In the folder at `folder`, opened (and made) when first needed; without
  // one, nothing is kept. Each different warning is given once.
  UploadSessions(std::optional<std::filesystem::path> folder, Warn warn);

  // Where warnings go from now on (the progress display, while it draws).
  void set_warn(Warn warn);

  // The address stored for this very file (path, size and time) on this
  // upload host.
  std::optional<std::string> Find(const FileIdentity& file, const std::string& upload_host);
  // Stores `session` in place of any entry of its path; the oldest entries
  // go beyond kMostStoredSessions. False (after a warning) when it could
  // not be stored.
  bool Keep(const StoredSession& session);
  // Removes the entry of `path`, and the file with its last entry.
  void Forget(const std::string& path);

 private:
  const StateFolder* Folder();
  std::vector<StoredSession> Load(const StateFolder& folder);
  void Save(const StateFolder& folder, const std::vector<StoredSession>& sessions);
  void WarnOnce(const std::string& line);

  std::mutex mutex_;
  std::optional<std::filesystem::path> folder_path_;
  std::optional<StateFolder> folder_;
  bool folder_tried_ = false;
  Warn warn_;
  std::set<std::string> warned_;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_UPLOAD_SESSIONS_H
