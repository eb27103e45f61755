// The Atom entries of an upload: the metadata part a client sends, and the
// entry the service answers with once the video is stored.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "emulator/credentials.h"
#include "emulator/state.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace reelpost::emulator {

// The metadata of an upload's Atom part, or the 400 that says what is wrong
// with it (in the service's error document: the domain, the code and where).
// The entry must name media:title (not empty), media:description,
// media:category with a scheme and an assignable term, and media:keywords
// inside media:group; yt:private is optional.
std::variant<VideoMetadata, HttpError> ParseUploadEntry(std::string_view document);

struct EntryHosts {
  std::string api_host;
  std::string watch_host;
};

// The 201 reply: an Atom entry whose id is
// "http://gdata.youtube.com/feeds/api/videos/<id>".
std::string UploadedVideoEntry(const Video& video, const EntryHosts& hosts);

// Answers 201 with `entry`, the document of the stored video `video_id`,
// and its address on the API host.
void AnswerUploadedVideo(httplib::Response& response, const EntryHosts& hosts,
                         std::string_view owner, std::string_view video_id,
                         const std::string& entry);

}  // namespace reelpost::emulator
