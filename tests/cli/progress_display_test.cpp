// The progress display into a pipe, on a clock the test moves: how often
// it speaks while a file stalls or crawls.
#include "progress_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "text_conversion.h"

namespace reelpost::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kFileBytes = 10 * kMiB;

// A display writing plain lines, each noted with the second it came at.
class PlainLines {
 public:
  explicit PlainLines(std::chrono::seconds repeat)
      : display_(StandardStream::kError, ProgressStyle::kPlainLines, nullptr, repeat,
                 {[this] { return now_; }, [this](std::string_view text) { Note(text); }}) {
    display_.OnFileStart(ToWide("clip.mp4").c_str());
  }

  void Sent(uint32_t bytes) {
    display_.OnFileProgress(ToWide("clip.mp4").c_str(), bytes, kFileBytes, 0, bytes, kFileBytes, 0,
                            0);
  }
  // Moves the clock on in the timer's steps, ticking at each.
  void Wait(std::chrono::milliseconds span) {
    for (auto waited = 0ms; waited < span; waited += 250ms) {
      now_ += 250ms;
      display_.Tick();
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void Note(std::string_view text) {
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(now_ - kStart).count();
    lines_.push_back(std::to_string(second) + "s " + std::string(text.substr(0, text.find('\n'))));
  }

  static constexpr Clock::time_point kStart = Clock::time_point{} + 1000s;
  Clock::time_point now_ = kStart;
  std::vector<std::string> lines_;
  ProgressDisplay display_;  // last: it uses the clock and the lines
};

TEST(PlainProgressTest, AStallIsToldAgainEveryRepeatIntervalUntilBytesMove) {
  PlainLines pipe(15s);
  pipe.Sent(kMiB);
  pipe.Wait(50s);
  pipe.Sent(kMiB + kMiB / 2);
  pipe.Wait(5s);
  const std::vector<std::string> expected = {
      "0s Uploading clip.mp4 (10.0 MiB)",
      "0s Sent 10% (1.0 MiB of 10.0 MiB)",
      "3s No progress for 0:03 at 10% (1.0 MiB of 10.0 MiB)",
      "18s No progress for 0:18 at 10% (1.0 MiB of 10.0 MiB)",
      "33s No progress for 0:33 at 10% (1.0 MiB of 10.0 MiB)",
      "48s No progress for 0:48 at 10% (1.0 MiB of 10.0 MiB)",
      // Bytes moved at 50 s, within the same tenth; quiet again from there.
      "53s No progress for 0:03 at 15% (1.5 MiB of 10.0 MiB)",
  };
  EXPECT_EQ(pipe.lines(), expected);
}

TEST(PlainProgressTest, AFileTooSlowForItsTenthsStillGetsALineEveryRepeatInterval) {
  PlainLines pipe(10s);
  pipe.Sent(kMiB);
  uint32_t sent = kMiB;
  for (int step = 0; step < 12; ++step) {  // 64 KiB every 2 s: no new tenth
    pipe.Wait(2s);
    sent += 64 * 1024;
    pipe.Sent(sent);
  }
  const std::vector<std::string> expected = {
      "0s Uploading clip.mp4 (10.0 MiB)",
      "0s Sent 10% (1.0 MiB of 10.0 MiB)",
      "10s Sent 12% (1.2 MiB of 10.0 MiB, 160.0 KiB/s, about 0:56 left)",
      "20s Sent 15% (1.6 MiB of 10.0 MiB, 88.9 KiB/s, about 1:38 left)",
  };
  EXPECT_EQ(pipe.lines(), expected);
}

}  // namespace
}  // namespace reelpost::cli
