// The request bodies and header block of the playlist POST requests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelpost::catalog {

// Atom entry for a new playlist; title and summary are escaped as XML text,
// null counts as empty. Lines end with LF.
std::u16string BuildPlaylistEntry(const char16_t* title, const char16_t* summary);

// Atom entry naming a video for a playlist feed; the id is written as given.
std::u16string BuildPlaylistMemberEntry(const char16_t* video_id);

// Five header lines joined by LF, none after the last. The developer key is
// the deployment's, whatever the host set on the account object.
std::string BuildPlaylistRequestHeaders(std::size_t body_length, std::string_view auth_token);

}  // namespace reelpost::catalog
