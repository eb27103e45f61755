// An upload whose body went out and whose reply never ends: the host asks to
// stop while the reply streams in. The engine reads what it keeps of a reply
// and gives the thread back at once, whatever the server goes on sending.
#include <gtest/gtest.h>

#include <chrono>

#include "support/endless_reply_server.h"
#include "upload/forwarding_sink.h"
#include "upload/upload_server_fixture.h"

namespace reelpost::upload {
namespace {

constexpr auto kPromptly = std::chrono::seconds(30);

// Wants to stop from the first reply byte on.
class CancelOnReplySink final : public ForwardingSink {
 public:
  void OnResponseReceived(uint32_t count) override {
    replying_ = true;
    ForwardingSink::OnResponseReceived(count);
  }

 private:
  bool Cancel() override { return replying_; }
  bool replying_ = false;
};

using EndlessReplyTest = UploadServerTest;

TEST_F(EndlessReplyTest, ChunkedReplyWithoutEndGivesTheThreadBackPromptly) {
  testing::EndlessReplyServer endless(testing::EndlessReply::Chunked());
  testing::ScopedEnv connect_to("REELPOST_CONNECT_TO", endless.ConnectToEntry(kUploadHost, 80));
  AddFile("clip.mp4", std::string(1u << 20, 'c'));
  CancelOnReplySink sink;
  const auto started = std::chrono::steady_clock::now();
  GDataUploader uploader(&sink, configuration_);
  // The body was taken and answered: the reply never changes the result.
  EXPECT_EQ(uploader.Upload(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  EXPECT_EQ(uploader.HttpStatus(), 200);
  EXPECT_LE(uploader.ReplyBody().size(), kMaxReplyBytes);
  EXPECT_EQ(endless.requests(), 1u);
}

}  // namespace
}  // namespace reelpost::upload
