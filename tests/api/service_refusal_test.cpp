// A refusal of the video's description, through the shared library against
// the emulator: the host learns the service's error code and where in the
// entry the fault is, in either upload mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "reelpost/reelpost.h"
#include "road_helpers.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"

namespace {

using reelpost::emulator::Emulator;
using reelpost::testing::AccountDeleter;
using reelpost::testing::JobDeleter;
using reelpost::testing::Narrow;
using reelpost::testing::RecordingSink;
using reelpost::testing::ScopedEnv;
using reelpost::testing::TempDir;
using reelpost::testing::Wide;

// Two modes times two faulty descriptions give four runs against one emulator, each with its own
// account, sink and job so that no failure carries over from the run before.
TEST(ServiceRefusalTest, TheHostReadsTheCodeAndLocationOfARefusedDescription) {
  TempDir folder;
  Emulator emulator({.data_dir = folder.path() + "/emulator"});
  emulator.Start();
  std::vector<std::unique_ptr<ScopedEnv>> settings;
  for (const auto& [name, value] : emulator.Environment()) {
    settings.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  const std::u16string path = Wide(folder.WriteFile("pier.mp4", std::string(64 * 1024, 'p')));
  struct Case {
    const char16_t* title;
    const char16_t* category;
    const char* code;
    const char* location;
  };
  // Each case spoils one field and leaves the other good: an empty title must be reported as
  // "required" at the title, the category Shortmov as "deprecated" at the category.
  const Case cases[] = {
      {u"", u"Film", "required", "media:group/media:title/text()"},
      {u"Pier", u"Shortmov", "deprecated", "media:group/media:category/text()"},
  };
  for (const char* mode : {"single", "resumable"}) {
    // The mode comes from the environment here, not from ReelpostSetUploadMode, so it has to be
    // set before the jobs are created.
    ScopedEnv upload_mode("REELPOST_UPLOAD_MODE", mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.code);
      std::unique_ptr<IYouTubeInfo, AccountDeleter> account(CreateYouTubeInfo());
      ASSERT_EQ(account->Login(u"demo@reelpost.test", u"demo-password"), 1);
      // Returns 1 even for the faulty descriptions: the fault comes to light only when the job
      // runs.
      ASSERT_EQ(account->SetVideoInfo(c.title, u"", u"pier", c.category, u"public"), 1);
      RecordingSink sink;
      std::unique_ptr<IGDataUploadThread, JobDeleter> job(
          CreateGDataUploadThread(&sink, account.get(), path.c_str()));
      ASSERT_NE(job, nullptr);
      ASSERT_TRUE(job->Start());
      // The return value is left aside because the failure record is what is under test, but the
      // wait itself is needed: the record is read once the job has ended.
      job->Wait();
      ReelpostFailure failure{};
      // The caller fills in the size before the call, as with ReelpostResumableProgress.
      failure.size = sizeof failure;
      ASSERT_EQ(ReelpostGetUploadFailure(job.get(), &failure), 1);
      EXPECT_EQ(failure.kind, REELPOST_FAILURE_SERVICE_REFUSED) << failure.result;
      // A refusal is told by kind and httpStatus; result stays 0, so a host that looks at result
      // alone would miss it.
      EXPECT_EQ(failure.result, 0) << std::hex << failure.result;
      EXPECT_EQ(failure.httpStatus, 400);
      EXPECT_EQ(Narrow(failure.errorDomain), "yt:validation");
      EXPECT_EQ(Narrow(failure.errorCode), c.code);
      EXPECT_EQ(Narrow(failure.errorLocation), c.location);
    }
  }
  // Checked once after all four runs, so a title stored by any of them would fail it.
  EXPECT_EQ(emulator.StateJson().find("\"title\""), std::string::npos) << "nothing was stored";
}

}  // namespace
