// The chunk size follows the link: every write is one status notification
// with the piece's size, so the sink sees each chunk the engine chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "upload/file_streamer.h"
#include "upload_server_fixture.h"

namespace reelpost::upload {
namespace {

using testing::RecordingSink;

testing::LoopbackServer::Options CountingOnly() {
  testing::LoopbackServer::Options options;
  options.body_store_limit = 0;
  return options;
}

class ChunkAdaptationTest : public UploadServerTest {
 protected:
  ChunkAdaptationTest() : UploadServerTest(CountingOnly()) {}
};

// Loopback takes 16 MiB in far less than 500 ms, so the chunk doubles up to
// the ceiling and stays there. A write slowed by a loaded machine may keep a
// size once, never shrink it.
TEST_F(ChunkAdaptationTest, FastLinkDoublesUpToTheCeiling) {
  const uint64_t file_bytes = 96u << 20;
  AddFile("fast.bin", std::string(file_bytes, 'f'));
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  const std::vector<uint32_t> chunks = ChunkSizes(sink);
  ASSERT_GE(chunks.size(), 11u);
  EXPECT_EQ(chunks.front(), kMinChunkBytes);
  uint64_t sent = chunks.front();
  std::size_t doublings = 0;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_TRUE(chunks[i] == chunks[i - 1] * 2 || chunks[i] == chunks[i - 1])
        << "chunk " << i << ": " << chunks[i - 1] << " -> " << chunks[i];
    if (chunks[i] == chunks[i - 1] * 2) ++doublings;
    sent += chunks[i];
  }
  sent += chunks.back();
  EXPECT_EQ(doublings, 9u);
  EXPECT_EQ(*std::max_element(chunks.begin(), chunks.end()), kMaxChunkBytes);
  EXPECT_EQ(sent, file_bytes);
  EXPECT_TRUE(OnlyRequest().body_complete);
}

// A reader throttled far below what the early chunks ask for: once the
// socket buffers are full a large chunk takes longer than 1250 ms and the
// next one is half its size. Every step obeys the rule's shape.
TEST_F(ChunkAdaptationTest, SlowLinkHalvesTheChunk) {
  testing::Faults faults;
  faults.read_bytes_per_second = 2u << 20;
  faults.receive_buffer_bytes = 64 * 1024;
  server_.SetFaults(faults);
  AddFile("slow.bin", std::string(24u << 20, 's'));
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  const std::vector<uint32_t> chunks = ChunkSizes(sink);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks.front(), kMinChunkBytes);
  bool halved = false;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    const uint32_t before = chunks[i - 1];
    const uint32_t now = chunks[i];
    EXPECT_TRUE(now == before || now == before * 2 || now * 2 == before)
        << "chunk " << i << ": " << before << " -> " << now;
    halved = halved || now * 2 == before;
  }
  EXPECT_TRUE(halved);
  EXPECT_TRUE(OnlyRequest().body_complete);
}

}  // namespace
}  // namespace reelpost::upload
