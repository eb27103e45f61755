// The road of one upload as a host drives it, through the shared library
// only: sign-in over TLS, the video's description, a job, its worker, the
// HTTP status and the watch-page address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"
#include "support/service_hosts.h"

// The host's own copy of the job interface: five slots, no destructor slot.
// Declared with external linkage, as a host's header would be, so the
// compiler cannot assume it has no implementation anywhere.
namespace upload_host {
class HostJobTable {
 public:
  // A call through this class picks its function by position in the table, so the order of these
  // declarations is the contract. Swapping two of them would call the wrong operation without a
  // compile error.
  virtual void GetWatchUrl(ReelpostChar*) = 0;
  virtual int32_t Run() = 0;
  virtual uint32_t Wait() = 0;
  virtual bool Start() = 0;
  virtual int32_t GetHttpStatus() = 0;

 protected:
  // Protected, so a host cannot delete a job through the interface, and not virtual, because a
  // virtual destructor would add table entries of its own.
  ~HostJobTable() = default;
};

}  // namespace upload_host

namespace {

using upload_host::HostJobTable;

using reelpost::testing::FromHost;
using reelpost::testing::HostText;
using reelpost::testing::LoopbackServer;
using reelpost::testing::RecordingSink;
using reelpost::testing::SinkCall;

// One pointer in size means no data members, so a host's class needs to match only the table.
static_assert(sizeof(IGDataUploadThread) == sizeof(void*), "the interface holds only its table");

// Holds everything read from the job, so the test can release the job first and check the results
// afterwards.
struct HostRun {
  bool started = false;
  bool started_again = false;
  uint32_t wait = 0;
  int32_t http_status = 0;
  std::u16string watch_url;
};

// The table is the host's own declaration, not the library's class: the
// dynamic type check of the undefined-behaviour sanitizer cannot know that
// the two agree slot for slot, which is what calling through it proves.
__attribute__((no_sanitize("vptr"))) HostRun RunThroughHostTable(HostJobTable& table) {
  HostRun run;
  run.started = table.Start();
  // Called without waiting for the first start, since a job runs once: the second call must return
  // false and leave the run alone.
  run.started_again = table.Start();
  // Blocks until the worker is done. Status and address are read only after it, because the run
  // produces them.
  run.wait = table.Wait();
  run.http_status = table.GetHttpStatus();
  // Zero-filled, so it reads as empty text if the job writes nothing.
  std::array<ReelpostChar, REELPOST_MAX_WATCH_URL> url{};
  table.GetWatchUrl(url.data());
  run.watch_url = FromHost(url.data());
  return run;
}

// One unit for each byte, exact for the ASCII path used here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The parameter picks the create function: true for CreateGDataUploadThread2, false for
// CreateGDataUploadThread. Both runs must meet the same expectations.
class UploadRoadTest : public ::testing::TestWithParam<bool> {
 protected:
  // Scripts both servers before the test body sends anything. The values come back in the checks:
  // Auth in the Authorization header, YouTubeUser in the feed's path, and the last part of the
  // entry's id, RoAd-42_x, in the watch address.
  UploadRoadTest() {
    login_.SetReply(
        {.status = 200, .body = "SID=s\nLSID=l\nAuth=DQAAAHx-road\nYouTubeUser=roadie\n"});
    upload_.SetReply(
        {.status = 201,
         .headers = {{"Content-Type", "application/atom+xml; charset=UTF-8"}},
         .body = "<?xml version='1.0' encoding='UTF-8'?><entry xmlns='http://www.w3.org/2005/Atom' "
                 "xmlns:yt='http://gdata.youtube.com/schemas/2007'><id>tag:youtube.com,2008:"
                 "video:videos/RoAd-42_x</id><title>Road trip</title></entry>"});
  }

