// Playlists on the API listener: a user's playlists feed, creating a
// playlist (a title the user has already is refused) and adding a video.
#pragma once

#include <string>

#include "emulator/accounts.h"
#include "emulator/state.h"

namespace httplib {
class Server;
}

namespace reelpost::emulator {

void RegisterPlaylistRoutes(httplib::Server& server, Accounts& accounts, State& state,
                            std::string developer_key, std::string api_host);

}  // namespace reelpost::emulator
