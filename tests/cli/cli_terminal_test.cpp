// reelpost on a pseudo-terminal (Linux): the CAPTCHA question asked on the
// terminal, the progress bar redrawn to the terminal's width, and a lost
// connection told on a line of its own.
#include <set>
#include <string_view>

#include "cli_fixture.h"

namespace reelpost::testing {
namespace {

// The widest row `output` leaves on a terminal that does not wrap: \r and
// \n start a row again, UTF-8 continuation bytes take no column.
size_t WidestRow(std::string_view output) {
  size_t column = 0;
  size_t widest = 0;
  for (const char c : output) {
    if (c == '\r' || c == '\n') {
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      widest = std::max(widest, ++column);
    }
  }
  return widest;
}

std::string LineAfter(const std::string& text, const std::string& marker) {
  const size_t start = text.find(marker);
  if (start == std::string::npos) return {};
  const size_t from = start + marker.size();
  return text.substr(from, text.find_first_of("\r\n", from) - from);
}

TEST_F(CliEndToEnd, CaptchaIsAskedOnTheTerminalAndAnsweredOnce) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  ChildProcess child(REELPOST_CLI_PATH,
                     {"upload", "--email", kCaptchaEmail, "--category", "Film", source.string()},
                     EnvironmentWith(kOtherPassword), ChildSetup{.terminal_columns = 80});
  ASSERT_TRUE(child.WaitForOutput("Characters in the picture: ", 60s, Stream::kStderr))
      << child.Stderr();
  const std::string shown = child.Stderr();
  EXPECT_TRUE(LineAfter(shown, "picture: ")
                  .starts_with("https://" + environment_["REELPOST_LOGIN_HOST"] +
                               "/accounts/Captcha?ctoken="))
      << shown;
  const std::optional<std::string> answer = emulator_->CaptchaAnswer(LineAfter(shown, "token:   "));
  ASSERT_TRUE(answer.has_value()) << shown;
  child.Type(*answer + "\n");

  const Outcome run = Finish(child);
  EXPECT_EQ(run.exit.code, 0) << run.err;
  EXPECT_FALSE(VideoIdFrom(run.out).empty()) << run.out;
  EXPECT_EQ(StoredVideoCount(), 1u);
}

// A wrong answer brings a new picture, asked for again; three answers in
// all, then the run ends naming the picture it was left with.
TEST_F(CliEndToEnd, CaptchaIsAskedAgainForEachNewPictureUpToThreeAnswers) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 16 * 1024);
  constexpr char kPrompt[] = "Characters in the picture: ";
  const struct {
    int wrong_answers;
    bool right_one_last;
    int exit_code;
  } cases[] = {{2, true, 0}, {3, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.wrong_answers) + " wrong answers");
    ChildProcess child(REELPOST_CLI_PATH,
                       {"upload", "--email", kCaptchaEmail, "--category", "Film", source.string()},
                       EnvironmentWith(kOtherPassword), ChildSetup{.terminal_columns = 80});
    std::vector<std::string> tokens;
    size_t seen = 0;
    for (int asked = 0; asked < c.wrong_answers + (c.right_one_last ? 1 : 0); ++asked) {
      ASSERT_TRUE(child.WaitForOutput(kPrompt, 60s, Stream::kStderr, seen)) << child.Stderr();
      const std::string shown = child.Stderr().substr(seen);
      seen = child.Stderr().find(kPrompt, seen) + 1;
      if (asked > 0) {
        EXPECT_NE(shown.find("did not match the picture; the service sent a new one"),
                  std::string::npos)
            << shown;
      }
      tokens.push_back(LineAfter(shown, "token:   "));
      const std::optional<std::string> answer = emulator_->CaptchaAnswer(tokens.back());
      ASSERT_TRUE(answer.has_value()) << shown;
      child.Type((asked < c.wrong_answers ? "not " + *answer : *answer) + "\n");
    }
    const Outcome run = Finish(child);
    EXPECT_EQ(run.exit.code, c.exit_code) << run.err;
    // Each picture is a new one, and no fourth question was asked.
    EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
    EXPECT_EQ(run.err.find(kPrompt, seen), std::string::npos) << run.err;
    if (c.exit_code != 0) {
      EXPECT_NE(run.err.find("reelpost: the characters did not match the CAPTCHA picture"),
                std::string::npos)
          << run.err;
    }
  }
  EXPECT_EQ(StoredVideoCount(), 1u);
}

TEST_F(CliEndToEnd, ProgressBarFitsTheTerminalAsItIsResized) {
  const fs::path source = work_ / "big.mp4";
  WriteSampleFile(source, 64 * 1024 * 1024);
  struct Case {
    uint16_t from;
    uint16_t to;
  };
  for (const Case c : {Case{200, 50}, Case{50, 200}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " columns");
    // Held up long enough to resize while the bar stands still: the
    // drawings after the resize all come from the new width.
    emulator_->SetFault("upload stall-after-kib=1024 stall-seconds=10");
    ChildProcess child(REELPOST_CLI_PATH,
                       {"upload", "--email", kEmail, "--category", "Film", source.string()},
                       EnvironmentWith(kPassword), ChildSetup{.terminal_columns = c.from});
    ASSERT_TRUE(child.WaitForOutput("stalled 0:03", 60s, Stream::kStderr)) << child.Stderr();
    const size_t resized_at = child.Stderr().size();
    child.ResizeTerminal(c.to);
    EXPECT_TRUE(child.WaitForOutput("stalled", 30s, Stream::kStderr, resized_at))
        << "no redrawing after the resize";

    const Outcome run = Finish(child);
    EXPECT_EQ(run.exit.code, 0) << run.err;
    EXPECT_FALSE(VideoIdFrom(run.out).empty()) << run.out;
    const std::string before = run.err.substr(0, resized_at);
    const std::string after = run.err.substr(resized_at);
    EXPECT_LT(WidestRow(before), c.from) << before;
    EXPECT_LT(WidestRow(after), c.to) << after;
    // Redrawn to the new width, not kept at the old one.
    if (c.to > c.from) {
      EXPECT_GT(WidestRow(after), c.from) << after;
    }
    EXPECT_NE(after.find("100%"), std::string::npos) << after;
  }
}

TEST_F(CliEndToEnd, ALossIsToldInPlaceOfTheBarAndTheBarGoesOnBelow) {
  const fs::path source = work_ / "big.mp4";
  WriteSampleFile(source, 8 * 1024 * 1024);
  emulator_->SetFault("upload reset-after-kib=2048");
  ChildProcess child(REELPOST_CLI_PATH,
                     {"upload", "--email", kEmail, "--category", "Film", source.string()},
                     EnvironmentWith(kPassword), ChildSetup{.terminal_columns = 80});
  const Outcome run = Finish(child);
  ASSERT_EQ(run.exit.code, 0) << run.err;
  const size_t notice = run.err.find("\rconnection lost at ");
  ASSERT_NE(notice, std::string::npos) << run.err;
  // The bar stood on that row: the notice overwrote it from its start, to
  // its end, and a bar was drawn again on the next row.
  const size_t end = run.err.find('\n', notice);
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(run.err.rfind("%", notice), std::string::npos) << "no bar before the notice";
  EXPECT_NE(run.err.find("%", end), std::string::npos) << "no bar after the notice";
  EXPECT_NE(run.err.find("100%", end), std::string::npos) << run.err;
  EXPECT_LT(WidestRow(run.err), 80u) << run.err;
  EXPECT_FALSE(VideoIdFrom(run.out).empty()) << run.out;
  EXPECT_EQ(StoredVideoCount(), 1u);
}

}  // namespace
}  // namespace reelpost::testing
