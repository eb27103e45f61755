// The sign-in reply: whatever the peer sends, an accepted token and user name
// fit the buffers GetAuthToken and GetUserName fill, and a refusal's values
// are single lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/client_login.h"
#include "fuzz_check.h"
#include "platform/text.h"
#include "reelpost/reelpost.h"

// A refusal and an accepted reply are read from the same bytes by separate parsers. A parsed
// refusal does not end the run, so a reply both parsers take goes through both sets of checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using reelpost::fuzz::Require;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (const auto refusal = reelpost::account::ParseClientLoginRefusal(reply)) {
    for (const std::string* value :
         {&refusal->error, &refusal->url, &refusal->captcha_token, &refusal->captcha_url}) {
      Require(value->find_first_of("\r\n") == std::string::npos, "a refusal value is one line");
    }
  }
  const auto result = reelpost::account::ParseClientLoginReply(reply);
  // Turning a reply down is a valid outcome; the promises below apply to accepted ones.
  if (!result) return 0;

  Require(reply.find("Auth=") != std::string_view::npos, "accepted reply holds Auth=");
  Require(result->auth_token.find('\n') == std::string::npos, "token stops at the line feed");
  // The limit counts UTF-16 units with the terminator, so the token is widened before it is
  // measured and must stay strictly below: 2047 units fit a limit of 2048.
  Require(reelpost::platform::AnsiToWide(result->auth_token).size() < REELPOST_MAX_AUTH_TOKEN,
          "token fits REELPOST_MAX_AUTH_TOKEN");
  Require(result->user_name.size() < REELPOST_MAX_USER_NAME,
          "user name fits REELPOST_MAX_USER_NAME");
  Require(result->user_name.find(u"YouTubeUser=") == std::u16string::npos,
          "user name holds no marker");
  (void)reelpost::account::BuildUploadUrl(result->user_name);
  return 0;
}
