// A host that asks to stop while the link is stalled is heard within about
// a second, during a write and during the wait for the reply, instead of
// when the long time-outs run out; once the body is out, a reply that keeps
// trickling in cannot keep it from being heard either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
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

// The 201 head at once, then the entry a byte or two a second: each byte
// comes well within the stall threshold, so only a steady question after
// the body can hear the host. It asks to stop from its first question
// after the file; the run ends cancelled, with the status it got and no
// entry.
class TrickledReplyCancelTest : public UploadServerTest,
                                public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TrickledReplyCancelTest, CancelAfterTheBodyEndsTheRunCancelled) {
  testing::Faults faults;
  faults.reply_body_bytes_per_second = GetParam();
  server_.SetFaults(faults);
  AddFile("clip.mp4", std::string(100000, 'c'));
  testing::RecordingSink sink(testing::RecordingSink::CancelAfterFiles{});
  EXPECT_EQ(Upload(sink), E_UPLOAD_CANCELLED);
  const auto returned = std::chrono::steady_clock::now();
  EXPECT_EQ(http_status_, 201);
  EXPECT_EQ(reply_body_, "");

  const auto queries = sink.EventsOf(SinkCall::kIsCancelled);
  const auto first_yes = std::find_if(queries.begin(), queries.end(),
                                      [](const testing::SinkEvent& query) { return query.answer; });
  ASSERT_NE(first_yes, queries.end());
  EXPECT_EQ(first_yes + 1, queries.end()) << "asked again after it said stop";
  EXPECT_LT(returned - first_yes->at, kPromptly);
  const auto file_complete = sink.EventsOf(SinkCall::kFileComplete).at(0);
  EXPECT_EQ(file_complete.result, 0);
  // The first question after the body comes a stall threshold after it.
  EXPECT_GE(first_yes->at - file_complete.at, std::chrono::milliseconds(900));
}

INSTANTIATE_TEST_SUITE_P(BytesPerSecond, TrickledReplyCancelTest, ::testing::Values(1u, 2u));

// A reply in within a second of the body's end, however it trickles, is
// read whole with no question asked: a sink that would stop is never
// heard, and the calls are those of a prompt reply.
TEST_F(StallCancelTest, ReplyWithinASecondOfTheBodyAsksNothingMore) {
  testing::Faults faults;
  faults.reply_head_lines_per_second = 8;  // a head of five lines: half a second
  server_.SetFaults(faults);
  AddFile("clip.mp4", "short");
  testing::RecordingSink sink(testing::RecordingSink::CancelAfterFiles{});
  ASSERT_EQ(Upload(sink), 0);
  EXPECT_EQ(reply_body_, kCreatedEntry);
  std::vector<SinkCall> calls;
  for (const SinkCall call : sink.Calls(/*include_status_notifications=*/false)) {
    if (call != SinkCall::kFileProgress) calls.push_back(call);
  }
  EXPECT_THAT(calls, ElementsAre(SinkCall::kFileStart, SinkCall::kIsCancelled,
                                 SinkCall::kIsCancelled, SinkCall::kFileComplete));
}

}  // namespace
}  // namespace reelpost::upload
