// One exchange of the library, made ready against the emulator and run
// through the exported functions: what the fault matrix puts under each
// fault. Everything the exchange needs first (a sign-in, a playlist, an
// uploaded video) is done, cleanly, when the rig is made. The emulator is a
// fresh one in the test process on Linux and the fixture's, shared by every
// cell, under Wine: the rig's playlists are its own either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reelpost/reelpost.h"
#include "support/emulator_service.h"
#include "support/loopback_server.h"
#include "support/socket.h"

namespace reelpost::testing {

enum class Exchange {
  kSignIn,
  kCategories,
  kPlaylistLookup,    // the feed GET that CreatePlaylist falls back to
  kPlaylistCreation,  // the POST of a new playlist
  kPlaylistMember,
  kConnectivityCheck,
  kUploadBody,
  kUploadReply,
};

const char* Name(Exchange exchange);

// What the host learns from one run.
struct Outcome {
  int32_t returned = 0;  // the operation's 1 or 0, or the upload's result code
  int32_t kind = REELPOST_FAILURE_NONE;
  int32_t result = 0;
  int32_t http_status = -1;
  // What a success handed out that the emulator does not hold; empty when
  // it all checks out.
  std::string wrong_data;
};

std::string Describe(const Outcome& outcome);

// A bound port with no listener: connecting to it is refused.
class UnlistenedPort {
 public:
  UnlistenedPort();
  uint16_t port() const { return port_; }

 private:
  net::Socket socket_;
  uint16_t port_ = 0;
};

class ExchangeRig {
 public:
  explicit ExchangeRig(Exchange exchange);
  ~ExchangeRig();
  ExchangeRig(const ExchangeRig&) = delete;
  ExchangeRig& operator=(const ExchangeRig&) = delete;

  EmulatorService& emulator() { return *emulator_; }
  // The length of a sign-in reply of the demo account (every one has the
  // same); 0 unless the exchange is the sign-in.
  std::size_t sign_in_reply_bytes() const { return sign_in_reply_bytes_; }

  // Arms the emulator's fault line; throws when it is refused.
  void SetFault(const std::string& line);
  // Sends the exchange's host to `port` from now on.
  void RouteExchangeTo(uint16_t port);
  // An upload's host asks to stop from its first question after the file.
  void CancelOnceTheBodyIsOut() { cancel_after_body_ = true; }
  // The exchange, once.
  Outcome Run();

 private:
  struct AccountDeleter {
    void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
  };

  void Prepare();
  void SignInAndDescribeTheVideo();
  std::string UploadVideo(const std::string& path);
  Outcome RunAccountOperation();
  Outcome RunUpload();
  std::string CheckHandedOut(int32_t returned);
  std::string ExchangeHostAndPort() const;

  Exchange exchange_;
  TempDir folder_;
  std::unique_ptr<EmulatorService> emulator_;
  std::unique_ptr<ScopedEnv> route_;
  std::unique_ptr<IYouTubeInfo, AccountDeleter> account_;
  std::size_t sign_in_reply_bytes_ = 0;
  std::u16string existing_playlist_;
  std::u16string new_playlist_;
  std::u16string playlist_id_;
  std::u16string video_id_;
  std::string video_path_;
  const ReelpostChar* handed_out_playlist_id_ = nullptr;
  bool cancel_after_body_ = false;
};

}  // namespace reelpost::testing