  // Must stay above the two references, which are bound to its members in declaration order.
  reelpost::testing::ServiceHosts hosts_;
  LoopbackServer& login_ = hosts_.login;
  LoopbackServer& upload_ = hosts_.upload;
  reelpost::testing::TempDir folder_;
};

TEST_P(UploadRoadTest, SignInDescribeUploadAndWatch) {
  const bool through_proxy = GetParam();
  const std::string video(300000, 'v');
  // The space in the file name is deliberate input: the Slug header must carry the name with it
  // and without the folder.
  const std::u16string path = Wide(folder_.WriteFile("road trip.mp4", video));

  IYouTubeInfo* account = CreateYouTubeInfo();
  ASSERT_NE(account, nullptr);
  ASSERT_EQ(account->Login(HostText(u"roadie@example.com"), HostText(u"pass word")), 1);
  ASSERT_EQ(
      account->SetVideoInfo(HostText(u"Road trip"), HostText(u"Miles & miles"),
                            HostText(u"road, trip"), HostText(u"Travel"), HostText(u"Private")),
      1);

  RecordingSink sink;
  IGDataUploadThread* job = through_proxy ? CreateGDataUploadThread2(&sink, account, HostText(path))
                                          : CreateGDataUploadThread(&sink, account, HostText(path));
  // Released before the job starts, so the job has to work from what it took from the account at
  // creation.
  ReleaseYouTubeInfo(account);
  ASSERT_NE(job, nullptr);
  // Creating a job must not touch the network; the connection belongs to the run.
  EXPECT_EQ(upload_.ConnectionCount(), 0u);

  const HostRun run = RunThroughHostTable(*reinterpret_cast<HostJobTable*>(job));
  // Comes before the assertions, so that a failing one cannot leave the job unreleased.
  ReleaseGDataUploadThread(job);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.started_again);
  EXPECT_EQ(run.wait, 0u);
  EXPECT_EQ(run.http_status, 201);
  EXPECT_EQ(run.watch_url, u"http://watch.reelpost.test/watch?v=RoAd-42_x");

  std::set<std::thread::id> threads;
  for (const auto& event : sink.Events()) threads.insert(event.thread);
  // One distinct id means that all callbacks came from a single thread, and the next check shows
  // it is not the caller's.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(sink.Calls().back(), SinkCall::kBackgroundUploadComplete);
  // The last report must reach the full 300000 bytes, not stop at the last partial step.
  EXPECT_EQ(sink.EventsOf(SinkCall::kFileProgress).back().progress.file_bytes_sent, video.size());

  ASSERT_TRUE(upload_.WaitForRequests(1, std::chrono::seconds(30)));
  const auto request = upload_.Requests().at(0);
  EXPECT_EQ(request.target, "/feeds/users/roadie/uploads?client=defae-xdxpwnelav-pncxjpuhkf");
  EXPECT_EQ(request.Header("Authorization"), "GoogleLogin auth=DQAAAHx-road");
  EXPECT_EQ(request.Header("Slug"), "road trip.mp4");
  EXPECT_FALSE(request.Header("GData-Version").has_value());
  EXPECT_FALSE(request.Header("Expect").has_value());
  EXPECT_TRUE(request.body_complete);
  // The match is exact down to tabs and line ends, and shows the ampersand of "Miles & miles"
  // escaped for XML.
  EXPECT_THAT(request.body,
              ::testing::HasSubstr("<media:title type=\"plain\">Road trip</media:title>\r\n"
                                   "\t\t<media:description type=\"plain\">Miles &amp; miles"
                                   "</media:description>"));
  // The privacy was given as "Private" with a capital, so its case must not matter.
  EXPECT_THAT(request.body, ::testing::HasSubstr("\t\t<yt:private/>\r\n"));
  // The file's bytes must stand in the body as one unbroken run.
  EXPECT_THAT(request.body, ::testing::HasSubstr(video));
}

INSTANTIATE_TEST_SUITE_P(BothCreateFunctions, UploadRoadTest, ::testing::Bool(),
                         [](const auto& test_case) {
                           // Gives the two runs readable names in place of 0 and 1.
                           return test_case.param ? std::string("ThroughProxy")
                                                  : std::string("Direct");
                         });

// Leaves out one argument at a time, so each null is shown to be enough for a refusal. Both create
// functions are used, and releasing a null job must do nothing.
TEST(UploadRoadEdgeTest, NullArgumentsGiveNoJob) {
  RecordingSink sink;
  IYouTubeInfo* account = CreateYouTubeInfo();
  EXPECT_EQ(CreateGDataUploadThread(nullptr, account, HostText(u"/x")), nullptr);
  EXPECT_EQ(CreateGDataUploadThread2(&sink, nullptr, HostText(u"/x")), nullptr);
  EXPECT_EQ(CreateGDataUploadThread(&sink, account, nullptr), nullptr);
  ReleaseGDataUploadThread(nullptr);
  ReleaseYouTubeInfo(account);
}

}  // namespace
