// What the emulator has been told since it started: playlists with their
// members and the stored uploads. Shared by the listeners' worker threads.
// (Resumable upload sessions outlive a restart: upload_sessions.h keeps
// them.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/accounts.h"

namespace reelpost::emulator {

struct VideoMetadata {
  std::string title;
  std::string description;
  std::string keywords;
  std::string category;
  std::string category_scheme;
  bool is_private = false;
};

struct Video {
  std::string id;
  std::string owner;
  VideoMetadata metadata;
  std::string slug;
  std::string content_type;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
  std::filesystem::path path;
  std::string published;  // RFC 3339, UTC
};

struct Playlist {
  std::string id;
  std::string owner;
  std::string title;
  std::string summary;
  std::string published;
  std::vector<std::string> members;  // video ids, in order
};

// A resumable upload session as the state listing shows it.
struct SessionSummary {
  std::string id;
  std::string owner;
  uint64_t held = 0;
  std::optional<uint64_t> total;  // unknown until the first PUT of bytes
  bool expired = false;
  std::string video_id;  // once complete
};

enum class AddMemberResult { kAdded, kNoSuchPlaylist, kNotOwner, kNoSuchVideo };

class State {
 public:
  // nullopt when `owner` already has a playlist with this exact title.
  std::optional<Playlist> CreatePlaylist(const std::string& owner, const std::string& title,
                                         const std::string& summary);
  std::vector<Playlist> PlaylistsOf(std::string_view owner) const;
  AddMemberResult AddMember(std::string_view playlist_id, std::string_view owner,
                            const std::string& video_id);

  void AddVideo(Video video);
  std::optional<Video> FindVideo(std::string_view id) const;
  std::vector<Video> Videos() const;

  // The JSON listing served at /emulator/state.
  std::string ToJson(const std::vector<Account>& accounts,
                     const std::vector<SessionSummary>& sessions) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Playlist> playlists_;
  std::vector<Video> videos_;
};

// The current time as RFC 3339 in UTC with milliseconds.
std::string NowRfc3339();

}  // namespace reelpost::emulator
