// The state folder on Linux: where it is, that only the user can read what
// it holds, and that a link planted in its place or in a file's place is
// never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state_folder.h"
#include "support/loopback_server.h"
#include "upload_sessions.h"

namespace reelpost::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kHost[] = "http://uploads.example:80";

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

StoredSession SessionFor(const std::string& path) {
  return {{path, 1000, 7}, kHost, "http://uploads.example/resumable/session/1"};
}

class StateFolderPosixTest : public ::testing::Test {
 protected:
  fs::path Root() const { return fs::path(temp_.path()); }

  UploadSessions SessionsIn(const fs::path& folder) {
    return UploadSessions(folder, [this](const std::string& line) { warnings_.push_back(line); });
  }

  testing::TempDir temp_;
  std::vector<std::string> warnings_;
};

TEST_F(StateFolderPosixTest, TheFolderIsTheStateHomesOrElseUnderHome) {
  struct Case {
    const char* name;
    std::optional<std::string> state_home;
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", "/srv/state", "/home/u", fs::path("/srv/state/reelpost")},
      {"a relative XDG_STATE_HOME is ignored", "state", "/home/u",
       fs::path("/home/u/.local/state/reelpost")},
      {"an empty XDG_STATE_HOME is ignored", "", "/home/u",
       fs::path("/home/u/.local/state/reelpost")},
      {"no XDG_STATE_HOME", std::nullopt, "/home/u", fs::path("/home/u/.local/state/reelpost")},
      {"no home at all", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ScopedEnv state_home("XDG_STATE_HOME", c.state_home);
    const testing::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(StateFolder::DefaultPath(), c.expected);
  }
}

TEST_F(StateFolderPosixTest, FolderAndFileAreTheUsersAloneWhateverTheUmask) {
  const mode_t saved = umask(0);  // would give the file to everyone
  const fs::path folder = Root() / "new" / "state" / "reelpost";
  const bool kept = SessionsIn(folder).Keep(SessionFor("/v/a.mp4"));
  umask(saved);
  ASSERT_TRUE(kept) << warnings_.front();
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(Root() / "new" / "state"), 0700u) << "a parent it made";
  EXPECT_EQ(ModeOf(folder / kSessionsFileName), 0600u);
  // Only the file itself and the lock: the temporary file was renamed.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".lock", kSessionsFileName}));
  EXPECT_EQ(ModeOf(folder / ".lock"), 0600u);
}

TEST_F(StateFolderPosixTest, AFolderOpenToOthersIsMadePrivateAndAFileOpenToOthersIgnored) {
  const fs::path folder = Root() / "reelpost";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0755);
  ASSERT_TRUE(SessionsIn(folder).Keep(SessionFor("/v/a.mp4")));
  EXPECT_EQ(ModeOf(folder), 0700u);

  // Someone widened the file: what it says may have leaked or been planted.
  chmod((folder / kSessionsFileName).c_str(), 0644);
  UploadSessions sessions = SessionsIn(folder);
  EXPECT_FALSE(sessions.Find({"/v/a.mp4", 1000, 7}, kHost).has_value());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("is open to other users"), std::string::npos) << warnings_[0];
  ASSERT_TRUE(sessions.Keep(SessionFor("/v/b.mp4")));
  EXPECT_EQ(ModeOf(folder / kSessionsFileName), 0600u);
}

TEST_F(StateFolderPosixTest, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  const fs::path folder = Root() / "reelpost";
  ASSERT_TRUE(SessionsIn(folder).Keep(SessionFor("/v/a.mp4")));
  // A file of the user's elsewhere, in the format, and a link to it planted
  // where the state file was.
  const fs::path elsewhere = Root() / "elsewhere";
  fs::copy_file(folder / kSessionsFileName, elsewhere);
  const std::string original = ReadAll(elsewhere);
  fs::remove(folder / kSessionsFileName);
  fs::create_symlink(elsewhere, folder / kSessionsFileName);

  UploadSessions sessions = SessionsIn(folder);
  EXPECT_FALSE(sessions.Find({"/v/a.mp4", 1000, 7}, kHost).has_value());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("is a symbolic link"), std::string::npos) << warnings_[0];

  ASSERT_TRUE(sessions.Keep(SessionFor("/v/b.mp4")));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / kSessionsFileName)));
  EXPECT_EQ(ReadAll(elsewhere), original) << "written through the link";
  sessions.Forget("/v/b.mp4");
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(StateFolderPosixTest, ALinkOrAFileInPlaceOfTheFolderIsRefused) {
  const fs::path target = Root() / "target";
  fs::create_directory(target);
  chmod(target.c_str(), 0700);
  const fs::path linked = Root() / "linked";
  fs::create_symlink(target, linked);
  const fs::path file = Root() / "file";
  std::ofstream(file) << "x";
  for (const fs::path& folder : {linked, file}) {
    SCOPED_TRACE(folder);
    warnings_.clear();
    EXPECT_FALSE(SessionsIn(folder).Keep(SessionFor("/v/a.mp4")));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("is not a folder"), std::string::npos) << warnings_[0];
  }
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(StateFolderPosixTest, APipeInPlaceOfTheFileCannotHoldTheRunUp) {
  const fs::path folder = Root() / "reelpost";
  ASSERT_TRUE(SessionsIn(folder).Keep(SessionFor("/v/a.mp4")));
  fs::remove(folder / kSessionsFileName);
  ASSERT_EQ(mkfifo((folder / kSessionsFileName).c_str(), 0600), 0);
  EXPECT_FALSE(SessionsIn(folder).Find({"/v/a.mp4", 1000, 7}, kHost).has_value());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("is not a regular file"), std::string::npos) << warnings_[0];
}

}  // namespace
}  // namespace reelpost::cli
