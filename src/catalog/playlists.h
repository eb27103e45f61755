// Playlist operations of an account object on the API host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/operation_cancel.h"

namespace reelpost::catalog {

// What the playlist requests present: the account's auth token as sign-in
// stored it (empty when signed out) and the user name for the feed path.
struct PlaylistCredentials {
  std::string auth_token;
  std::u16string user_name;
};

// Creates a playlist (or finds the user's playlist of that title) and
// stores its id in `playlist_id`. 1 when the id is non-empty, else 0 and
// `failure`, when given, says why. A title or summary holding a control
// character XML forbids sends nothing: a bad argument. `cancel` stops both
// the creation and the look-up by title.
int32_t CreatePlaylist(const PlaylistCredentials& credentials, const char16_t* title,
                       const char16_t* summary, std::u16string& playlist_id,
                       platform::Failure* failure = nullptr,
                       platform::OperationCancel* cancel = nullptr);

// 1 when the service answered the member request with a 2xx status, else 0
// and `failure`, when given, says why.
int32_t AddVideoToPlaylist(const PlaylistCredentials& credentials, const char16_t* video_id,
                           const char16_t* playlist_id, platform::Failure* failure = nullptr,
                           platform::OperationCancel* cancel = nullptr);

// The "entry/yt:playlistId" of a creation reply (UTF-8); empty when absent.
std::u16string ReadCreatedPlaylistId(std::string_view reply_text);

}  // namespace reelpost::catalog
