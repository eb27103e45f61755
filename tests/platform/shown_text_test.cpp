#include "platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace reelpost::platform {
namespace {

// Outside text shown in a failure stays valid UTF-8 within its bound and
// carries nothing a terminal acts on.
TEST(ShownTextTest, BoundsAndCleansWhatItShows) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", 10, "plain"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven char", 10, "eleven ..."},
      {"bell\a esc\x1b[2J del\x7f", 40, "bell? esc?[2J del?"},
      {"caf\xC3\xA9", 10, "caf\xC3\xA9"},
      // Never half a character: the cut falls before it.
      {"ab\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 8, "ab\xE2\x82\xAC..."},
      {"ab\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 7, "ab..."},
      // Bytes that are no UTF-8: a lone continuation, an overlong form, a
      // surrogate, a sequence cut short.
      {"\x80|\xC0\xAF|\xED\xA0\x80|\xE2\x82", 40, "?|??|???|??"},
  };
  for (const Case& c : cases) {
    const std::string shown = ShownText(c.text, c.max_bytes);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_LE(shown.size(), c.max_bytes) << c.text;
  }
}

TEST(ShownTextTest, TakesTheFirstLineThatHoldsText) {
  EXPECT_EQ(ShownFirstLine("\r\n \t\n  first line \r\nsecond", 50), "first line");
  EXPECT_EQ(ShownFirstLine(" \n\t\r\n", 50), "");
  EXPECT_EQ(ShownReplyLine("<html><head><title>Not here</title>", 50), "Not here");
  EXPECT_EQ(ShownReplyLine("text first<b>bold</b>\nmore", 50), "text first<b>bold</b>");
  EXPECT_EQ(ShownReplyLine(std::string("cut\0after", 9), 50), "cut");
}

}  // namespace
}  // namespace reelpost::platform
