// Uploads at "/feeds/users/<name>/uploads" on the upload listener. The
// request is checked as strictly as the service does (credentials, Slug,
// multipart/related with a boundary, an exact Content-Length, both parts) and
// the video is streamed to the data folder while it arrives.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

#include "emulator/accounts.h"
#include "emulator/state.h"
#include "emulator/video_entry.h"
#include "emulator/video_store.h"

namespace reelpost::emulator {

struct UploadSettings {
  std::string developer_key;
  EntryHosts hosts;
};

// How the listener ends a connection after refusing a body it has not read
// to its end.
struct UploadListener {
  // Marks the reply as the connection's last.
  std::function<void(const httplib::Request&, httplib::Response&)> close_after_reply;
  // For a listener that cannot linger after its reply (closing on unread
  // bytes resets the connection, which can cost the peer the reply): how
  // long to read the rest of the body away before the refusal goes out.
  std::chrono::milliseconds drain_before_refusal{0};
};

void RegisterUploadRoutes(httplib::Server& server, UploadListener listener, Accounts& accounts,
                          State& state, const VideoStore& store, UploadSettings settings);

}  // namespace reelpost::emulator
