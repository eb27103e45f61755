// Sign-in at "/youtube/accounts/ClientLogin" on the TLS listener: a form body
// with Email, Passwd, service=youtube and source, answered with the reply
// lines of the account-login service. A CaptchaRequired account signs in only
// with logintoken and logincaptcha answering a challenge it was given; the
// picture of that challenge is served on the same listener.
#pragma once

#include <string>
#include <string_view>

#include "emulator/accounts.h"
#include "emulator/captcha_challenges.h"

namespace httplib {
class Server;
}

namespace reelpost::emulator {

inline constexpr char kClientLoginPath[] = "/youtube/accounts/ClientLogin";
// A refusal's Url= is https://<login host>/accounts/ServiceLogin and its
// CaptchaUrl= is "Captcha?ctoken=<image id>", relative to the Url='s folder:
// the picture is at https://<login host>/accounts/Captcha?ctoken=<image id>.
inline constexpr char kCaptchaImagePath[] = "/accounts/Captcha";

struct LoginReply {
  int status;
  std::string body;
};

// Success: 200 with SID, LSID, Auth and YouTubeUser lines; the token is
// remembered. Failure: 403 with an Error line; a CaptchaRequired refusal
// adds Url, CaptchaToken and CaptchaUrl lines for a new challenge.
LoginReply AnswerClientLogin(Accounts& accounts, CaptchaChallenges& challenges,
                             std::string_view form_body, std::string_view login_host);

void RegisterLoginRoutes(httplib::Server& server, Accounts& accounts, CaptchaChallenges& challenges,
                         std::string login_host);

}  // namespace reelpost::emulator
