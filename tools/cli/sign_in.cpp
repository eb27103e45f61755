/*
 * Signs an account in by e-mail address and password, with rounds of CAPTCHA question and answer
 * when the service wants them. SignIn drives the rounds: a SignInAttempts object reads the
 * password once and makes each library call, and the failure the library recorded for the latest
 * call decides whether to ask at the terminal or to stop. A failure that ends the rounds is thrown
 * as a CommandError worded for its cause; for a CAPTCHA still wanted, it tells the user how to
 * answer in a new run.
 */
#include "sign_in.h"

#include "account_exchange.h"
#include "cancellation.h"
#include "captcha.h"
#include "command_error.h"
#include "credentials.h"
#include "exit_table.h"
#include "library_failure.h"
#include "result_names.h"
#include "terminal.h"
#include "terminal_prompt.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// Answers to CAPTCHA pictures in one run, --captcha-answer included.
constexpr int kMostCaptchaAnswers = 3;

// Codes are compared exactly; one not listed here is passed on as the service sent it.
std::string RefusalWords(const std::string& service_error) {
  if (service_error == "BadAuthentication") return "wrong e-mail address or password";
  if (service_error == "NotVerified") return "the account's e-mail address is not verified";
  if (service_error == "AccountDisabled") return "the account is disabled";
  if (service_error.empty()) return "the service gave no reason";
  return service_error;
}

// A true result also proves that `failure` holds a value, which SignIn relies on when it
// dereferences it.
bool AsksForCaptcha(const std::optional<LibraryFailure>& failure) {
  return failure && failure->kind == REELPOST_FAILURE_SERVICE_REFUSED &&
         failure->service_error == kCaptchaRequired;
}

CommandError CaptchaError(const LibraryFailure& failure, const CaptchaChallenge& challenge,
                          bool answered) {
  FailureDetails details = DetailsOf(failure);
  details.captcha_url = challenge.picture_url;
  details.captcha_token = challenge.token;
  // Each wording ends in the subject of " is at ": "...; it is at" the picture's address, or "...;
  // a new one is at" it after a wrong answer.
  const std::string why = answered ? "the characters did not match the CAPTCHA picture; a new one"
                                   : "the service wants the characters of a CAPTCHA picture; it";
  return CommandError(ExitFor(Operation::kSignIn, failure.kind, failure.http_status),
                      why + " is at " + challenge.picture_url +
                          ": run again with --captcha-token " + challenge.token +
                          " --captcha-answer CHARACTERS",
                      std::move(details));
}

CommandError SignInError(const std::optional<LibraryFailure>& failure, const std::string& email,
                         const Endpoint& login) {
  if (!failure) {
    return CommandError(ExitCode::kInternal, "sign-in failed and the library gave no reason");
  }
  const FailureDetails details = DetailsOf(*failure);
  const ExitCode code = ExitFor(Operation::kSignIn, failure->kind, failure->http_status);
  // Asked before the switch, so where it has words they win over those chosen by the failure's
  // kind.
  if (const auto unavailable =
          UnavailableWords(Operation::kSignIn, failure->kind, failure->http_status)) {
    return CommandError(code, "sign-in failed: " + *unavailable, details);
  }
  switch (failure->kind) {
    case REELPOST_FAILURE_SERVICE_REFUSED:
      return CommandError(
          code, "sign-in refused for " + email + ": " + RefusalWords(failure->service_error),
          details);
    // The status is shown only when it is not negative: 200 adds " (HTTP 200)", -1 adds nothing.
    case REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD:
      return CommandError(
          code,
          "the sign-in reply was not understood" +
              (failure->http_status >= 0 ? " (HTTP " + std::to_string(failure->http_status) + ")"
                                         : std::string()),
          details);
    case REELPOST_FAILURE_BAD_ARGUMENT:
      return CommandError(
          code,
          "the e-mail address or the password cannot be sent: " + DescribeFailure(*failure, login),
          details);
    default:
      return OperationFailed(Operation::kSignIn, "sign-in failed", failure, login);
  }
}

// Holds what stays the same from one attempt to the next. The password is read in the constructor,
// so later CAPTCHA rounds do not ask for it again. The account and the report are kept by
// reference and must outlive the object.
class SignInAttempts {
 public:
  SignInAttempts(IYouTubeInfo& account, const SignInRequest& request, const Report& report)
      : account_(account),
        email_(ToWide(request.email)),
        password_(ReadPassword({request.password_file, request.email})),
        report_(report) {}

