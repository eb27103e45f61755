// Finding one of the user's playlists by its title in the playlists feed.
#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/operation_cancel.h"
#include "platform/xml_document.h"

namespace reelpost::catalog {

// Downloads the user's playlists feed and returns the id of the first
// playlist titled exactly `title`. Empty when the user has no playlist of
// that title, or when the feed could not be had; `failure`, when given, then
// says why the feed could not be had.
std::u16string FindPlaylistIdByTitle(std::u16string_view user_name, std::u16string_view title,
                                     platform::Failure* failure = nullptr,
                                     platform::OperationCancel* cancel = nullptr);

// The id of the first "entry" of the feed whose "title" equals `title` and
// that carries a "yt:playlistId"; empty when there is none. The feed as a
// document, or as its text (UTF-8).
std::u16string PlaylistIdInFeed(const platform::XmlDocument& feed, std::u16string_view title);
std::u16string ScanPlaylistFeed(std::string_view feed_text, std::u16string_view title);

}  // namespace reelpost::catalog
