// The emulator's sign-in: its reader of the form body, the reply it makes,
// and the library's reading of that reply. The input is read twice: as a
// form body as it is, and as the fields (split at NULs) of a form the
// library encodes. Promises: every field the library writes reads back
// byte for byte; only the right password of a known account signs in, and
// the library then reads that account's user and a token the emulator
// knows; every other answer reads as a refusal, never as a sign-in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/client_login.h"
#include "account/curl_encode.h"
#include "emulator/accounts.h"
#include "emulator/captcha_challenges.h"
#include "emulator/login_service.h"
#include "emulator/text.h"
#include "fuzz_check.h"
#include "platform/text.h"

namespace {

namespace emulator = reelpost::emulator;
namespace account = reelpost::account;
using reelpost::fuzz::Require;

constexpr std::string_view kLoginHost = "accounts.reelpost.test";

std::vector<std::string> SplitAtNul(std::string_view input, std::size_t count) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    fields.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  fields.emplace_back(input);
  fields.resize(count);
  return fields;
}

void CheckReply(const emulator::LoginReply& reply, const emulator::Accounts& accounts,
                std::string_view body) {
  const auto signed_in = account::ParseClientLoginReply(reply.body);
  if (reply.status != 200) {
    Require(reply.status == 400 || reply.status == 403, "a refusal is 400 or 403");
    Require(!signed_in, "a refusal never reads as a sign-in");
    const auto refusal = account::ParseClientLoginRefusal(reply.body);
    Require(refusal && !refusal->error.empty(), "a refusal names its error");
    return;
  }
  const auto form = emulator::ParseForm(body);
  Require(form.has_value(), "only a form that decodes signs in");
  const auto email = form->find("Email");
  const auto password = form->find("Passwd");
  Require(email != form->end() && password != form->end() && !password->second.empty(),
          "a sign-in names an account and a password");
  const auto known = accounts.FindByEmail(email->second);
  Require(known && known->password == password->second, "only the right password signs in");
  Require(signed_in.has_value(), "the library reads the sign-in");
  Require(reelpost::platform::Utf16ToUtf8(signed_in->user_name) == known->user_name,
          "the library reads the account's user");
  Require(accounts.UserForToken(signed_in->auth_token) == known->user_name,
          "the library reads a token the emulator issued for the user");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  emulator::Accounts accounts;
  emulator::CaptchaChallenges challenges(4);
  accounts.Add({"captcha@reelpost.test", "captcha-password", "pictures",
                emulator::Refusal::kCaptchaRequired});

  const emulator::LoginReply as_is =
      emulator::AnswerClientLogin(accounts, challenges, input, kLoginHost);
  CheckReply(as_is, accounts, input);

  const auto fields = SplitAtNul(input, 5);
  const std::string& email = fields[0];
  const std::string& password = fields[1];
  const account::EncodedCaptchaAnswer captcha{account::CURLEncode::Encode(fields[3]),
                                              account::CURLEncode::Encode(fields[4])};
  const std::string body = account::BuildClientLoginBody(
      account::CURLEncode::Encode(email), account::CURLEncode::Encode(password),
      account::CURLEncode::Encode(fields[2]), &captcha);
  const auto form = emulator::ParseForm(body);
  Require(form.has_value(), "the library's form decodes");
  Require(form->at("Email") == email && form->at("Passwd") == password &&
              form->at("service") == "youtube" && form->at("source") == fields[2] &&
              form->at("logintoken") == fields[3] && form->at("logincaptcha") == fields[4],
          "every field reads back as the library wrote it");

  // The same form for an account of these very credentials signs in.
  if (!email.empty()) accounts.Add({email, password, "fuzzer", emulator::Refusal::kNone});
  const emulator::LoginReply encoded =
      emulator::AnswerClientLogin(accounts, challenges, body, kLoginHost);
  CheckReply(encoded, accounts, body);
  if (!email.empty() && !password.empty()) {
    Require(encoded.status == 200, "the account's own credentials sign in");
  }
  return 0;
}
