// Resumable uploads through the shared library, as a host makes them,
// against the emulator with its faults: every case ends with the stored
// video's SHA-256 equal to the file's, whatever was lost on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "support/emulator_service.h"
#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/sha256.h"

namespace reelpost::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct AccountDeleter {
  void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
};
struct JobDeleter {
  void operator()(IGDataUploadThread* job) const { ReleaseGDataUploadThread(job); }
};
using AccountPtr = std::unique_ptr<IYouTubeInfo, AccountDeleter>;
using JobPtr = std::unique_ptr<IGDataUploadThread, JobDeleter>;

// A host's sink that can be told to stop once the file has been under way
// for a while (a stalled write asks every 500 ms); it checks that the counts
// it sees never go back.
class HostSink final : public BackgroundUploadProgress {
 public:
  explicit HostSink(std::chrono::milliseconds cancel_after = std::chrono::milliseconds::max())
      : cancel_after_(cancel_after) {}

  void OnResolvingName(const ReelpostChar*) override {}
  void OnNameResolved(const ReelpostChar*) override {}
  void OnConnectingToServer(const ReelpostChar*) override {}
  void OnConnectedToServer(const ReelpostChar*) override {}
  void OnSendingRequest() override {}
  void OnRequestSent(uint32_t) override {}
  void OnReceivingResponse() override {}
  void OnResponseReceived(uint32_t) override {}
  void OnClosingConnection() override {}
  void OnConnectionClosed() override {}
  void OnFileStart(const ReelpostChar*) override {
    ++file_starts;
    started_ = Clock::now();
  }
  void OnFileProgress(const ReelpostChar*, uint32_t file_sent, uint32_t, uint32_t,
                      uint32_t total_sent, uint32_t, uint32_t, uint32_t) override {
    if (file_sent < last_file_sent || total_sent < last_total_sent) went_back = true;
    last_file_sent = file_sent;
    last_total_sent = total_sent;
  }
  void OnFileComplete(const ReelpostChar*, int32_t) override { ++file_completions; }
  bool IsCancelled() override {
    return file_starts > 0 && cancel_after_ != std::chrono::milliseconds::max() &&
           Clock::now() - started_ >= cancel_after_;
  }
  void OnReservedText(const ReelpostChar*, const ReelpostChar*) override {}
  void OnReservedSignal() override {}
  void OnBackgroundUploadComplete(int32_t) override { ++completions; }

  int file_starts = 0;
  int file_completions = 0;
  int completions = 0;
  uint32_t last_file_sent = 0;
  uint32_t last_total_sent = 0;
  bool went_back = false;

 private:
  std::chrono::milliseconds cancel_after_;
  Clock::time_point started_{};
};

struct JobRun {
  int32_t result = 1;
  int32_t http_status = 0;
  std::u16string watch_url;
  ReelpostResumableProgress progress{};
};

// Random bytes, so a stretch sent twice or skipped changes the digest;
// written a mebibyte at a time. Returns their SHA-256.
std::string WriteVideo(const std::string& path, std::size_t bytes) {
  std::mt19937_64 generator(bytes);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  Sha256 digest;
  std::string block(std::size_t{1} << 20, '\0');
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    block.resize(std::min(block.size(), bytes - written));
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      const uint64_t word = generator();
      std::memcpy(block.data() + i, &word, 8);
    }
    digest.Update(block);
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return digest.Hex();
}

class ResumableFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    service_ = EmulatorService::Start(folder_.path() + "/emulator", why_not);
    if (!service_) GTEST_SKIP() << why_not;
    ASSERT_TRUE(service_->SetFault("off"));
    account_.reset(CreateYouTubeInfo());
    SignInAndDescribe();
  }

  // The description carries the token of the sign-in before it.
  void SignInAndDescribe() {
    ASSERT_EQ(account_->Login(HostText(u"demo@reelpost.test"), HostText(u"demo-password")), 1);
    ASSERT_EQ(account_->SetVideoInfo(HostText(u"Resumed"), HostText(u""), HostText(u"resume"),
                                     HostText(u"Film"), HostText(u"public")),
              1);
  }

  // One job through Start and Wait; `session` resumes an earlier one.
  JobRun Upload(HostSink& sink, const std::u16string& session = u"") {
    JobPtr job(CreateGDataUploadThread(&sink, account_.get(), HostText(std::u16string(video_path_.begin(), video_path_.end()))));
    JobRun run;
    if (!job) return run;
    if (session.empty()) {
      EXPECT_EQ(ReelpostSetUploadMode(job.get(), REELPOST_UPLOAD_MODE_RESUMABLE), 1);
    } else {
      EXPECT_EQ(ReelpostResumeUploadSession(job.get(), HostText(session)), 1);
    }
    EXPECT_TRUE(job->Start());
    run.result = static_cast<int32_t>(job->Wait());
    run.http_status = job->GetHttpStatus();
    std::array<ReelpostChar, REELPOST_MAX_WATCH_URL> url{};
    job->GetWatchUrl(url.data());
    run.watch_url = FromHost(url.data());
    run.progress.size = sizeof run.progress;
    EXPECT_EQ(ReelpostGetResumableProgress(job.get(), &run.progress), 1);
    EXPECT_EQ(sink.completions, 1);
    EXPECT_FALSE(sink.went_back);
    return run;
  }

  std::string MakeVideo(std::size_t bytes) {
    video_path_ = folder_.path() + "/video.bin";
    video_bytes_ = bytes;
    return WriteVideo(video_path_, bytes);
  }

  void ExpectStored(const JobRun& run, const std::string& sha256) {
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.http_status, 201);
    const std::string id = VideoIdOf(run.watch_url);
    ASSERT_FALSE(id.empty()) << "no watch address";
    EXPECT_EQ(service_->StoredSha256(id), sha256);
  }

  static std::u16string SessionOf(const JobRun& run) { return FromHost(run.progress.sessionUrl); }

  TempDir folder_;
  std::unique_ptr<EmulatorService> service_;
  AccountPtr account_;
  std::string video_path_;
  std::size_t video_bytes_ = 0;
};

struct OneJobCase {
  const char* name;
  const char* fault;
  std::size_t mib;
  // Bytes sent in all, at most this many times the file (resumed, not restarted).
  double most_sent;
};

class ResumableOneJobTest : public ResumableFaultsTest,
                            public ::testing::WithParamInterface<OneJobCase> {};