  // True when signed in; otherwise LastFailure says why.
  bool Try(const std::optional<CaptchaAnswer>& captcha) {
    const Endpoint login = LoginEndpoint();
    // A wide copy for this call alone, not const so that it can be wiped; password_ stays for the
    // next attempt.
    WideString password = ToWide(password_.text());
    const ExchangeClock clock;
    const int32_t signed_in = RunCancellable(account_, "sign-in", [&] {
      if (!captcha) return account_.Login(email_.c_str(), password.c_str());
      // The temporaries from ToWide live until the full expression ends, so their pointers hold
      // for the whole call.
      return ReelpostLoginWithCaptcha(&account_, email_.c_str(), password.c_str(),
                                      ToWide(captcha->token).c_str(),
                                      ToWide(captcha->answer).c_str());
    });
    // Wiped before the check below can throw. The length is in bytes, hence the factor.
    WipeMemory(password.data(), password.size() * sizeof(ReelpostChar));
    // Checked whatever the call returned: an interrupt ends the run even if the sign-in just
    // succeeded, and is not mistaken for a refusal.
    if (InterruptRequested()) throw CommandError(ExitCode::kCancelled, "cancelled");
    report_.Detail("sign-in: " + login.HostAndPort() + " " + Outcome(signed_in != 0) + " " +
                   clock.Elapsed());
    return signed_in != 0;
  }

 private:
  std::string Outcome(bool signed_in) {
    if (signed_in) {
      // Zeroed, so it reads as an empty name should nothing be written to it.
      ReelpostChar user[REELPOST_MAX_USER_NAME] = {};
      account_.GetUserName(user);
      return "ok (signed in as " + Printable(ToUtf8(user)) + ")";
    }
    const std::optional<LibraryFailure> failure = LastFailure(account_);
    if (!failure) return "failed";
    // With a status the line reads like "HTTP 403 BadAuthentication"; without one the library's
    // result is described instead.
    if (failure->http_status >= 0) {
      return "HTTP " + std::to_string(failure->http_status) +
             (failure->service_error.empty() ? "" : " " + failure->service_error);
    }
    return "failed: " + DescribeResult(failure->result);
  }

  IYouTubeInfo& account_;
  const WideString email_;
  const Secret password_;
  const Report& report_;
};

// The returned answer carries the token of the challenge just shown, since the characters belong
// to that picture. They are echoed because they are no secret.
CaptchaAnswer AskForCaptcha(const CaptchaChallenge& challenge, bool answered) {
  WriteText(StandardStream::kError,
            std::string(answered ? "The characters did not match the picture; the service sent "
                                   "a new one.\n"
                                 : "The service wants the characters of a CAPTCHA picture to let "
                                   "this sign-in through.\n") +
                "  picture: " + challenge.picture_url + "\n  token:   " + challenge.token + "\n");
  CaptchaAnswer answer{challenge.token, {}};
  AskOnTerminal("Characters in the picture: ", answer.answer, Echo::kOn);
  return answer;
}

}  // namespace

void SignIn(IYouTubeInfo& account, const SignInRequest& request, const Report& report) {
  const Endpoint login = LoginEndpoint();
  SignInAttempts attempts(account, request, report);
  if (attempts.Try(request.captcha)) return;
  std::optional<LibraryFailure> failure = LastFailure(account);
  // An answer given in the request counts towards the limit of 3, leaving 2 to ask for. Without
  // one, the first attempt carries no answer and up to 3 more follow, so 4 sign-in calls at most.
  int answers = request.captcha ? 1 : 0;
  // A wrong answer brings a new picture: asked again while answers are left.
  while (AsksForCaptcha(failure) && answers < kMostCaptchaAnswers &&
         IsTerminal(StandardStream::kInput)) {
    if (attempts.Try(AskForCaptcha(ChallengeOf(*failure, login), answers > 0))) return;
    // Read anew so that the next round uses the new refusal's picture and token, or the loop ends
    // if the cause is now a different one.
    failure = LastFailure(account);
    ++answers;
  }
  // Still a CAPTCHA refusal here means that the answers are used up or that standard input is no
  // terminal.
  if (AsksForCaptcha(failure)) {
    throw CaptchaError(*failure, ChallengeOf(*failure, login), answers > 0);
  }
  throw SignInError(failure, request.email, login);
}

}  // namespace reelpost::cli
