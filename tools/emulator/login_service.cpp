/*
 * Answers sign-in forms and serves the pictures that some accounts must solve first.
 * AnswerClientLogin works without HTTP objects: it turns a form body into a status and reply
 * lines, and the POST route only checks the content type and copies the result. The two routes
 * meet in CaptchaChallenges, where a refused sign-in issues a challenge, the picture route looks
 * up its answer by image id, and a later sign-in redeems it.
 */
#include "emulator/login_service.h"

#include <httplib.h>

#include "emulator/captcha_image.h"
#include "emulator/random_ids.h"
#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

LoginReply Refuse(std::string_view error, std::string extra_lines = {}) {
  return LoginReply{403, "Error=" + std::string(error) + "\n" + extra_lines};
}

std::string CaptchaLines(const CaptchaChallenge& challenge, std::string_view login_host) {
  return "Url=https://" + std::string(login_host) +
         "/accounts/ServiceLogin\nCaptchaToken=" + challenge.token +
         "\nCaptchaUrl=Captcha?ctoken=" + challenge.image_id + "\n";
}

// Every picture of one challenge looks the same, whoever asks.
uint32_t NoiseSeed(std::string_view image_id) {
  // This is the 32-bit FNV-1a hash. The cast keeps bytes above 0x7f from being sign-extended where
  // char is signed, which would give another seed for the same id.
  uint32_t hash = 2166136261u;
  for (char c : image_id) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace

LoginReply AnswerClientLogin(Accounts& accounts, CaptchaChallenges& challenges,
                             std::string_view form_body, std::string_view login_host) {
  const auto form = ParseForm(form_body);
  if (!form) return LoginReply{400, "Error=BadRequest\nInfo=the form body does not decode\n"};
  const auto field = [&](const char* name) -> std::string {
    const auto found = form->find(name);
    return found == form->end() ? std::string() : found->second;
  };
  if (field("service") != "youtube") {
    return LoginReply{400, "Error=BadRequest\nInfo=service must be youtube\n"};
  }
  const auto account = accounts.FindByEmail(field("Email"));
  // An unknown address and a wrong password get the same reply. An empty password is refused even
  // if the account's own is empty.
  if (!account || account->password != field("Passwd") || field("Passwd").empty()) {
    return Refuse("BadAuthentication");
  }
  // Reached only with the right password, so the reason for a refusal, or a new challenge, goes
  // only to a caller who knows it.
  switch (account->refusal) {
    case Refusal::kNone:
      break;
    case Refusal::kCaptchaRequired:
      // When Redeem returns false, the reply carries a newly issued challenge instead of repeating
      // the one that was tried.
      if (!challenges.Redeem(field("logintoken"), account->email, field("logincaptcha"))) {
        return Refuse(RefusalName(account->refusal),
                      CaptchaLines(challenges.Issue(account->email), login_host));
      }
      break;
    default:
      return Refuse(RefusalName(account->refusal));
  }
  const std::string token = accounts.IssueToken(account->user_name);
  return LoginReply{200, "SID=" + RandomToken(96) + "\nLSID=" + RandomToken(96) +
                             "\nAuth=" + token + "\nYouTubeUser=" + account->user_name + "\n"};
}

void RegisterLoginRoutes(httplib::Server& server, Accounts& accounts, CaptchaChallenges& challenges,
                         std::string login_host) {
  // The accounts and challenges are captured by reference and must outlive the server's use of the
  // routes; login_host is copied because the parameter ends with this call.
  server.Post(kClientLoginPath, [&accounts, &challenges, login_host](
                                    const httplib::Request& request, httplib::Response& response) {
    const std::string content_type = ToLowerAscii(request.get_header_value("Content-Type"));
    // The prefix test on the lower-cased value lets parameters such as "; charset=UTF-8" follow
    // the type.
    LoginReply reply = content_type.starts_with("application/x-www-form-urlencoded")
                           ? AnswerClientLogin(accounts, challenges, request.body, login_host)
                           : LoginReply{400,
                                        "Error=BadRequest\nInfo=Content-Type must be "
                                        "application/x-www-form-urlencoded\n"};
    response.status = reply.status;
    response.set_content(reply.body, "text/plain");
  });
  server.Get(kCaptchaImagePath, [&challenges](const httplib::Request& request,
                                              httplib::Response& response) {
    const std::string image_id = request.get_param_value("ctoken");
    const auto answer = challenges.AnswerForImage(image_id);
    if (!answer) {
      response.status = 404;
      response.set_content("404: no such CAPTCHA picture\n", "text/plain; charset=utf-8");
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(CaptchaPng(*answer, NoiseSeed(image_id)), "image/png");
  });
}

}  // namespace reelpost::emulator
