/*
 * Keeps the playlists and videos in memory and writes them, with accounts and sessions handed in
 * by the caller, as one JSON document. One mutex guards both lists; the public methods of State
 * take it for their whole run and hand out copies, so no caller holds a reference into a list that
 * may grow. Lookups are linear scans in order of insertion. A video has to be added before a
 * playlist can take it as a member.
 */
#include "emulator/state.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "emulator/random_ids.h"
#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

// Escapes and quotes in one step; text from clients goes through here so that a quote in a title
// cannot end the string early.
std::string Quoted(std::string_view text) { return "\"" + EscapeJson(text) + "\""; }

std::string PlaylistJson(const Playlist& playlist) {
  std::string members;
  for (const std::string& member : playlist.members) {
    // The separator goes before each member but the first, which gives "a", "b" without a trailing
    // comma.
    members += (members.empty() ? "" : ", ") + Quoted(member);
  }
  return "{\"id\": " + Quoted(playlist.id) + ", \"owner\": " + Quoted(playlist.owner) +
         ", \"title\": " + Quoted(playlist.title) + ", \"summary\": " + Quoted(playlist.summary) +
         ", \"members\": [" + members + "]}";
}

std::string VideoJson(const Video& video) {
  const VideoMetadata& metadata = video.metadata;
  return "{\"id\": " + Quoted(video.id) + ", \"owner\": " + Quoted(video.owner) +
         ", \"title\": " + Quoted(metadata.title) +
         ", \"description\": " + Quoted(metadata.description) +
         ", \"keywords\": " + Quoted(metadata.keywords) +
         ", \"category\": " + Quoted(metadata.category) +
         ", \"private\": " + (metadata.is_private ? "true" : "false") +
         ", \"slug\": " + Quoted(video.slug) + ", \"size\": " + std::to_string(video.size) +
         ", \"sha256\": " + Quoted(video.sha256) + ", \"path\": " + Quoted(video.path.string()) +
         "}";
}

std::string SessionJson(const SessionSummary& session) {
  return "{\"id\": " + Quoted(session.id) + ", \"owner\": " + Quoted(session.owner) +
         ", \"held\": " + std::to_string(session.held) +
         ", \"total\": " + (session.total ? std::to_string(*session.total) : "null") +
         ", \"expired\": " + (session.expired ? "true" : "false") +
         ", \"video\": " + Quoted(session.video_id) + "}";
}

std::string AccountJson(const Account& account) {
  return "{\"email\": " + Quoted(account.email) + ", \"user\": " + Quoted(account.user_name) +
         ", \"refusal\": " + Quoted(RefusalName(account.refusal)) + "}";
}

// Puts each item on its own line, indented for its place in ToJson; an empty list stays "[]" on
// one line.
template <typename Item, typename Format>
std::string JsonArray(const std::vector<Item>& items, Format format) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "\n    " : ",\n    ") + format(items[i]);
  }
  return text + (items.empty() ? "]" : "\n  ]");
}

}  // namespace

std::optional<Playlist> State::CreatePlaylist(const std::string& owner, const std::string& title,
                                              const std::string& summary) {
  std::lock_guard lock(mutex_);
  for (const Playlist& playlist : playlists_) {
    // A title is unique per owner only: two users may use the same one. The check and the
    // insertion share one lock, so two simultaneous requests cannot both pass.
    if (playlist.owner == owner && playlist.title == title) return std::nullopt;
  }
  Playlist playlist{RandomPlaylistId(), owner, title, summary, NowRfc3339(), {}};
  playlists_.push_back(playlist);
  return playlist;
}

std::vector<Playlist> State::PlaylistsOf(std::string_view owner) const {
  std::lock_guard lock(mutex_);
  std::vector<Playlist> owned;
  for (const Playlist& playlist : playlists_) {
    if (playlist.owner == owner) owned.push_back(playlist);
  }
  return owned;
}

// Reports the first obstacle in a fixed order: unknown playlist, wrong owner, unknown video. The
// video may belong to any user, and adding one twice lists it twice.
AddMemberResult State::AddMember(std::string_view playlist_id, std::string_view owner,
                                 const std::string& video_id) {
  std::lock_guard lock(mutex_);
  for (Playlist& playlist : playlists_) {
    if (playlist.id != playlist_id) continue;
    if (playlist.owner != owner) return AddMemberResult::kNotOwner;
    for (const Video& video : videos_) {
      if (video.id == video_id) {
        playlist.members.push_back(video_id);
        return AddMemberResult::kAdded;
      }
    }
    return AddMemberResult::kNoSuchVideo;
  }
  return AddMemberResult::kNoSuchPlaylist;
}

void State::AddVideo(Video video) {
  std::lock_guard lock(mutex_);
  videos_.push_back(std::move(video));
}

std::optional<Video> State::FindVideo(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const Video& video : videos_) {
    if (video.id == id) return video;
  }
  return std::nullopt;
}

std::vector<Video> State::Videos() const {
  std::lock_guard lock(mutex_);
  return videos_;
}

// Both lists are read under one lock and so match each other; accounts and sessions are as the
// caller collected them. The formatting helpers take no lock, which matters because the mutex is
// already held here.
std::string State::ToJson(const std::vector<Account>& accounts,
                          const std::vector<SessionSummary>& sessions) const {
  std::lock_guard lock(mutex_);
  return "{\n  \"accounts\": " + JsonArray(accounts, AccountJson) +
         ",\n  \"playlists\": " + JsonArray(playlists_, PlaylistJson) +
         ",\n  \"uploads\": " + JsonArray(videos_, VideoJson) +
         ",\n  \"sessions\": " + JsonArray(sessions, SessionJson) + "\n}\n";
}

std::string NowRfc3339() {
  // Read once, so that the seconds and the milliseconds belong to the same moment.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps only the part within the second: 1700000000123 ms leaves 123, printed as
  // ".123".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // The re-entrant form writes into a local variable, so concurrent requests do not share a
  // buffer.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace reelpost::emulator
