/*
 * Keeps a text file of resumable upload addresses in a state folder, one line per file path. Find,
 * Keep and Forget work under the mutex, get the folder from Folder and read the whole list with
 * Load; Keep and Forget also hold the folder's lock until Save has written the list back.
 * FormatStoredSessions and ParseStoredSessions are the two directions of the format, and Storable
 * applies the parser's rules before an entry is written. A StateError ends as a warning, not as an
 * exception to the caller, so trouble with the state does not stop an upload.
 */
#include "upload_sessions.h"

#include <reelpost/reelpost.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "service_endpoints.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// The first line names the format, so that a later one is told apart.
constexpr std::string_view kHeader = "reelpost upload sessions 1";
constexpr size_t kLongestUploadHost = 512;
// Storable and ParseLine both measure the escaped form, in which a path can be up to three times
// as long.
constexpr size_t kLongestPath = 16 * 1024;  // escaped

std::string Lower(std::string text) {
  // Only ASCII letters change, whatever the locale; std::tolower would depend on it.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return text;
}

// Visible ASCII without blanks: what an address or a host text may hold.
bool IsPlainToken(std::string_view text, size_t longest) {
  // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fail the
  // first comparison, as positive ones the second.
  return !text.empty() && text.size() <= longest &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// EscapePath and UnescapePath share this rule, so they agree on which bytes are written as %XX.
// Blanks and bytes from 0x80 up stay as they are.
bool EscapedInPath(unsigned char byte) { return byte < 0x20 || byte == 0x7f || byte == '%'; }

// A path may hold any byte but NUL; the separators of the format (tab, line
// end) and '%' itself are written as %XX.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab becomes %09 and "100%" becomes "100%25", so a tab or line end in a name cannot split
    // its entry.
    if (EscapedInPath(byte)) {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Lower-case digits are refused, since EscapePath writes upper-case ones.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the form EscapePath writes: anything else is no file of ours.
std::optional<std::string> UnescapePath(std::string_view escaped) {
  std::string path;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const auto byte = static_cast<unsigned char>(escaped[i]);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (byte != '%') {
      path += escaped[i];
      continue;
    }
    // A '%' with fewer than two characters after it gives -1 here instead of reading past the end.
    const int high = i + 1 < escaped.size() ? HexValue(escaped[i + 1]) : -1;
    const int low = i + 2 < escaped.size() ? HexValue(escaped[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    const auto decoded = static_cast<unsigned char>(high * 16 + low);
    // %41 is refused because 'A' is never escaped, and %00 because a path holds no NUL. Each path
    // thus has exactly one accepted spelling.
    if (decoded == 0 || !EscapedInPath(decoded)) return std::nullopt;
    path += static_cast<char>(decoded);
    i += 2;
  }
  return path;
}

template <typename Number>
std::optional<Number> NumberOf(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops early, and a value too large for the type sets
  // `error`. from_chars takes no leading blank or '+', and no '-' for an unsigned type.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Empty fields are kept, so n tabs always give n + 1 fields and an empty line gives one. The views
// point into the caller's text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// The address must lie on the host the entry names, with no user part:
// an entry that sends the upload's credentials elsewhere is no entry of
// ours.
bool OnItsUploadHost(const std::string& url, const std::string& upload_host) {
  const std::optional<Endpoint> endpoint = EndpointOfUrl(url);
  if (!endpoint) return false;
  const size_t authority = url.find("://") + 3;
  // Without a path, query or fragment this is npos, and substr then takes the rest of the address.
  // An '@' after the authority is allowed.
  const size_t authority_end = url.find_first_of("/?#", authority);
  if (url.substr(authority, authority_end - authority).find('@') != std::string::npos) {
    return false;
  }
  // UploadOrigin lowers the address's scheme and host, so `upload_host` must already be in that
  // form to match.
  return UploadOrigin(endpoint->scheme, endpoint->host, endpoint->port) == upload_host;
}

// What ParseLine would read back: any other entry would make the whole
// file unreadable to the next run.
bool Storable(const StoredSession& session) {
  // The NUL test is needed because EscapePath would write it as %00, which UnescapePath refuses.
  return IsPlainToken(session.upload_host, kLongestUploadHost) &&
         IsPlainToken(session.session_url, REELPOST_MAX_SESSION_URL - 1) &&
         OnItsUploadHost(session.session_url, session.upload_host) && !session.file.path.empty() &&
         session.file.path.find('\0') == std::string::npos &&
         EscapePath(session.file.path).size() <= kLongestPath;
}

std::optional<StoredSession> ParseLine(std::string_view line, std::string& why) {
  const std::vector<std::string_view> fields = Fields(line);
  // The order is that of FormatStoredSessions: size, time, upload host, address, escaped path.
  // Tabs inside a path are escaped, so a sound entry has exactly four.
  if (fields.size() != 5) {
    why = "an entry does not have its five fields";
    return std::nullopt;
  }
  StoredSession session;
  const std::optional<uint64_t> size = NumberOf<uint64_t>(fields[0]);
  const std::optional<int64_t> modified = NumberOf<int64_t>(fields[1]);
  if (!size || !modified) {
    why = "an entry's size or time is not a number";
    return std::nullopt;
  }
  session.file.size = *size;
  session.file.modified = *modified;
  session.upload_host = fields[2];
  session.session_url = fields[3];
  // The file may have been changed since it was written, so the address is checked again before an
  // upload can use it.
  if (!IsPlainToken(session.upload_host, kLongestUploadHost) ||
      !IsPlainToken(session.session_url, REELPOST_MAX_SESSION_URL - 1) ||
      !OnItsUploadHost(session.session_url, session.upload_host)) {
    why = "an entry's address is not on its upload host";
    return std::nullopt;
  }
  std::optional<std::string> path =
      fields[4].size() <= kLongestPath ? UnescapePath(fields[4]) : std::nullopt;
  if (!path || path->empty()) {
    why = "an entry's file name is malformed";
    return std::nullopt;
  }
  session.file.path = std::move(*path);
  return session;
}

}  // namespace

std::optional<FileIdentity> IdentifyFile(const std::string& file) {
  std::error_code error;
  const std::filesystem::path given = PathFromUtf8(file);
  // Resolves links and dots, so that different names for one file lead to the same entry. If that
  // fails, the merely absolute path has to do; a successful call clears `error` again.
  std::filesystem::path absolute = std::filesystem::weakly_canonical(given, error);
  if (error) absolute = std::filesystem::absolute(given, error);
  if (error) return std::nullopt;
  const uint64_t size = std::filesystem::file_size(absolute, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(absolute, error);
  if (error) return std::nullopt;
  // The raw tick count of the file clock. Its unit and epoch depend on the standard library, so it
  // serves for comparison and not as a calendar time.
  return FileIdentity{Utf8Of(absolute), size,
                      static_cast<int64_t>(modified.time_since_epoch().count())};
}

std::string UploadOrigin(const std::string& scheme, const std::string& host, uint16_t port) {
  return Lower(scheme) + "://" + Lower(host) + ":" + std::to_string(port);
}

std::string FormatStoredSessions(const std::vector<StoredSession>& sessions) {
  std::string text(kHeader);
  text += '\n';
  for (const StoredSession& session : sessions) {
    // Only the path is escaped. Host and address must be free of tabs and line ends, which
    // Storable has checked for entries that come through Keep.
    text += std::to_string(session.file.size) + '\t' + std::to_string(session.file.modified) +
            '\t' + session.upload_host + '\t' + session.session_url + '\t' +
            EscapePath(session.file.path) + '\n';
  }
  return text;
}

std::optional<std::vector<StoredSession>> ParseStoredSessions(std::string_view text,
                                                              std::string& why) {
  // The line end is part of the test: without it a header ending in "10" would pass as format 1.
  if (!text.starts_with(std::string(kHeader) + "\n")) {
    why = "it does not start as reelpost writes it";
    return std::nullopt;
  }
  text.remove_prefix(kHeader.size() + 1);
  std::vector<StoredSession> sessions;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Each entry is written with a line end, so a last line without one is incomplete, even if its
    // five fields look whole.
    if (end == std::string_view::npos) {
      why = "its last line is cut short";
      return std::nullopt;
    }
    std::optional<StoredSession> session = ParseLine(text.substr(0, end), why);
    // One bad entry rejects the whole text; ParseLine has set `why`.
    if (!session) return std::nullopt;
    const auto same_path = [&](const StoredSession& other) {
      return other.file.path == session->file.path;
    };
    // Keep leaves one entry per path and at most kMostStoredSessions, so a repeated path or one
    // entry more was not written by it. The count is tested before the push, so a full list itself
    // is accepted.
    if (std::any_of(sessions.begin(), sessions.end(), same_path) ||
        sessions.size() == kMostStoredSessions) {
      why = "it holds more entries than reelpost keeps";
      return std::nullopt;
    }
    sessions.push_back(std::move(*session));
    text.remove_prefix(end + 1);
  }
  return sessions;
}

UploadSessions::UploadSessions(std::optional<std::filesystem::path> folder, Warn warn)
    : folder_path_(std::move(folder)), warn_(std::move(warn)) {}

void UploadSessions::set_warn(Warn warn) {
  std::lock_guard lock(mutex_);
  warn_ = std::move(warn);
}

std::optional<std::string> UploadSessions::Find(const FileIdentity& file,
                                                const std::string& upload_host) {
  std::lock_guard lock(mutex_);
  const StateFolder* folder = Folder();
  if (folder == nullptr) return std::nullopt;
  try {
    for (const StoredSession& session : Load(*folder)) {
      // Both must match: a session opened on another host is not offered. An entry that does not
      // match stays in the file until Keep or Forget replaces or removes it.
      if (session.file == file && session.upload_host == upload_host) {
        return session.session_url;
      }
    }
  } catch (const StateError& error) {
    WarnOnce(std::string("warning: ") + error.what());
  }
  return std::nullopt;
}

bool UploadSessions::Keep(const StoredSession& session) {
  std::lock_guard lock(mutex_);
  if (!Storable(session)) {
    WarnOnce(
        "warning: the upload cannot resume after reelpost ends: its session address "
        "cannot be stored");
    return false;
  }
  const StateFolder* folder = Folder();
  if (folder == nullptr) return false;
  try {
    // Held from Load to Save. Save writes the complete list, so an entry stored by another run in
    // between would be lost without the lock.
    const StateFolder::Lock held = LockSoon(*folder);
    std::vector<StoredSession> sessions = Load(*folder);
    // Only the path is compared, so a new session also replaces one for an earlier size or time of
    // the file. Appending it at the end keeps the list ordered from the oldest to the newest.
    std::erase_if(sessions,
                  [&](const StoredSession& other) { return other.file.path == session.file.path; });
    sessions.push_back(session);
    if (sessions.size() > kMostStoredSessions) {
      // Drops from the front, the entries kept longest ago: with one entry too many, only the
      // first goes.
      sessions.erase(
          sessions.begin(),
          sessions.begin() + static_cast<ptrdiff_t>(sessions.size() - kMostStoredSessions));
    }
    Save(*folder, sessions);
    return true;
  } catch (const StateError& error) {
    WarnOnce(std::string("warning: the upload cannot resume after reelpost ends: ") + error.what());
    return false;
  }
}

void UploadSessions::Forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  const StateFolder* folder = Folder();
  if (folder == nullptr) return;
  try {
    const StateFolder::Lock held = LockSoon(*folder);
    std::vector<StoredSession> sessions = Load(*folder);
    const size_t removed = std::erase_if(
        sessions, [&](const StoredSession& other) { return other.file.path == path; });
    // Nothing is written when no entry matched, which also leaves a file that Load ignored as it
    // is.
    if (removed > 0) Save(*folder, sessions);
  } catch (const StateError& error) {
    WarnOnce(std::string("warning: ") + error.what());
  }
}

const StateFolder* UploadSessions::Folder() {
  if (!folder_tried_) {
    // Set before the attempt, so a failure is final for this object: later calls return nullptr
    // without trying or warning again.
    folder_tried_ = true;
    if (!folder_path_) {
      WarnOnce(
          "warning: the upload cannot resume after reelpost ends: no state folder "
          "(the environment names no home)");
      return nullptr;
    }
    try {
      folder_ = StateFolder::Open(*folder_path_);
    } catch (const StateError& error) {
      WarnOnce(std::string("warning: the upload cannot resume after reelpost ends: ") +
               error.what());
    }
  }
  return folder_ ? &*folder_ : nullptr;
}

// A file that cannot be trusted is passed over as if it were empty; the
// next Save puts a sound one in its place.
std::vector<StoredSession> UploadSessions::Load(const StateFolder& folder) {
  const std::string shown = Utf8Of(folder.path() / kSessionsFileName);
  std::optional<std::string> text;
  try {
    text = folder.Read(kSessionsFileName, kLongestSessionsFile);
  } catch (const StateError& error) {
    WarnOnce(std::string("warning: ignored the upload state: ") + error.what());
    return {};
  }
  // No text means no stored state, which is normal and gives no warning.
  if (!text) return {};
  std::string why;
  std::optional<std::vector<StoredSession>> sessions = ParseStoredSessions(*text, why);
  if (!sessions) {
    WarnOnce("warning: ignored the upload state " + shown + ": " + why);
    return {};
  }
  return std::move(*sessions);
}

void UploadSessions::Save(const StateFolder& folder, const std::vector<StoredSession>& sessions) {
  // With the last entry gone the file is removed rather than left with only its header.
  if (sessions.empty()) {
    folder.Remove(kSessionsFileName);
  } else {
    folder.Replace(kSessionsFileName, FormatStoredSessions(sessions));
  }
}

void UploadSessions::WarnOnce(const std::string& line) {
  // Compares the full text, so the same trouble with a different reason is still told. A line
  // counts as given even when no callback is set.
  if (!warned_.insert(line).second) return;
  // The callback runs while the calling Find, Keep or Forget holds mutex_.
  if (warn_) warn_(line);
}

}  // namespace reelpost::cli
