// Signing the account in, with the CAPTCHA round the service may ask for.
#ifndef REELPOST_CLI_SIGN_IN_H
#define REELPOST_CLI_SIGN_IN_H

#include <reelpost/reelpost.h>

#include <optional>
#include <string>

#include "report.h"

namespace reelpost::cli {

struct CaptchaAnswer {
  std::string token;   // --captcha-token, from the refusal that asked
  std::string answer;  // --captcha-answer, what the picture shows
};

struct SignInRequest {
  std::string email;
  std::optional<std::string> password_file;
  std::optional<CaptchaAnswer> captcha;  // sign in with it straight away
};

// Throws CommandError with the exit table's status for the sign-in: the
// service said no (or answered with something that is no sign-in reply),
// could not be reached or answered with a 5xx, a bad setting or no
// password, Ctrl-C. On a terminal a CaptchaRequired refusal is answered by
// asking, again for each new picture, up to three answers in all.
void SignIn(IYouTubeInfo& account, const SignInRequest& request, const Report& report);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_SIGN_IN_H
