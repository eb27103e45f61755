// Finding one of the user's playlists by its title in the playlists feed.
#pragma once

#include "platform/failure.h"

#include <string>
#include <string_view>

namespace reelpost::catalog {

// Downloads the user's playlists feed and returns the id of the first
// playlist titled exactly `title`; empty when none is or the exchange fails.
// Whether the text is a feed document at all.
bool IsPlaylistFeed(std::string_view feed_text);

// Empty when the user has no playlist of that title, or when the feed could
// not be had; `failure`, when given, then says why the feed could not be had.
std::u16string FindPlaylistIdByTitle(std::u16string_view user_name, std::u16string_view title,
                                     platform::Failure* failure = nullptr);

// The id of the first "entry" of the feed text (UTF-8) whose "title" equals
// `title` and that carries a "yt:playlistId"; empty when there is none.
std::u16string ScanPlaylistFeed(std::string_view feed_text, std::u16string_view title);

}  // namespace reelpost::catalog
