// Slow by design: a sparse file just over 4 GiB goes through the whole
// engine to a server that only counts and hashes. Byte counts, the
// Content-Length and the body must all be 64-bit; the sink's 32-bit counts
// saturate.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/sha256.h"
#include "upload_server_fixture.h"

namespace reelpost::upload {
namespace {

using testing::RecordingSink;
using testing::Sha256;
using testing::SinkCall;

constexpr uint64_t kFileBytes = (uint64_t{4} << 30) + 12345;

// A few marked bytes at the start, astride the 4 GiB line and at the end
// catch a lost or repeated stretch that zeros alone would hide. Writing past
// the end leaves a hole on the file systems the tests run on (Wine's
// included), so the file costs little disk; the last mark ends it.
void WriteSparseFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const uint64_t offsets[] = {0, (uint64_t{4} << 30) - 3, kFileBytes - 8};
  for (const uint64_t offset : offsets) {
    file.seekp(static_cast<std::streamoff>(offset));
    file.write("MARK0123", 8);
  }
  ASSERT_TRUE(file.flush());
}

std::string ExpectedBodyDigest(const std::string& boundary, const std::string& path) {
  Sha256 digest;
  digest.Update(BuildAtomPart(kDescribedFields, boundary));
  digest.Update(BuildFilePartHeader(boundary, "application/octet-stream"));
  std::ifstream file(path, std::ios::binary);
  std::vector<char> block(16u << 20);
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
    digest.Update(std::string_view(block.data(), static_cast<std::size_t>(file.gcount())));
  }
  digest.Update(kPartEnd);
  digest.Update(BuildClosingDelimiter(boundary));
  return digest.Hex();
}

testing::LoopbackServer::Options CountingOnly() {
  testing::LoopbackServer::Options options;
  options.body_store_limit = 0;
  return options;
}

class LargeFileSlowTest : public UploadServerTest {
 protected:
  LargeFileSlowTest() : UploadServerTest(CountingOnly()) {}
};

TEST_F(LargeFileSlowTest, SlowFileOverFourGibibytesArrivesWhole) {
  const std::string path = folder_.path() + "/large.bin";
  WriteSparseFile(path);
  AddFilePath(path);
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  EXPECT_EQ(http_status_, 201);

  const testing::RecordedRequest request = OnlyRequest();
  const std::string boundary = BoundaryOf(request);
  const uint64_t body_bytes = ComputeBodyLength(configuration_.Snapshot(), boundary).body_bytes;
  EXPECT_GT(body_bytes, kFileBytes);
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(body_bytes));
  EXPECT_EQ(request.body_bytes, body_bytes);
  EXPECT_TRUE(request.body_complete);
  EXPECT_EQ(request.body_sha256, ExpectedBodyDigest(boundary, path));

  const auto last = sink.EventsOf(SinkCall::kFileProgress).back().progress;
  EXPECT_EQ(last.file_bytes, 0xFFFFFFFFu);
  EXPECT_EQ(last.file_bytes_sent, 0xFFFFFFFFu);
  EXPECT_EQ(last.total_bytes, 0xFFFFFFFFu);
  EXPECT_EQ(last.total_bytes_sent, 0xFFFFFFFFu);
  // Counts past 4 GiB saturate instead of wrapping back to small numbers.
  uint32_t previous = 0;
  for (const auto& event : sink.EventsOf(SinkCall::kFileProgress)) {
    EXPECT_GE(event.progress.file_bytes_sent, previous);
    previous = event.progress.file_bytes_sent;
  }
}

}  // namespace
}  // namespace reelpost::upload
