// InputFile on what only Linux has: FIFOs and permission bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/text.h"
#include "scratch_dir.h"

namespace reelpost::platform {
namespace {

class InputFilePosixTest : public ::testing::Test {
 protected:
  InputFile Open(const std::string& path, Status& status) {
    return InputFile::Open(Utf8ToUtf16(path), status);
  }

  testing::ScratchDir dir_;
};

TEST_F(InputFilePosixTest, RefusesAFifoWithoutBlocking) {
  ASSERT_EQ(::mkfifo(dir_.PathOf("pipe").c_str(), 0600), 0);
  Status status;
  InputFile opened = Open(dir_.PathOf("pipe"), status);
  EXPECT_EQ(status.win32_error(), kErrorAccessDenied) << Win32ErrorName(status.win32_error());
  EXPECT_FALSE(opened.is_open());
}

TEST_F(InputFilePosixTest, ReportsAccessDeniedForAnUnreadableFile) {
  const std::string path = dir_.Write("locked.bin", "x");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  // Root reads every file, so a child that gives root up sees what a user
  // would; the exit code carries the error number.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(99);
        Status status;
        InputFile file = Open(path, status);
        std::_Exit(static_cast<int>(status.win32_error()));
      },
      ::testing::ExitedWithCode(static_cast<int>(kErrorAccessDenied)), "");
}

// Nanoseconds as the file system keeps them, and times before 1970.
TEST_F(InputFilePosixTest, ModificationTimeKeepsNanosecondsAndEarlyDates) {
  const std::string path = dir_.Write("clip.mp4", "abc");
  Status status;
  InputFile file = Open(path, status);
  ASSERT_TRUE(status.ok());
  const FileTime cases[] = {{1'000'000'000, 123'456'789}, {-1, 5}};
  for (const FileTime& expected : cases) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {expected.seconds, expected.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const std::optional<FileTime> read = file.ModificationTime();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->seconds, expected.seconds);
    EXPECT_EQ(read->nanoseconds, expected.nanoseconds);
  }
}

}  // namespace
}  // namespace reelpost::platform
