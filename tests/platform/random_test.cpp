#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "support/fresh_process.h"

namespace reelpost::platform {
namespace {

std::string Hex(std::span<const std::byte> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::byte byte : bytes) {
    text += kDigits[std::to_integer<unsigned>(byte) >> 4];
    text += kDigits[std::to_integer<unsigned>(byte) & 0x0F];
  }
  return text;
}

std::string DrawHex() {
  std::array<std::byte, 16> bytes{};
  if (!FillRandom(bytes).ok()) return "failed";
  return Hex(bytes);
}

// A byte left as it was shows as the fill pattern; a random byte matches it
// one time in 256.
TEST(FillRandomTest, FillsEveryByteOfBuffersSmallAndLarge) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::vector<std::byte> bytes(size, std::byte{0xAA});
    ASSERT_TRUE(FillRandom(bytes).ok());
    const auto unchanged = std::count(bytes.begin(), bytes.end(), std::byte{0xAA});
    EXPECT_LE(static_cast<std::size_t>(unchanged), size / 64);
  }
}

// A generator seeded the same way in every process (as std::rand is, and as
// some std::random_device builds were) repeats itself across processes,
// while two calls in one process still differ.
TEST(FillRandomTest, TwoCallsAndTwoFreshProcessesDrawDifferentBytes) {
  const std::string first_call = DrawHex();
  const std::string second_call = DrawHex();
  EXPECT_NE(first_call, second_call);

  const std::string first_process = testing::TextOfFreshProcess(DrawHex);
  const std::string second_process = testing::TextOfFreshProcess(DrawHex);
  ASSERT_EQ(first_process.size(), 32u) << first_process;
  ASSERT_EQ(second_process.size(), 32u) << second_process;
  EXPECT_NE(first_process, second_process);
  EXPECT_NE(first_process, first_call);
}

}  // namespace
}  // namespace reelpost::platform
