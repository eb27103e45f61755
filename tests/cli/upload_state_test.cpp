// The state file of unfinished resumable uploads: what goes in comes back,
// an entry is found only for the very same file on the same upload host,
// and a file that reelpost would not have written is ignored with a
// warning, never trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state_folder.h"
#include "support/loopback_server.h"
#include "text_conversion.h"
#include "upload_sessions.h"

namespace reelpost::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kHost[] = "http://uploads.example:80";

StoredSession SessionFor(const std::string& path, uint64_t size = 1000, int64_t modified = 7,
                         const std::string& id = "abc") {
  return {{path, size, modified}, kHost, "http://uploads.example/resumable/session/" + id};
}

class UploadStateTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return PathFromUtf8(temp_.path()) / "state" / "reelpost"; }
  fs::path SessionsFile() const { return Folder() / kSessionsFileName; }

  UploadSessions Sessions() {
    return UploadSessions(Folder(), [this](const std::string& line) { warnings_.push_back(line); });
  }

  void WriteSessionsFile(const std::string& text) const {
    fs::create_directories(Folder());
    std::ofstream(SessionsFile(), std::ios::binary) << text;
  }

  std::string SessionsText() const {
    std::ifstream in(SessionsFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testing::TempDir temp_;
  std::vector<std::string> warnings_;
};

TEST_F(UploadStateTest, EntriesComeBackWholeWhateverTheirPathHolds) {
  const std::vector<StoredSession> sessions = {
      SessionFor("/videos/plain.mp4"),
      SessionFor("/videos/tab\there\nand a line end\r%41 100%.mp4", 1ull << 40, -5, "x?y=1&z"),
      SessionFor("C:\\Users\\Jörg\\Vidéos\\テスト 🎬.mp4", 1, INT64_MAX, "u"),
  };
  const std::string text = FormatStoredSessions(sessions);
  // One line per entry and the header: no byte of a path breaks a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  std::string why;
  const auto parsed = ParseStoredSessions(text, why);
  ASSERT_TRUE(parsed.has_value()) << why;
  ASSERT_EQ(parsed->size(), sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_EQ((*parsed)[i].file, sessions[i].file);
    EXPECT_EQ((*parsed)[i].upload_host, sessions[i].upload_host);
    EXPECT_EQ((*parsed)[i].session_url, sessions[i].session_url);
  }
}

TEST_F(UploadStateTest, AnEntryIsFoundOnlyForTheSameFileOnTheSameUploadHost) {
  const StoredSession stored = SessionFor("/videos/cut.mp4", 5000, 123456789);
  ASSERT_TRUE(Sessions().Keep(stored));
  struct Case {
    const char* name;
    FileIdentity file;
    std::string host;
    bool found;
  };
  const Case cases[] = {
      {"the same file", stored.file, kHost, true},
      {"another size", {stored.file.path, 5001, 123456789}, kHost, false},
      {"another time", {stored.file.path, 5000, 123456790}, kHost, false},
      {"another path", {"/videos/cut2.mp4", 5000, 123456789}, kHost, false},
      {"another scheme", stored.file, "https://uploads.example:443", false},
      {"another upload host", stored.file, "http://uploads.other:80", false},
  };
  UploadSessions sessions = Sessions();  // as a later run reads them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> url = sessions.Find(c.file, c.host);
    EXPECT_EQ(url, c.found ? std::optional(stored.session_url) : std::nullopt);
  }
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

TEST_F(UploadStateTest, KeepsOneEntryPerFileAndABoundedNumberInAll) {
  UploadSessions sessions = Sessions();
  // The same file again, changed: its new session replaces the old one.
  ASSERT_TRUE(sessions.Keep(SessionFor("/v/a.mp4", 10, 1, "first")));
  ASSERT_TRUE(sessions.Keep(SessionFor("/v/a.mp4", 20, 2, "second")));
  EXPECT_FALSE(sessions.Find({"/v/a.mp4", 10, 1}, kHost).has_value());
  EXPECT_EQ(sessions.Find({"/v/a.mp4", 20, 2}, kHost),
            "http://uploads.example/resumable/session/second");

  for (size_t i = 0; i < kMostStoredSessions; ++i) {
    ASSERT_TRUE(sessions.Keep(SessionFor("/v/" + std::to_string(i) + ".mp4")));
  }
  std::string why;
  const auto kept = ParseStoredSessions(SessionsText(), why);
  ASSERT_TRUE(kept.has_value()) << why;
  EXPECT_EQ(kept->size(), kMostStoredSessions);
  // The oldest went first.
  EXPECT_FALSE(sessions.Find({"/v/a.mp4", 20, 2}, kHost).has_value());
  EXPECT_TRUE(sessions.Find({"/v/0.mp4", 1000, 7}, kHost).has_value());

  for (size_t i = 0; i < kMostStoredSessions; ++i)
    sessions.Forget("/v/" + std::to_string(i) + ".mp4");
  EXPECT_FALSE(fs::exists(SessionsFile())) << "the last entry's removal leaves no file";
  EXPECT_TRUE(warnings_.empty()) << warnings_.front();
}

TEST_F(UploadStateTest, AFileReelpostWouldNotHaveWrittenIsIgnoredWithAWarning) {
  const std::string header = "reelpost upload sessions 1\n";
  const std::string good =
      "1000\t7\thttp://uploads.example:80\thttp://uploads.example/s\t/v/a.mp4\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"no header", good},
      {"a later format", "reelpost upload sessions 2\n" + good},
      {"binary garbage", std::string("\x7f"
                                     "ELF\x02\x01\x01\0\0",
                                     9)},
      {"a field missing", header + "1000\t7\thttp://uploads.example:80\t/v/a.mp4\n"},
      {"a size that is no number",
       header + "1k\t7\thttp://uploads.example:80\thttp://uploads.example/s\t/v/a.mp4\n"},
      {"the last line cut short", header + good.substr(0, good.size() - 1)},
      {"an address on another host",
       header + "1000\t7\thttp://uploads.example:80\thttp://evil.example/s\t/v/a.mp4\n"},
      {"an address with a user part",
       header + "1000\t7\thttp://uploads.example:80\thttp://me@uploads.example/s\t/v/a.mp4\n"},
      {"an address with a blank",
       header + "1000\t7\thttp://uploads.example:80\thttp://uploads.example/s x\t/v/a.mp4\n"},
      {"an escape reelpost never writes",
       header + "1000\t7\thttp://uploads.example:80\thttp://uploads.example/s\t/v/%41.mp4\n"},
      {"one file twice", header + good + good},
      {"longer than reelpost writes", header + std::string(kLongestSessionsFile, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warnings_.clear();
    WriteSessionsFile(c.text);
    // Private, as reelpost makes it: only its text is at fault.
    fs::permissions(SessionsFile(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    UploadSessions sessions = Sessions();
    EXPECT_FALSE(sessions.Find({"/v/a.mp4", 1000, 7}, kHost).has_value());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("warning: ignored the upload state"), std::string::npos)
        << warnings_[0];
    // The next entry puts a sound file in its place.
    ASSERT_TRUE(sessions.Keep(SessionFor("/v/b.mp4")));
    EXPECT_TRUE(Sessions().Find({"/v/b.mp4", 1000, 7}, kHost).has_value());
    EXPECT_EQ(warnings_.size(), 1u) << "a warning once per run, not once per look";
  }
}

TEST_F(UploadStateTest, AnAddressThatWouldNotReadBackIsNotStored) {
  UploadSessions sessions = Sessions();
  ASSERT_TRUE(sessions.Keep(SessionFor("/v/a.mp4")));
  StoredSession odd = SessionFor("/v/b.mp4");
  odd.session_url = "http://uploads.example/with space";
  EXPECT_FALSE(sessions.Keep(odd));
  ASSERT_EQ(warnings_.size(), 1u);
  // What was there stays readable.
  EXPECT_TRUE(Sessions().Find({"/v/a.mp4", 1000, 7}, kHost).has_value());
}

TEST_F(UploadStateTest, TheLockKeepsASecondHolderOut) {
  const StateFolder folder = StateFolder::Open(Folder());
  {
    const StateFolder::Lock held = LockSoon(folder);
    EXPECT_FALSE(folder.TryLock().has_value());
  }
  EXPECT_TRUE(folder.TryLock().has_value());
}

TEST_F(UploadStateTest, IdentifiesAFileByItsAbsolutePathSizeAndTime) {
  const std::string file = temp_.WriteFile("clip.mp4", "0123456789");
  const std::optional<FileIdentity> identity = IdentifyFile(file);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->size, 10u);
  EXPECT_TRUE(PathFromUtf8(identity->path).is_absolute());
  // The same file named through another path is the same file.
  const fs::path roundabout = PathFromUtf8(temp_.path()) / "." / "clip.mp4";
  EXPECT_EQ(IdentifyFile(Utf8Of(roundabout)), identity);
  // Rewritten in place at the same size: another time, so another file.
  fs::last_write_time(PathFromUtf8(file),
                      fs::last_write_time(PathFromUtf8(file)) + std::chrono::seconds(5));
  const std::optional<FileIdentity> touched = IdentifyFile(file);
  ASSERT_TRUE(touched.has_value());
  EXPECT_NE(touched->modified, identity->modified);
  EXPECT_FALSE(IdentifyFile(temp_.path() + "/missing.mp4").has_value());
}

}  // namespace
}  // namespace reelpost::cli
