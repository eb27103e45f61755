// reelpost on a pseudo-terminal (Linux): the CAPTCHA question asked on the
// terminal, the progress bar redrawn to the terminal's width, and a lost
// connection told on a line of its own.
#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "cli_fixture.h"

namespace reelpost::testing {
namespace {

// The length of the control sequence (ESC [ ... final byte) at `at`, 0 when
// none starts there.
size_t ControlSequenceAt(std::string_view output, size_t at) {
  if (output.substr(at, 2) != "\x1b[") return 0;
  size_t end = at + 2;
  while (end < output.size() && (output[end] < 0x40 || output[end] > 0x7E)) ++end;
  return std::min(end + 1, output.size()) - at;
}

// The widest row `output` leaves on a terminal that does not wrap: \r and
// \n start a row again, UTF-8 continuation bytes and control sequences
// take no column.
size_t WidestRow(std::string_view output) {
  size_t column = 0;
  size_t widest = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (const size_t sequence = ControlSequenceAt(output, i); sequence > 0) {
      i += sequence - 1;
    } else if (c == '\r' || c == '\n') {
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      widest = std::max(widest, ++column);
    }
  }
  return widest;
}

// A terminal as far as a redrawn line needs one. Like most terminals it
// keeps each line whole and wraps it at the current width, so a resize
// rewraps what is on screen; \r returns to the start of the cursor's row,
// ESC[K clears the rest of that row, and writing past the last column goes
// on in the next row of the same line.
class Screen {
 public:
  explicit Screen(size_t columns) : columns_(columns) {}

  void Resize(size_t columns) {
    columns_ = columns;
    pending_wrap_ = false;
  }

  void Feed(std::string_view output) {
    for (size_t i = 0; i < output.size(); ++i) {
      if (const size_t sequence = ControlSequenceAt(output, i); sequence > 0) {
        if (output[i + sequence - 1] == 'K') ClearToRowEnd();
        i += sequence - 1;
      } else if (output[i] == '\r') {
        offset_ = RowStart();
        pending_wrap_ = false;
      } else if (output[i] == '\n') {
        lines_.emplace_back();
        offset_ = 0;
        pending_wrap_ = false;
      } else if ((static_cast<unsigned char>(output[i]) & 0xC0) != 0x80) {
        Put(output[i]);
      }
    }
  }

  // The last line that holds `text`, without trailing blanks.
  std::string LastLineWith(std::string_view text) const {
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
      if (line->find(text) == std::string::npos) continue;
      return line->substr(0, line->find_last_not_of(' ') + 1);
    }
    return {};
  }

 private:
  // After the last column the cursor stays in its row until the next
  // character, as terminals do.
  size_t Row() const { return offset_ / columns_ - (pending_wrap_ ? 1 : 0); }
  size_t RowStart() const { return Row() * columns_; }

  void Put(char c) {
    std::string& line = lines_.back();
    if (line.size() <= offset_) line.resize(offset_ + 1, ' ');
    line[offset_++] = c;
    pending_wrap_ = offset_ % columns_ == 0;
  }

  void ClearToRowEnd() {
    std::string& line = lines_.back();
    const size_t from = pending_wrap_ ? offset_ - 1 : offset_;
    const size_t row_end = (Row() + 1) * columns_;
    if (from >= line.size()) return;
    if (row_end >= line.size()) {
      line.resize(from);
    } else {
      std::fill(line.begin() + static_cast<ptrdiff_t>(from),
                line.begin() + static_cast<ptrdiff_t>(row_end), ' ');
    }
  }

  size_t columns_;
  std::vector<std::string> lines_{1};
  size_t offset_ = 0;  // of the cursor in the last line
  bool pending_wrap_ = false;
};

// The text of the last drawing of the bar that holds `text`: from the \r
// or \n before it to the next control character.
std::string LastDrawingWith(std::string_view output, std::string_view text) {
  const size_t at = output.rfind(text);
  if (at == std::string_view::npos) return {};
  const size_t start = output.find_last_of("\r\n", at) + 1;
  const size_t end = output.find_first_of("\r\n\x1b", at);
  const std::string_view drawing = output.substr(start, end - start);
  return std::string(drawing.substr(0, drawing.find_last_not_of(' ') + 1));
}

