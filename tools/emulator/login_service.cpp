#include "emulator/login_service.h"

#include <httplib.h>

#include "emulator/random_ids.h"
#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

LoginReply Refuse(std::string_view error, std::string extra_lines = {}) {
  return LoginReply{403, "Error=" + std::string(error) + "\n" + extra_lines};
}

std::string CaptchaLines(std::string_view login_host) {
  const std::string captcha_token = RandomToken(48);
  return "Url=https://" + std::string(login_host) +
         "/accounts/ServiceLogin\nCaptchaToken=" + captcha_token +
         "\nCaptchaUrl=Captcha?ctoken=" + RandomToken(24) + "\n";
}

}  // namespace

LoginReply AnswerClientLogin(Accounts& accounts, std::string_view form_body,
                             std::string_view login_host) {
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
  if (!account || account->password != field("Passwd") || field("Passwd").empty()) {
    return Refuse("BadAuthentication");
  }
  switch (account->refusal) {
    case Refusal::kNone:
      break;
    case Refusal::kCaptchaRequired:
      return Refuse(RefusalName(account->refusal), CaptchaLines(login_host));
    default:
      return Refuse(RefusalName(account->refusal));
  }
  const std::string token = accounts.IssueToken(account->user_name);
  return LoginReply{200, "SID=" + RandomToken(96) + "\nLSID=" + RandomToken(96) +
                             "\nAuth=" + token + "\nYouTubeUser=" + account->user_name + "\n"};
}

void RegisterLoginRoutes(httplib::Server& server, Accounts& accounts, std::string login_host) {
  server.Post(kClientLoginPath, [&accounts, login_host](const httplib::Request& request,
                                                        httplib::Response& response) {
    const std::string content_type = ToLowerAscii(request.get_header_value("Content-Type"));
    LoginReply reply = content_type.starts_with("application/x-www-form-urlencoded")
                           ? AnswerClientLogin(accounts, request.body, login_host)
                           : LoginReply{400,
                                        "Error=BadRequest\nInfo=Content-Type must be "
                                        "application/x-www-form-urlencoded\n"};
    response.status = reply.status;
    response.set_content(reply.body, "text/plain");
  });
}

}  // namespace reelpost::emulator