TEST_P(ResumableOneJobTest, ResumesToTheWholeFile) {
  const OneJobCase& c = GetParam();
  const std::string sha256 = MakeVideo(c.mib << 20);
  ASSERT_TRUE(service_->SetFault(c.fault));
  HostSink sink;
  const JobRun run = Upload(sink);
  ExpectStored(run, sha256);
  EXPECT_GE(run.progress.attempts, 2u);
  EXPECT_EQ(run.progress.bytesAcknowledged, video_bytes_);
  EXPECT_LE(static_cast<double>(run.progress.bytesSent), c.most_sent * static_cast<double>(video_bytes_));
  EXPECT_EQ(sink.file_starts, 1);
  EXPECT_EQ(sink.file_completions, 1);
  EXPECT_EQ(sink.last_file_sent, video_bytes_);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ResumableOneJobTest,
    ::testing::Values(
        OneJobCase{"ResetOnce", "upload reset-after-kib=3072 method=PUT", 8, 1.9},
        OneJobCase{"ServiceUnavailableOnce", "upload status-after-kib=0 status=503 method=PUT", 4,
                   2.0},
        // The service keeps less than it received: only its count is
        // resumed from, so the bytes it dropped are sent again.
        OneJobCase{"AcknowledgesLessThanReceived", "upload ack-short-kib=256", 4, 1.1}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A host stops during a stall; a later job (a later process, say) picks up
// the session and sends only what the service lacks.
TEST_F(ResumableFaultsTest, CancelledDuringAStallThenResumedByAnotherJob) {
  const std::string sha256 = MakeVideo(std::size_t{48} << 20);
  ASSERT_TRUE(service_->SetFault("upload stall-after-kib=1024 stall-seconds=60 method=PUT"));
  HostSink stopping(std::chrono::milliseconds(2000));
  const JobRun first = Upload(stopping);
  EXPECT_EQ(first.result, E_UPLOAD_CANCELLED);
  ASSERT_FALSE(SessionOf(first).empty());

  HostSink sink;
  const JobRun second = Upload(sink, SessionOf(first));
  ExpectStored(second, sha256);
  EXPECT_LT(second.progress.bytesSent, video_bytes_);
}

// The session expires between two jobs: the second opens one new session
// and sends the file from its start.
TEST_F(ResumableFaultsTest, AnExpiredSessionIsReplacedOnce) {
  const std::string sha256 = MakeVideo(std::size_t{48} << 20);
  ASSERT_TRUE(service_->SetFault("upload stall-after-kib=1024 stall-seconds=60 method=PUT"));
  HostSink stopping(std::chrono::milliseconds(2000));
  const JobRun first = Upload(stopping);
  ASSERT_EQ(first.result, E_UPLOAD_CANCELLED);
  ASSERT_TRUE(service_->ExpireSessions());

  HostSink sink;
  const JobRun second = Upload(sink, SessionOf(first));
  ExpectStored(second, sha256);
  EXPECT_NE(SessionOf(second), SessionOf(first));
  EXPECT_EQ(second.progress.bytesSent, video_bytes_);
}

TEST_F(ResumableFaultsTest, AnEmulatorRestartBetweenAttemptsLosesNothing) {
  const std::string sha256 = MakeVideo(std::size_t{48} << 20);
  ASSERT_TRUE(service_->SetFault("upload stall-after-kib=1024 stall-seconds=60 method=PUT"));
  HostSink stopping(std::chrono::milliseconds(2000));
  const JobRun first = Upload(stopping);
  ASSERT_EQ(first.result, E_UPLOAD_CANCELLED);
  if (!service_->Restart()) GTEST_SKIP() << "the emulator belongs to the test fixture here";
  // Its sign-ins are gone with the process; its sessions are not.
  SignInAndDescribe();

  HostSink sink;
  const JobRun second = Upload(sink, SessionOf(first));
  ExpectStored(second, sha256);
  EXPECT_LT(second.progress.bytesSent, video_bytes_);
}

// A 1 GiB file through a link that resets every 50 MiB: it resumes every
// time, so the bytes sent stay close to the file's size (a restart from 0
// would send ten times the file). Each reset loses what was in flight, the
// client's send buffer (up to net.core.wmem_max) and the emulator's receive
// buffer: about 8 MiB a reset on loopback here, 20 resets in all.
TEST_F(ResumableFaultsTest, AGibibyteThroughAResetEveryFiftyMebibytes) {
  // Under Wine, now and then a write to a connection the emulator reset
  // stays blocked until the send time-out (minutes), so twenty resets in a
  // row are for the Linux build only; the single reset is tested on both.
  if (!service_->InProcess()) GTEST_SKIP() << "twenty resets in a row are not run under Wine";
  const std::string sha256 = MakeVideo(std::size_t{1} << 30);
  ASSERT_TRUE(service_->SetFault("upload reset-after-kib=51200 method=PUT always"));
  HostSink sink;
  const JobRun run = Upload(sink);
  ExpectStored(run, sha256);
  const double ratio = static_cast<double>(run.progress.bytesSent) / static_cast<double>(video_bytes_);
  std::printf("resumable: 1 GiB with a reset every 50 MiB: %u attempts, %llu bytes sent, %.3fx\n",
              run.progress.attempts, static_cast<unsigned long long>(run.progress.bytesSent),
              ratio);
  RecordProperty("bytes_sent_ratio", std::to_string(ratio));
  EXPECT_LT(ratio, 1.25);
  EXPECT_GE(run.progress.attempts, 20u);
}

}  // namespace
}  // namespace reelpost::testing
