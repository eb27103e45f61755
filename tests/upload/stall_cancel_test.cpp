// A host that asks to stop while the link is stalled is heard within about
// a second, during a write and during the wait for the reply, instead of
// when the long time-outs run out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "upload/forwarding_sink.h"
#include "upload/upload_server_fixture.h"

namespace reelpost::upload {
namespace {

using testing::SinkCall;
using ::testing::ElementsAre;

constexpr auto kPromptly = std::chrono::seconds(20);

class StallCancelTest : public UploadServerTest {};

// Asks to stop only once no piece has been handed to the connection for
// most of a second: the upload's own question after each chunk always gets
// "go on", so only the poll hook can hear "stop".
class StallCancellingSink final : public ForwardingSink {
 public:
  using Clock = std::chrono::steady_clock;
  int stalled_queries() const { return stalled_queries_; }

 private:
  void PieceSent() override { last_piece_ = Clock::now(); }
  bool Cancel() override {
    const bool stalled = Clock::now() - last_piece_ > std::chrono::milliseconds(900);
    if (stalled) ++stalled_queries_;
    return stalled;
  }

  Clock::time_point last_piece_ = Clock::now();
  int stalled_queries_ = 0;
};

TEST_F(StallCancelTest, CancelDuringAStalledWriteEndsTheFileAndTheRun) {
  testing::Faults faults;
  faults.stall_after_body_bytes = 1000;
  faults.stall_for = std::chrono::milliseconds(60'000);
  faults.receive_buffer_bytes = 4096;
  server_.SetFaults(faults);
  AddFile("big.mp4", std::string(64u << 20, 'b'));
  StallCancellingSink sink;
  GDataUploader uploader(&sink, configuration_);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(uploader.Upload(), E_UPLOAD_CANCELLED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  // The first stalled answer stops the write: the file ends cancelled and
  // nothing else is sent.
  EXPECT_EQ(sink.stalled_queries(), 1);
  const auto calls = sink.record().Calls(/*include_status_notifications=*/false);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_THAT(std::vector(calls.end() - 2, calls.end()),
              ElementsAre(SinkCall::kIsCancelled, SinkCall::kFileComplete));
  EXPECT_EQ(sink.record().EventsOf(SinkCall::kFileComplete).at(0).result, E_UPLOAD_CANCELLED);
}

TEST_F(StallCancelTest, CancelWhileWaitingForTheReplyEndsTheRun) {
  testing::Faults faults;
  faults.never_answer = true;
  server_.SetFaults(faults);
  AddFile("clip.mp4", "short");
  // Asked before and after the one chunk (no), then by the poll hook (yes).
  testing::RecordingSink sink(/*cancel_at_query=*/3);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Upload(sink), E_UPLOAD_CANCELLED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  // Progress reports follow the clock; the questions and the file's end do not.
  std::vector<SinkCall> calls;
  for (const SinkCall call : sink.Calls(/*include_status_notifications=*/false)) {
    if (call != SinkCall::kFileProgress) calls.push_back(call);
  }
  EXPECT_THAT(calls, ElementsAre(SinkCall::kFileStart, SinkCall::kIsCancelled,
                                 SinkCall::kIsCancelled, SinkCall::kFileComplete,
                                 SinkCall::kIsCancelled));
  EXPECT_EQ(sink.EventsOf(SinkCall::kFileComplete).at(0).result, 0);
}

}  // namespace
}  // namespace reelpost::upload
