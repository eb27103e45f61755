// Upload jobs end to end inside the process: a signed-in account, the create
// functions, the worker thread, the sink calls and the watch-page address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/youtube_info.h"
#include "jobs/gdata_upload_thread.h"
#include "platform/text.h"
#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"
#include "support/service_hosts.h"
#include "upload/upload_request_configuration.h"

namespace reelpost::jobs {
namespace {

using testing::FromHost;
using testing::HostText;
using testing::LoopbackServer;
using testing::RecordingSink;
using testing::SinkCall;

// The id holds the marker "videos/", and the text after it, Qx7_-9aZ, is what the watch address
// must end in.
constexpr char kEntry[] =
    "<?xml version='1.0' encoding='UTF-8'?><entry xmlns='http://www.w3.org/2005/Atom'>"
    "<id>tag:youtube.com,2008:video:videos/Qx7_-9aZ</id></entry>";

// Jobs go back through the library's own release function, not delete. unique_ptr skips its
// deleter for null, so releasing null has a test of its own further down.
struct JobDeleter {
  void operator()(IGDataUploadThread* job) const { ReleaseGDataUploadThread(job); }
};
using JobPtr = std::unique_ptr<IGDataUploadThread, JobDeleter>;

struct AccountDeleter {
  void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
};
using AccountPtr = std::unique_ptr<IYouTubeInfo, AccountDeleter>;

std::u16string WatchUrlOf(IGDataUploadThread& job) {
  std::array<ReelpostChar, REELPOST_MAX_WATCH_URL> buffer{};
  // Filled with '#' rather than left zeroed, so that an empty result proves GetWatchUrl wrote the
  // terminator itself.
  buffer.fill(ReelpostChar{'#'});
  job.GetWatchUrl(buffer.data());
  return FromHost(buffer.data());
}

// Each test gets its own pair of servers and its own folder. The replies are set in the
// constructor, before an account signs in; a test that needs another ending changes upload_ before
// it starts its job.
class UploadJobTest : public ::testing::Test {
 protected:
  UploadJobTest() {
    // The run later shows both values: the Auth text after "GoogleLogin auth=" in the
    // Authorization header, and the user name in the upload's path, /feeds/users/alice/uploads.
    login_.SetReply({.status = 200, .body = "SID=x\nAuth=DQAAAHx-token\nYouTubeUser=alice\n"});
    upload_.SetReply({.status = 201, .body = kEntry});
  }

  AccountPtr SignedInAccount() {
    AccountPtr account(CreateYouTubeInfo());
    // EXPECT and not ASSERT, since an ASSERT can only return from a function that gives back
    // nothing. After a failed sign-in the account is still returned, so the test runs on with the
    // failure recorded.
    EXPECT_EQ(account->Login(HostText(u"alice@example.com"), HostText(u"secret")), 1);
    Describe(*account);
    return account;
  }

  static void Describe(IYouTubeInfo& account) {
    account.SetVideoInfo(HostText(u"Holiday"), HostText(u"Sun & sea"), HostText(u"beach"),
                         HostText(u"Travel"), HostText(u"public"));
  }

  std::string File(const std::string& name, const std::string& content) {
    return folder_.WriteFile(name, content);
  }

