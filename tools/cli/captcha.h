// A sign-in the service answered with CaptchaRequired: the picture the user
// reads the characters from, and the token that goes back with them.
#ifndef REELPOST_CLI_CAPTCHA_H
#define REELPOST_CLI_CAPTCHA_H

#include <string>
#include <string_view>

#include "library_failure.h"
#include "service_endpoints.h"

namespace reelpost::cli {

inline constexpr std::string_view kCaptchaRequired = "CaptchaRequired";

struct CaptchaChallenge {
  std::string token;
  std::string picture_url;
};

// `reference` resolved against the absolute URL `base` as a browser would
// (RFC 3986, section 5.2): "Captcha?ctoken=X" against
// "https://h/accounts/ServiceLogin" is "https://h/accounts/Captcha?ctoken=X".
std::string ResolveUrlReference(std::string_view base, std::string_view reference);

// The refusal's CaptchaUrl against its Url, or against the login host's
// /accounts/ when the reply gave no Url or one that is not absolute.
CaptchaChallenge ChallengeOf(const LibraryFailure& refusal, const Endpoint& login);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_CAPTCHA_H
