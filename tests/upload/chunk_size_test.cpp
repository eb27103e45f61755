/*
 * Runs NextChunkSize twice over: a table checks single steps, and a chain feeds each result into
 * the next call. Writes under 500 ms double the chunk, writes over 1250 ms halve it, and both
 * limits themselves keep it.
 */
#include <gtest/gtest.h>

#include "upload/file_streamer.h"

namespace reelpost::upload {
namespace {

struct ChunkCase {
  uint32_t chunk;
  uint32_t write_ms;
  uint32_t next;
};

class NextChunkSizeTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(NextChunkSizeTest, DoublesWhenFastHalvesWhenSlowWithinBounds) {
  EXPECT_EQ(NextChunkSize(GetParam().chunk, GetParam().write_ms), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NextChunkSizeTest,
    ::testing::Values(ChunkCase{32768, 0, 65536}, ChunkCase{32768, 499, 65536},
                      ChunkCase{32768, 500, 32768}, ChunkCase{32768, 1250, 32768},
                      ChunkCase{32768, 1251, 32768}, ChunkCase{65536, 1251, 32768},
                      ChunkCase{8388608, 10, 16777216}, ChunkCase{16777216, 10, 16777216},
                      ChunkCase{16777216, 800, 16777216}, ChunkCase{16777216, 5000, 8388608},
                      ChunkCase{1048576, 500, 1048576}, ChunkCase{1048576, 1250, 1048576},
                      ChunkCase{1048576, 0xFFFFFFFFu, 524288}));

// Nine doublings take 32768 to 16777216 (a factor of 512), and a tenth changes nothing. On the way
// down nine halvings suffice, so the other eleven slow writes have to stay at the floor.
TEST(NextChunkSizeTest, NineFastWritesReachTheCeilingAndStayThere) {
  uint32_t chunk = kMinChunkBytes;
  for (int i = 0; i < 9; ++i) chunk = NextChunkSize(chunk, 10);
  EXPECT_EQ(chunk, 16777216u);
  EXPECT_EQ(NextChunkSize(chunk, 10), 16777216u);
  for (int i = 0; i < 20; ++i) chunk = NextChunkSize(chunk, 2000);
  EXPECT_EQ(chunk, 32768u);
}

}  // namespace
}  // namespace reelpost::upload
