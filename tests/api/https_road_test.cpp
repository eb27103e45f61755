// The whole road with REELPOST_USE_HTTPS=1, through the shared library
// against the emulator: sign-in, categories, a playlist, the upload and the
// member all go over TLS, and the emulator's plain listeners hear nothing.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "reelpost/reelpost.h"
#include "road_helpers.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"
#include "support/sha256.h"

namespace {

using reelpost::emulator::Emulator;
using reelpost::testing::AccountDeleter;
using reelpost::testing::JobDeleter;
using reelpost::testing::Narrow;
using reelpost::testing::RecordingSink;
using reelpost::testing::ScopedEnv;
using reelpost::testing::TempDir;
using reelpost::testing::Wide;

// The emulator's request log: "<listener> <method> <path> <status>".
class RequestLog {
 public:
  // The log callback lands here while the test body may be reading through OfListener, so both
  // take the same lock.
  void Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  // The space added to the name makes the match exact: "api" finds "api GET ..." but not "api-tls
  // GET ...". The empty checks at the end of the test depend on that. Lines come back as copies,
  // so the caller holds nothing that the mutex guards.
  std::vector<std::string> OfListener(const std::string& listener) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.starts_with(listener + " ")) found.push_back(line);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(HttpsRoadTest, EveryExchangeGoesOverTls) {
  TempDir folder;
  // Shared with the callback, which holds its own copy of the pointer, so the log lives as long as
  // whichever of the two goes last.
  auto log = std::make_shared<RequestLog>();
  Emulator emulator({.data_dir = folder.path() + "/emulator",
                     .log = [log](const std::string& line) { log->Add(line); }});
  emulator.Start();
  // Held through pointers so that growth of the vector moves no ScopedEnv. They stay until the
  // test ends, and all are in place before the first library object is created.
  std::vector<std::unique_ptr<ScopedEnv>> settings;
  for (const auto& [name, value] : emulator.Environment()) {
    settings.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  ScopedEnv use_https("REELPOST_USE_HTTPS", "1");
  const std::string video(700000, 'r');
  const std::u16string path = Wide(folder.WriteFile("road.mp4", video));

  std::unique_ptr<IYouTubeInfo, AccountDeleter> account(CreateYouTubeInfo());
  ASSERT_EQ(account->Login(u"demo@reelpost.test", u"demo-password"), 1);
  ASSERT_EQ(account->FetchCategories(), 1);
  EXPECT_GT(account->GetCategoryCount(), 0);
  const ReelpostChar* playlist_id = nullptr;
  ASSERT_EQ(account->CreatePlaylist(u"Road trips", u"", &playlist_id), 1);
  // Copied at once, so the id used for the member later does not hang on the pointer the call
  // handed out.
  const std::u16string playlist(playlist_id);
  ASSERT_EQ(account->SetVideoInfo(u"Road", u"", u"road", u"Film", u"public"), 1);

  RecordingSink sink;
  // Declared after the sink and the account, so it is released before them and the pointers it was
  // given stay valid for its whole life.
  std::unique_ptr<IGDataUploadThread, JobDeleter> job(
      CreateGDataUploadThread(&sink, account.get(), path.c_str()));
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(job->Start());
  ASSERT_EQ(job->Wait(), 0u);
  EXPECT_EQ(job->GetHttpStatus(), 201);
  // Zeroed first, so it reads as an empty text if nothing is written to it.
  std::array<ReelpostChar, REELPOST_MAX_WATCH_URL> watch_url{};
  job->GetWatchUrl(watch_url.data());
  const std::u16string watch(watch_url.data());
  // A page for a browser, not an exchange of the library: it keeps its scheme
  // (and opens on the emulator's API listener).
  const std::string page = emulator.WatchPageAddress();
  const std::u16string watch_prefix(page.begin(), page.end());
  ASSERT_TRUE(watch.starts_with(watch_prefix)) << Narrow(watch);
  // What follows the prefix is the id. The assertion before it also keeps substr from throwing on
  // an address shorter than the prefix.
  const std::u16string video_id = watch.substr(watch_prefix.size());
  ASSERT_EQ(account->AddVideoToPlaylist(video_id.c_str(), playlist.c_str()), 1);

  const std::string state = emulator.StateJson();
  // The digest is taken from the bytes still in memory, so a match shows that the content arrived
  // whole, not just that an upload was recorded.
  EXPECT_NE(state.find("\"sha256\": \"" + reelpost::testing::Sha256Hex(video) + "\""),
            std::string::npos);
  EXPECT_NE(state.find("\"members\": [\"" + Narrow(video_id) + "\"]"), std::string::npos) << state;
  emulator.Stop();

  EXPECT_EQ(log->OfListener("login").size(), 1u);
  EXPECT_EQ(log->OfListener("api-tls").size(), 3u);  // categories, creation, member
  EXPECT_EQ(log->OfListener("upload-tls").size(), 1u);
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // vector; a failure shows the first plain request.
  EXPECT_TRUE(log->OfListener("api").empty()) << log->OfListener("api").front();
  EXPECT_TRUE(log->OfListener("upload").empty()) << log->OfListener("upload").front();
}

}  // namespace
