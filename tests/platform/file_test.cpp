/*
 * Checks how InputFile opens, reads, measures, times and closes a file, and then a few helpers for
 * paths and the tick counter. The fixture owns a scratch directory; a test writes a file there,
 * gets its path back as UTF-8 and opens it through a helper that converts to UTF-16. Results come
 * back through a Status or a count passed by reference, so several tests fill those with a wrong
 * value first to show that the call really set them. Failures are expected as Windows error
 * numbers.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "scratch_dir.h"

namespace reelpost::platform {
namespace {

// The i / 251 term shifts the otherwise 256-byte cycle, so a piece read from the wrong offset
// differs: byte 0 is 0, but byte 4096 is (28672 + 16) & 0xFF = 16.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class InputFileTest : public ::testing::Test {
 protected:
  InputFile Open(const std::string& path, Status& status) {
    return InputFile::Open(Utf8ToUtf16(path), status);
  }

  testing::ScratchDir dir_;
};

TEST_F(InputFileTest, ReadsTheWholeFileInFullPieces) {
  const std::string content = Pattern(10'000);
  Status status(kErrorInvalidData);
  InputFile file = Open(dir_.Write("video.bin", content), status);
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(file.Size(), content.size());

  std::array<std::byte, 4096> buffer;
  std::string read_back;
  std::vector<std::size_t> pieces;
  while (true) {
    // The 99 must be overwritten even at the end of the file, where 0 is recorded in pieces before
    // the loop ends.
    std::size_t got = 99;
    ASSERT_TRUE(file.Read(buffer, got).ok());
    pieces.push_back(got);
    if (got == 0) break;
    read_back.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  // Only the end of the file makes a piece short.
  EXPECT_EQ(pieces, (std::vector<std::size_t>{4096, 4096, 1808, 0}));
  EXPECT_EQ(read_back, content);
}

TEST_F(InputFileTest, OpensEmptyFilesAndNonAsciiNames) {
  Status status;
  InputFile empty = Open(dir_.Write("empty.bin", ""), status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(empty.Size(), 0u);
  std::array<std::byte, 16> buffer;
  std::size_t got = 1;
  ASSERT_TRUE(empty.Read(buffer, got).ok());
  EXPECT_EQ(got, 0u);

  // These bytes are U+00E9 and U+1F3AC in UTF-8; the second needs a surrogate pair in UTF-16, so
  // the conversion is tested beyond single units.
  dir_.Write("vid\xC3\xA9o \xF0\x9F\x8E\xAC.mp4", "abc");
  const std::u16string wide = Utf8ToUtf16(dir_.path()) + u"/vid\u00E9o \U0001F3AC.mp4";
  InputFile named = InputFile::Open(wide, status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(named.Size(), 3u);
}

// What cannot be opened on one system only (a FIFO, a device, a file
// without read permission) is tested with its backend.
TEST_F(InputFileTest, ReportsWindowsErrorsForPathsThatCannotBeOpened) {
  const std::string file = dir_.Write("file.txt", "x");
  const struct {
    std::string path;
    uint32_t error;
  } cases[] = {
      {dir_.PathOf("missing.mp4"), kErrorFileNotFound},
      {dir_.PathOf("missing-dir/video.mp4"), kErrorPathNotFound},
      {file + "/video.mp4", kErrorPathNotFound},
      {dir_.path(), kErrorAccessDenied},  // a directory, as Windows answers
      {"", kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    Status status;
    InputFile opened = Open(c.path, status);
    EXPECT_EQ(status.win32_error(), c.error)
        << c.path << ": " << Win32ErrorName(status.win32_error());
    EXPECT_FALSE(opened.is_open());
  }

  Status status;
  // The part before the NUL names a file that exists, so a path cut at the NUL would open it; the
  // whole name must be refused instead.
  InputFile opened = InputFile::Open(Utf8ToUtf16(file) + std::u16string(1, u'\0') + u"x", status);
  EXPECT_EQ(status.win32_error(), kErrorInvalidName);
  EXPECT_FALSE(opened.is_open());
}

TEST_F(InputFileTest, ClosedAndMovedFromFilesReadNothing) {
  Status status;
  InputFile file = Open(dir_.Write("a.bin", "abc"), status);
  ASSERT_TRUE(status.ok());
  InputFile moved = std::move(file);
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(moved.is_open());

  std::array<std::byte, 4> buffer;
  // A failed Read must reset the count to 0, so a caller that adds it up gains nothing.
  std::size_t got = 7;
  EXPECT_EQ(file.Read(buffer, got).win32_error(), kErrorInvalidHandle);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.Size(), 0u);

  moved.Close();
  EXPECT_FALSE(moved.is_open());
  EXPECT_EQ(moved.Read(buffer, got).win32_error(), kErrorInvalidHandle);
}

// The system clock and the file's time agree on the epoch; a rewrite at the
// same size shows in the time of the file that was open all along. The
// time is set ahead as well, so a file system keeping whole seconds (or
// two) cannot hide the rewrite.
TEST_F(InputFileTest, ModificationTimeIsOnTheSystemClockAndFollowsARewriteInPlace) {
  using namespace std::chrono_literals;
  const std::string content = Pattern(4096);
  const std::string path = dir_.Write("clip.mp4", content);
  Status status;
  InputFile file = Open(path, status);
  ASSERT_TRUE(status.ok());
  const std::optional<FileTime> before = file.ModificationTime();
  ASSERT_TRUE(before.has_value());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // An hour of tolerance ignores clock differences, yet a time counted from 1601 rather than 1970
  // would be off by over 11 billion seconds.
  EXPECT_NEAR(static_cast<double>(before->seconds), static_cast<double>(now.count()), 3600.0);
  EXPECT_LT(before->nanoseconds, 1'000'000'000u);

  {
    // Opening for both input and output does not truncate, so the same file changes under the open
    // handle. The block ends before the time is set, since closing the stream flushes it and could
    // move the time again.
    std::fstream rewrite(testing::Utf8Path(path), std::ios::in | std::ios::out | std::ios::binary);
    const std::string reversed(content.rbegin(), content.rend());
    ASSERT_TRUE(rewrite.write(reversed.data(), static_cast<std::streamsize>(reversed.size())));
  }
  const std::filesystem::path native = testing::Utf8Path(path);
  std::filesystem::last_write_time(native, std::filesystem::last_write_time(native) + 10s);
  const std::optional<FileTime> after = file.ModificationTime();
  ASSERT_TRUE(after.has_value());
  // Ten seconds were added; 9 leaves one for rounding.
  EXPECT_GE(after->seconds - before->seconds, 9) << "the set time did not show";
  EXPECT_GT(*after, *before);
  EXPECT_EQ(file.Size(), content.size());

  file.Close();
  EXPECT_FALSE(file.ModificationTime().has_value());
}

TEST_F(InputFileTest, PathExistsForFilesAndDirectories) {
  const std::string file = dir_.Write("here.txt", "");
  EXPECT_TRUE(PathExists(Utf8ToUtf16(file)));
  EXPECT_TRUE(PathExists(Utf8ToUtf16(dir_.path())));
  EXPECT_FALSE(PathExists(Utf8ToUtf16(dir_.PathOf("gone.txt"))));
  EXPECT_FALSE(PathExists(u""));
  EXPECT_FALSE(PathExists(Utf8ToUtf16(file) + std::u16string(1, u'\0')));
}

TEST(FileNameOf, IsTheTextAfterTheLastSlash) {
  EXPECT_EQ(FileNameOf(u"/home/user/My Video.mp4"), u"My Video.mp4");
  EXPECT_EQ(FileNameOf(u"clip.avi"), u"clip.avi");
  EXPECT_EQ(FileNameOf(u"/videos/"), u"");
  EXPECT_EQ(FileNameOf(u""), u"");
}

TEST(NativePath, IsTheUtf8Form) {
  EXPECT_EQ(NativePath(u"/tmp/caf\u00E9.mp4"), "/tmp/caf\xC3\xA9.mp4");
}

TEST(TickCount, AdvancesAtLeastByTheTimeSlept) {
  // With before at 4294967290 and after at 19, the difference is still 25. The bound of 24 leaves
  // one millisecond for rounding.
  const uint32_t before = TickCountMs();
  SleepMs(25);
  const uint32_t after = TickCountMs();
  // Unsigned subtraction stays right across the 32-bit wrap.
  EXPECT_GE(static_cast<uint32_t>(after - before), 24u);
}

}  // namespace
}  // namespace reelpost::platform
