// The CAPTCHA round trip as a host sees it, through the shared library
// against the emulator: a refused sign-in hands out the token and the
// picture's address, and the answer signs in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "reelpost/reelpost.h"
#include "support/loopback_server.h"

namespace {

using reelpost::emulator::Emulator;
using reelpost::testing::ScopedEnv;
using reelpost::testing::TempDir;

// Keeps the low byte of each unit, so the result is exact only for ASCII text. The loop has no
// length to go by: the text must end in a zero unit.
std::string Narrow(const ReelpostChar* text) {
  std::string narrow;
  for (; *text != 0; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

// Widens byte by byte without decoding UTF-8, so it too is exact only for ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Hands the object back to the library that made it instead of calling delete on it.
struct AccountDeleter {
  void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
};

TEST(CaptchaRoundTripTest, TheAnswerToTheIssuedChallengeSignsIn) {
  TempDir folder;
  // The second sign-in field set here, "robot", is the user name the test expects at the end;
  // CaptchaRequired makes the plain sign-in below fail.
  const std::string accounts =
      folder.WriteFile("accounts", "robot@reelpost.test secret robot CaptchaRequired\n");
  Emulator emulator({.data_dir = folder.path() + "/emulator", .accounts_file = accounts});
  emulator.Start();
  // Each setting lasts as long as its ScopedEnv, so the vector must outlive the account. Locals
  // die in reverse order, so the account declared below goes first.
  std::vector<std::unique_ptr<ScopedEnv>> settings;
  for (const auto& [name, value] : emulator.Environment()) {
    settings.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  std::unique_ptr<IYouTubeInfo, AccountDeleter> account(CreateYouTubeInfo());

  ASSERT_EQ(account->Login(u"robot@reelpost.test", u"secret"), 0);
  ReelpostFailure failure{};
  // Set before the first query; the same struct, with its size still in place, serves the later
  // ones.
  failure.size = sizeof failure;
  ASSERT_EQ(ReelpostGetLastFailure(account.get(), &failure), 1);
  EXPECT_EQ(failure.kind, REELPOST_FAILURE_SERVICE_REFUSED);
  EXPECT_EQ(failure.httpStatus, 403);
  EXPECT_EQ(Narrow(failure.serviceError), "CaptchaRequired");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Narrow(failure.captchaUrl).rfind("Captcha?ctoken=", 0), 0u);
  // Copied out, because the next query overwrites the struct and both tokens are compared below.
  const std::string token = Narrow(failure.captchaToken);
  const std::optional<std::string> answer = emulator.CaptchaAnswer(token);
  ASSERT_TRUE(answer.has_value());

  // A wrong answer is refused with a fresh challenge.
  EXPECT_EQ(ReelpostLoginWithCaptcha(account.get(), u"robot@reelpost.test", u"secret",
                                     Wide(token).c_str(), u"WRONG"),
            0);
  ASSERT_EQ(ReelpostGetLastFailure(account.get(), &failure), 1);
  const std::string fresh_token = Narrow(failure.captchaToken);
  EXPECT_NE(fresh_token, token);

  const std::optional<std::string> fresh_answer = emulator.CaptchaAnswer(fresh_token);
  ASSERT_TRUE(fresh_answer.has_value());
  EXPECT_EQ(ReelpostLoginWithCaptcha(account.get(), u"robot@reelpost.test", u"secret",
                                     Wide(fresh_token).c_str(), Wide(*fresh_answer).c_str()),
            1);
  // A successful sign-in leaves no failure to fetch, although two refusals came before it.
  EXPECT_EQ(ReelpostGetLastFailure(account.get(), &failure), 0);
  ReelpostChar user[REELPOST_MAX_USER_NAME];
  ASSERT_EQ(account->GetUserName(user), 1);
  EXPECT_EQ(Narrow(user), "robot");
}

}  // namespace
