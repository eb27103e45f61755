// The watch host, served by the API listener: "/watch?v=<id>" shows an
// uploaded video with its metadata and plays it, "/videos/<id>" serves the
// stored file (with ranges), and "/" lists every upload.
#pragma once

#include <string>

#include "emulator/state.h"

namespace httplib {
class Server;
}

namespace reelpost::emulator {

std::string WatchPageHtml(const Video& video);
std::string UploadsIndexHtml(const std::vector<Video>& videos);

void RegisterWatchRoutes(httplib::Server& server, State& state);

}  // namespace reelpost::emulator