// Waits until `count` more drawings holding `text` came after `from`.
bool WaitForDrawings(ChildProcess& child, const std::string& text, size_t count, size_t from) {
  for (size_t seen = 0; seen < count; ++seen) {
    if (!child.WaitForOutput(text, 30s, Stream::kStderr, from)) return false;
    from = child.Stderr().find(text, from) + text.size();
  }
  return true;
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

// What happens before the upload's progress is told at a terminal, in
// order; a pipe, --json and --quiet get none of it.
TEST_F(CliEndToEnd, StepsBeforeTheUploadAreToldOnATerminalOnly) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  const std::vector<std::string> steps = {
      std::string("signing in as ") + kEmail + "...",
      "fetching categories...",
      "Uploading clip.mp4",
      "creating playlist Summer...",
  };
  struct Case {
    const char* option;  // besides the upload's own
    bool terminal;
    bool told;
  };
  for (const Case c : {Case{nullptr, true, true}, Case{"--json", true, false},
                       Case{"--quiet", true, false}, Case{nullptr, false, false}}) {
    SCOPED_TRACE(std::string(c.option ? c.option : "no option") +
                 (c.terminal ? " on a terminal" : " into a pipe"));
    std::vector<std::string> arguments = {"upload", "--email",    kEmail,   "--category",
                                          "Film",   "--playlist", "Summer", source.string()};
    if (c.option) arguments.insert(arguments.begin() + 1, c.option);
    ChildSetup setup;
    if (c.terminal) setup.terminal_columns = 80;
    const Outcome run = Run(arguments, kPassword, {}, setup);
    ASSERT_EQ(run.exit.code, 0) << run.err;
    size_t after = 0;
    for (const std::string& step : steps) {
      const size_t at = run.err.find(step);
      if (step.starts_with("Uploading")) {
        // Progress has its own rules; here it only marks the order.
        if (at != std::string::npos) after = at;
        continue;
      }
      if (!c.told) {
        EXPECT_EQ(at, std::string::npos) << step << "\n" << run.err;
        continue;
      }
      EXPECT_TRUE(at != std::string::npos && at >= after) << step << "\n" << run.err;
      after = at == std::string::npos ? after : at;
    }
  }
}

// Narrowed below the bar's width, the terminal rewraps the bar onto two
// rows; widened again, it joins them. After both, the bar's line holds one
// whole drawing and nothing of the earlier ones, whether the terminal
// clears with a control sequence or, being dumb, gets blanks.
TEST_F(CliEndToEnd, ResizesLeaveOneWholeBarOnItsLine) {
  const fs::path source = work_ / "big.mp4";
  WriteSampleFile(source, 64 * 1024 * 1024);
  for (const std::string term : {"xterm", "dumb"}) {
    SCOPED_TRACE("TERM=" + term);
    emulator_->SetFault("upload stall-after-kib=1024 stall-seconds=15");
    ChildProcess child(
        REELPOST_CLI_PATH, {"upload", "--email", kEmail, "--category", "Film", source.string()},
        EnvironmentWith(kPassword, {{"TERM", term}}), ChildSetup{.terminal_columns = 200});
    ASSERT_TRUE(child.WaitForOutput("stalled 0:03", 60s, Stream::kStderr)) << child.Stderr();
    // Held up long enough for both resizes, while the stall's clock redraws
    // the bar every second; the second drawing after a resize is one made
    // for the new width.
    std::vector<std::pair<size_t, uint16_t>> widths = {{0, 200}};
    for (const uint16_t columns : {uint16_t{40}, uint16_t{120}}) {
      widths.emplace_back(child.Stderr().size(), columns);
      child.ResizeTerminal(columns);
      ASSERT_TRUE(WaitForDrawings(child, "stalled", 2, widths.back().first)) << child.Stderr();
    }
    const Outcome run = Finish(child);
    ASSERT_EQ(run.exit.code, 0) << run.err;

    Screen screen(200);
    for (size_t i = 0; i < widths.size(); ++i) {
      screen.Resize(widths[i].second);
      const size_t end = i + 1 < widths.size() ? widths[i + 1].first : run.err.size();
      screen.Feed(std::string_view(run.err).substr(widths[i].first, end - widths[i].first));
    }
    const std::string last_drawing = LastDrawingWith(run.err, "100%");
    ASSERT_FALSE(last_drawing.empty()) << run.err;
    EXPECT_LT(last_drawing.size(), 120u) << last_drawing;
    EXPECT_EQ(screen.LastLineWith("100%"), last_drawing) << run.err;
    EXPECT_EQ(run.err.find('\x1b') == std::string::npos, term == "dumb") << run.err;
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