  testing::ServiceHosts hosts_;
  // References into hosts_, which therefore has to stay declared above them: members are
  // initialised in the order of their declaration.
  LoopbackServer& login_ = hosts_.login;
  LoopbackServer& upload_ = hosts_.upload;
  testing::TempDir folder_;
};

// Everything except the progress reports, whose number follows the clock.
std::vector<SinkCall> CallsWithoutProgress(const RecordingSink& sink) {
  std::vector<SinkCall> calls;
  for (const SinkCall call : sink.Calls()) {
    if (call != SinkCall::kFileProgress) calls.push_back(call);
  }
  return calls;
}

// The same file is uploaded by a job from each create function, one after the other, and what the
// two sinks heard is compared. The first job is waited for before the second is made, so the first
// request recorded is the direct one.
TEST_F(UploadJobTest, BothCreateFunctionsGiveTheSameCallsOnTheWorker) {
  const std::string path = File("holiday.mp4", std::string(200000, 'h'));
  const testing::HostString wide_path = testing::ToHost(platform::Utf8ToUtf16(path));
  AccountPtr account = SignedInAccount();

  // Both sinks are declared before the jobs and so outlive them: locals are destroyed in reverse
  // order, and a job holds a pointer to its sink.
  RecordingSink direct_sink;
  RecordingSink proxied_sink;
  JobPtr direct(CreateGDataUploadThread(&direct_sink, account.get(), wide_path.c_str()));
  ASSERT_TRUE(direct);
  ASSERT_TRUE(direct->Start());
  EXPECT_EQ(direct->Wait(), 0u);
  JobPtr proxied(CreateGDataUploadThread2(&proxied_sink, account.get(), wide_path.c_str()));
  ASSERT_TRUE(proxied);
  ASSERT_TRUE(proxied->Start());
  EXPECT_EQ(proxied->Wait(), 0u);

  EXPECT_EQ(CallsWithoutProgress(proxied_sink), CallsWithoutProgress(direct_sink));
  EXPECT_EQ(direct_sink.Calls().back(), SinkCall::kBackgroundUploadComplete);
  for (RecordingSink* sink : {&direct_sink, &proxied_sink}) {
    // Each sink must have heard all its calls on one thread, and that thread must not be the
    // test's own. A set drops repeats, so its size is the number of different threads.
    std::set<std::thread::id> threads;
    for (const auto& event : sink->Events()) threads.insert(event.thread);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
  // The engine's path text reaches the direct sink as it is; through the
  // proxy it arrives as a copy elsewhere.
  const auto direct_start = direct_sink.EventsOf(SinkCall::kFileStart).at(0);
  // at(0) throws when the event is missing, which fails the test instead of reading past the end
  // of an empty list.
  const auto proxied_start = proxied_sink.EventsOf(SinkCall::kFileStart).at(0);
  EXPECT_EQ(direct_start.text, platform::Utf8ToUtf16(path));
  EXPECT_EQ(proxied_start.text, platform::Utf8ToUtf16(path));
  EXPECT_NE(direct_start.text_address, proxied_start.text_address);

  for (JobPtr* job : {&direct, &proxied}) {
    EXPECT_EQ((*job)->GetHttpStatus(), 201);
    EXPECT_EQ(WatchUrlOf(**job), u"http://watch.reelpost.test/watch?v=Qx7_-9aZ");
  }
  // The server records requests on its side, so both must have arrived there before the list is
  // indexed.
  ASSERT_TRUE(upload_.WaitForRequests(2, std::chrono::seconds(30)));
  const auto requests = upload_.Requests();
  EXPECT_EQ(requests[0].target, "/feeds/users/alice/uploads?client=defae-xdxpwnelav-pncxjpuhkf");
  EXPECT_EQ(requests[0].Header("Authorization"), "GoogleLogin auth=DQAAAHx-token");
  // The Slug is the file's name alone, without the folder it was read from.
  EXPECT_EQ(requests[0].Header("Slug"), "holiday.mp4");
}

// Run does the whole upload on the calling thread, and one job can do it more than once: two runs
// give two end-of-run calls and two requests.
TEST_F(UploadJobTest, RunOnTheCallersThreadAndAgain) {
  const std::string path = File("clip.mp4", "short");
  AccountPtr account = SignedInAccount();
  RecordingSink sink;
  JobPtr job(CreateGDataUploadThread2(&sink, account.get(), HostText(platform::Utf8ToUtf16(path))));
  account.reset();  // the job keeps no reference to the account
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Run(), 0);
  EXPECT_EQ(job->Run(), 0);
  for (const auto& event : sink.Events()) EXPECT_EQ(event.thread, std::this_thread::get_id());
  EXPECT_EQ(sink.CountOf(SinkCall::kBackgroundUploadComplete), 2u);
  // Run does not count as a start. Without a call of Start, Wait answers
  // REELPOST_WAIT_NOT_STARTED, even after two finished runs.
  EXPECT_EQ(job->Wait(), REELPOST_WAIT_NOT_STARTED);
  EXPECT_TRUE(upload_.WaitForRequests(2, std::chrono::seconds(30)));
}

TEST_F(UploadJobTest, ServerClosingMidBodyEndsTheRunOnceWithAFailure) {
  // 8 MiB is far more than the 40000 bytes after which the server resets, so the connection breaks
  // while most of the file is still to be sent.
  const std::string path = File("clip.mp4", std::string(8u << 20, 'c'));
  upload_.SetFaults({.reset_after_body_bytes = 40000});
  AccountPtr account = SignedInAccount();
  RecordingSink sink;
  JobPtr job(CreateGDataUploadThread(&sink, account.get(), HostText(platform::Utf8ToUtf16(path))));
  ASSERT_TRUE(job->Start());
  // Wait gives the code as an unsigned number. Failure codes are negative as int32_t, so it is
  // cast back before its sign is checked.
  const auto result = static_cast<int32_t>(job->Wait());
  EXPECT_LT(result, 0);
  EXPECT_NE(result, E_UPLOAD_CANCELLED);
  const auto complete = sink.EventsOf(SinkCall::kFileComplete);
  const auto finished = sink.EventsOf(SinkCall::kBackgroundUploadComplete);
  // The sizes are asserted first, because the lines below index the first element; they also hold
  // each ending to a single call.
  ASSERT_EQ(complete.size(), 1u);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(complete[0].result, result);
  EXPECT_EQ(finished[0].result, result);
  EXPECT_EQ(sink.Calls().back(), SinkCall::kBackgroundUploadComplete);
  // No status was read from the broken exchange, which shows as -1, and without a published video
  // the watch address is empty.
  EXPECT_EQ(job->GetHttpStatus(), -1);
  EXPECT_EQ(WatchUrlOf(*job), u"");
}

TEST_F(UploadJobTest, MissingFileReachesOnlyTheEndOfTheRun) {
  AccountPtr account = SignedInAccount();
  RecordingSink sink;
  const std::u16string missing = platform::Utf8ToUtf16(folder_.path() + "/gone.mp4");
  JobPtr job(CreateGDataUploadThread(&sink, account.get(), HostText(missing)));
  ASSERT_TRUE(job->Start());
  EXPECT_EQ(job->Wait(), static_cast<uint32_t>(REELPOST_E_FILE_NOT_FOUND));
  // With the status notifications left out, the end of the run is the only call: a file that
  // cannot be found gets neither kFileStart nor kFileComplete.
  EXPECT_THAT(sink.Calls(/*include_status_notifications=*/false),
              ::testing::ElementsAre(SinkCall::kBackgroundUploadComplete));
  EXPECT_EQ(sink.EventsOf(SinkCall::kBackgroundUploadComplete)[0].result,
            REELPOST_E_FILE_NOT_FOUND);
}

TEST_F(UploadJobTest, CancelledRunReportsTheCodeTwice) {
  const std::string path = File("clip.mp4", std::string(100000, 'c'));
  AccountPtr account = SignedInAccount();
  // The sink asks to stop at the first kIsCancelled query. The calls expected below therefore hold
  // one progress report and one query, and the file still gets its kFileComplete before the run's
  // end is told.
  RecordingSink sink(/*cancel_at_query=*/1);
  JobPtr job(CreateGDataUploadThread(&sink, account.get(), HostText(platform::Utf8ToUtf16(path))));
  ASSERT_TRUE(job->Start());
  EXPECT_EQ(job->Wait(), static_cast<uint32_t>(E_UPLOAD_CANCELLED));
  EXPECT_THAT(
      sink.Calls(/*include_status_notifications=*/false),
      ::testing::ElementsAre(SinkCall::kFileStart, SinkCall::kFileProgress, SinkCall::kIsCancelled,
                             SinkCall::kFileComplete, SinkCall::kBackgroundUploadComplete));
  EXPECT_EQ(sink.EventsOf(SinkCall::kBackgroundUploadComplete)[0].result, E_UPLOAD_CANCELLED);
}

TEST_F(UploadJobTest, DeveloperKeyThatWouldAddAHeaderEndsTheRunUnsent) {
  const std::string path = File("clip.mp4", "short");
  AccountPtr account(CreateYouTubeInfo());
  // The setter takes the line break and answers 1; it is the run that refuses the key. The account
  // is made by hand here so that the key is in place before the sign-in.
  ASSERT_EQ(account->SetDeveloperKey("key\r\nX-Injected: yes"), 1);
  ASSERT_EQ(account->Login(HostText(u"alice@example.com"), HostText(u"secret")), 1);
  Describe(*account);
  RecordingSink sink;
  JobPtr job(CreateGDataUploadThread(&sink, account.get(), HostText(platform::Utf8ToUtf16(path))));
  ASSERT_TRUE(job->Start());
  EXPECT_EQ(job->Wait(), static_cast<uint32_t>(REELPOST_E_INVALID_HEADER));
  // The run ends before the file is begun, so no kFileStart comes, and the upload host never sees
  // a connection.
  EXPECT_THAT(sink.Calls(), ::testing::ElementsAre(SinkCall::kBackgroundUploadComplete));
  EXPECT_EQ(sink.EventsOf(SinkCall::kBackgroundUploadComplete)[0].result,
            REELPOST_E_INVALID_HEADER);
  EXPECT_EQ(upload_.ConnectionCount(), 0u);
}

// A later create call must not change what an earlier job sends.
TEST_F(UploadJobTest, EachJobSendsTheFileItWasMadeWith) {
  const std::string first = File("first.mp4", "first");
  const std::string second = File("second.mp4", "second");
  AccountPtr account = SignedInAccount();
  RecordingSink sink;
  // Both jobs exist before the first one starts. If the path were kept somewhere the jobs share,
  // such as the account, the Slug would read second.mp4.
  JobPtr earlier(
      CreateGDataUploadThread(&sink, account.get(), HostText(platform::Utf8ToUtf16(first))));
  JobPtr later(
      CreateGDataUploadThread(&sink, account.get(), HostText(platform::Utf8ToUtf16(second))));
  ASSERT_TRUE(earlier->Start());
  EXPECT_EQ(earlier->Wait(), 0u);
  ASSERT_TRUE(upload_.WaitForRequests(1, std::chrono::seconds(30)));
  EXPECT_EQ(upload_.Requests()[0].Header("Slug"), "first.mp4");
}

// Each of the three pointers is null in turn, across both create functions, and each time the
// answer is a null job.
TEST_F(UploadJobTest, NullArgumentsAndNullReleaseAreRefusedQuietly) {
  AccountPtr account = SignedInAccount();
  RecordingSink sink;
  EXPECT_EQ(CreateGDataUploadThread(nullptr, account.get(), HostText(u"/x")), nullptr);
  EXPECT_EQ(CreateGDataUploadThread(&sink, nullptr, HostText(u"/x")), nullptr);
  EXPECT_EQ(CreateGDataUploadThread2(&sink, account.get(), nullptr), nullptr);
  ReleaseGDataUploadThread(nullptr);
  // A job made and released without a run sends nothing and calls no sink.
  ReleaseGDataUploadThread(CreateGDataUploadThread2(&sink, account.get(), HostText(u"/x")));
  EXPECT_TRUE(sink.Events().empty());
  // Only the upload host is counted here; the sign-in went to the other server.
  EXPECT_EQ(upload_.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace reelpost::jobs
