// A file that grows, shrinks or is rewritten in place while it is uploaded
// ends the upload with REELPOST_E_FILE_CHANGED: the body never holds a byte
// more or less than the head announced, is never completed with bytes of
// two versions, and progress never claims bytes that were not sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "upload/forwarding_sink.h"
#include "upload/upload_server_fixture.h"

namespace reelpost::upload {
namespace {

using testing::SinkCall;
using namespace std::chrono_literals;

// Other bytes at the same size, then a modification time well ahead of the
// one the write gave, so a file system keeping whole seconds cannot hide it.
void RewriteInPlace(const std::string& path) {
  const std::filesystem::path native = std::filesystem::path(path);
  const auto written = std::filesystem::last_write_time(native);
  {
    std::fstream file(native, std::ios::in | std::ios::out | std::ios::binary);
    const std::string other(static_cast<std::size_t>(std::filesystem::file_size(native)), 'r');
    file.write(other.data(), static_cast<std::streamsize>(other.size()));
  }
  std::filesystem::last_write_time(native, written + 10s);
}

// Changes the file at the first question after a chunk: to `new_size`, or
// rewritten in place when that is its size already.
class FileChangingSink final : public ForwardingSink {
 public:
  FileChangingSink(std::string path, std::uintmax_t new_size)
      : path_(std::move(path)), new_size_(new_size) {}

 private:
  bool Cancel() override {
    if (++queries_ != 2) return false;
    if (new_size_ == std::filesystem::file_size(path_)) {
      RewriteInPlace(path_);
    } else {
      std::filesystem::resize_file(path_, new_size_);
    }
    return false;
  }

  std::string path_;
  std::uintmax_t new_size_;
  int queries_ = 0;
};

class FileChangedTest : public UploadServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(FileChangedTest, EndsTheUploadWithoutClaimingUnsentBytes) {
  constexpr std::uintmax_t kSize = 1u << 20;
  const std::string path = AddFile("clip.mp4", std::string(kSize, 'c'));
  const std::uintmax_t new_size = static_cast<std::uintmax_t>(static_cast<int>(kSize) + GetParam());
  FileChangingSink sink(path, new_size);
  GDataUploader uploader(&sink, configuration_);
  EXPECT_EQ(uploader.Upload(), REELPOST_E_FILE_CHANGED);

  const auto completed = sink.record().EventsOf(SinkCall::kFileComplete);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].result, REELPOST_E_FILE_CHANGED);
  uint64_t sent = 0;
  for (const auto& event : sink.record().EventsOf(SinkCall::kRequestSent)) sent += event.count;
  for (const auto& event : sink.record().EventsOf(SinkCall::kFileProgress)) {
    EXPECT_LE(event.progress.file_bytes_sent, std::min<std::uintmax_t>(kSize, new_size));
    EXPECT_LE(event.progress.file_bytes_sent, sent);
  }
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].body_complete);
}

// Shrunk by half, grown by a few bytes, rewritten at the same size.
INSTANTIATE_TEST_SUITE_P(GrowsShrinksOrIsRewritten, FileChangedTest,
                         ::testing::Values(-(1 << 19), 3, 0));

}  // namespace
}  // namespace reelpost::upload
