// Uploads at "/feeds/users/<name>/uploads" on the upload listener. The
// request is checked as strictly as the service does (credentials, Slug,
// multipart/related with a boundary, an exact Content-Length, both parts) and
// the video is streamed to the data folder while it arrives.
#pragma once

#include <httplib.h>

#include <string>

#include "emulator/accounts.h"
#include "emulator/state.h"
#include "emulator/upload_listener.h"
#include "emulator/video_entry.h"
#include "emulator/video_store.h"

namespace reelpost::emulator {

struct UploadSettings {
  std::string developer_key;
  EntryHosts hosts;
  std::string upload_host;  // the name in the addresses of resumable sessions
};

void RegisterUploadRoutes(httplib::Server& server, UploadListener listener, Accounts& accounts,
                          State& state, const VideoStore& store, UploadSettings settings);

}  // namespace reelpost::emulator
