// Sign-in at "/youtube/accounts/ClientLogin" on the TLS listener: a form body
// with Email, Passwd, service=youtube and source, answered with the reply
// lines of the account-login service.
#pragma once

#include <string>
#include <string_view>

#include "emulator/accounts.h"

namespace httplib {
class Server;
}

namespace reelpost::emulator {

inline constexpr char kClientLoginPath[] = "/youtube/accounts/ClientLogin";

struct LoginReply {
  int status;
  std::string body;
};

// Success: 200 with SID, LSID, Auth and YouTubeUser lines; the token is
// remembered. Failure: 403 with an Error line (and the captcha lines).
LoginReply AnswerClientLogin(Accounts& accounts, std::string_view form_body,
                             std::string_view login_host);

void RegisterLoginRoutes(httplib::Server& server, Accounts& accounts, std::string login_host);

}  // namespace reelpost::emulator
