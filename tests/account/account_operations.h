// The account's network operations, for tests that run each of them the
// same way: what answers them, on which host, and the call itself.
#pragma once

#include <cstdint>
#include <string>

#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"

namespace reelpost::account {

enum class Operation { kLogin, kFetchCategories, kCreatePlaylist, kAddVideo, kCheckConnection };

inline const char* Name(Operation operation) {
  switch (operation) {
    case Operation::kLogin:
      return "Login";
    case Operation::kFetchCategories:
      return "FetchCategories";
    case Operation::kCreatePlaylist:
      return "CreatePlaylist";
    case Operation::kAddVideo:
      return "AddVideoToPlaylist";
    case Operation::kCheckConnection:
      return "CheckConnection";
  }
  return "";
}

// Sign-in goes to the TLS host, everything else to the API host.
inline bool OnLoginHost(Operation operation) { return operation == Operation::kLogin; }

inline testing::Reply SuccessReply(Operation operation) {
  switch (operation) {
    case Operation::kLogin:
      return {.body = "Auth=token\nYouTubeUser=someone\n"};
    case Operation::kFetchCategories:
      return {.body = "<app:categories xmlns:app='http://www.w3.org/2007/app'/>"};
    case Operation::kCreatePlaylist:
      return {.status = 201,
              .body = "<entry xmlns:yt='y'><yt:playlistId>PL1</yt:playlistId></entry>"};
    case Operation::kAddVideo:
      return {.status = 201, .body = "<entry/>"};
    case Operation::kCheckConnection:
      return {.body = "up"};
  }
  return {};
}

// The operation's result; a creation's id, when asked for, goes to
// `playlist_id` ("(null)" for none).
inline int32_t Run(IYouTubeInfo& account, Operation operation,
                   std::u16string* playlist_id = nullptr) {
  using testing::HostText;
  switch (operation) {
    case Operation::kLogin:
      return account.Login(HostText(u"someone@example.com"), HostText(u"secret"));
    case Operation::kFetchCategories:
      return account.FetchCategories();
    case Operation::kCreatePlaylist: {
      const ReelpostChar* id = nullptr;
      const int32_t result = account.CreatePlaylist(HostText(u"Holidays"), HostText(u""), &id);
      if (playlist_id != nullptr) *playlist_id = id == nullptr ? u"(null)" : testing::FromHost(id);
      return result;
    }
    case Operation::kAddVideo:
      return account.AddVideoToPlaylist(HostText(u"video1"), HostText(u"PL1"));
    case Operation::kCheckConnection:
      return account.CheckConnection(HostText(u"http://api.reelpost.test/"));
  }
  return 0;
}

}  // namespace reelpost::account
