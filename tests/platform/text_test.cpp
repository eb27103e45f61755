#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace reelpost::platform {
namespace {

struct RoundTrip {
  std::u16string wide;
  std::string utf8;
};

class Utf8Utf16RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Utf8Utf16RoundTrip, ConvertsBothWaysWithoutLoss) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().wide), GetParam().utf8);
  EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().wide);
  EXPECT_TRUE(IsValidUtf8(GetParam().utf8));
}

INSTANTIATE_TEST_SUITE_P(
    Text, Utf8Utf16RoundTrip,
    ::testing::Values(RoundTrip{u"", ""}, RoundTrip{u"Clipwright 1.0", "Clipwright 1.0"},
                      RoundTrip{u"caf\u00E9", "caf\xC3\xA9"},
                      RoundTrip{u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
                      RoundTrip{u"\u20AC", "\xE2\x82\xAC"},
                      RoundTrip{u"\uFFFD\uFFFF", "\xEF\xBF\xBD\xEF\xBF\xBF"},
                      RoundTrip{u"\U0001F600", "\xF0\x9F\x98\x80"},
                      RoundTrip{u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
                      RoundTrip{std::u16string(u"a\0b", 3), std::string("a\0b", 3)}));

TEST(Utf16ToUtf8, ReplacesEachUnpairedSurrogate) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD83D}), "a" + replacement);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, u'a'}), replacement + "a");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'x', 0xD83D, 0xDE00}),
            replacement + "x\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, 0xD83D}), replacement + replacement);
}

struct InvalidUtf8 {
  std::string bytes;
  std::u16string expected;
};

class Utf8ToUtf16Invalid : public ::testing::TestWithParam<InvalidUtf8> {};

// Each maximal ill-formed subsequence becomes one U+FFFD and the bytes after
// it are decoded normally.
TEST_P(Utf8ToUtf16Invalid, ReplacesIllFormedSequences) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().bytes), GetParam().expected);
  EXPECT_FALSE(IsValidUtf8(GetParam().bytes));
  EXPECT_FALSE(IsValidUtf8("ok \xEF\xBF\xBD " + GetParam().bytes + " ok"));
}

INSTANTIATE_TEST_SUITE_P(
    Text, Utf8ToUtf16Invalid,
    ::testing::Values(InvalidUtf8{"\x80", u"\uFFFD"},  // lone trail byte
                      InvalidUtf8{"\xC3", u"\uFFFD"},  // truncated at the end
                      InvalidUtf8{"\xE2\x82"
                                  "A",
                                  u"\uFFFD"
                                  "A"},                                    // truncated, then ASCII
                      InvalidUtf8{"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong "/"
                      InvalidUtf8{"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong
                      InvalidUtf8{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
                      InvalidUtf8{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // > U+10FFFF
                      InvalidUtf8{"\xFF"
                                  "a\xFE",
                                  u"\uFFFD"
                                  "a\uFFFD"},
                      InvalidUtf8{"\xF0\x9F\x98"
                                  "\xC3\xA9",
                                  u"\uFFFD\u00E9"}));

TEST(NullTexts, GiveEmptyResults) {
  EXPECT_EQ(WideToUtf8(nullptr), "");
  EXPECT_TRUE(WideView(nullptr).empty());
  EXPECT_TRUE(NarrowView(nullptr).empty());
  EXPECT_EQ(EscapeXmlText(static_cast<const char16_t*>(nullptr)), u"");
}

TEST(WideToUtf8, ConvertsTheWholeZeroTerminatedText) {
  EXPECT_EQ(WideToUtf8(u"Vid\u00E9o \U0001F3AC"), "Vid\xC3\xA9o \xF0\x9F\x8E\xAC");
  EXPECT_EQ(WideView(u"abc"), u"abc");
  EXPECT_EQ(NarrowView("abc"), "abc");
}

TEST(EscapeXmlText, EscapesAmpersandAndAngleBracketsOnly) {
  EXPECT_EQ(EscapeXmlText(u"Salt & Pepper"), u"Salt &amp; Pepper");
  EXPECT_EQ(EscapeXmlText(u"&amp;"), u"&amp;amp;");
  EXPECT_EQ(EscapeXmlText(u"<b>bold</b>"), u"&lt;b&gt;bold&lt;/b&gt;");
  EXPECT_EQ(EscapeXmlText(u"\"quoted\" 'text' \u00E9\r\n"), u"\"quoted\" 'text' \u00E9\r\n");
  EXPECT_EQ(EscapeXmlText(std::u16string_view(u"a&<>", 4)), u"a&amp;&lt;&gt;");
}

struct Segment {
  std::u16string text;
  std::string encoded;
};

class EncodePathSegmentCases : public ::testing::TestWithParam<Segment> {};

TEST_P(EncodePathSegmentCases, KeepsUnreservedAndEscapesUtf8Bytes) {
  EXPECT_EQ(EncodePathSegment(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Text, EncodePathSegmentCases,
    ::testing::Values(Segment{u"", ""}, Segment{u"AZaz09-_.~", "AZaz09-_.~"},
                      Segment{u"john doe", "john%20doe"}, Segment{u"Jos\u00E9", "Jos%C3%A9"},
                      Segment{u"name\r", "name%0D"},
                      Segment{u"../a/b?c#d&e=f+g%", "..%2Fa%2Fb%3Fc%23d%26e%3Df%2Bg%25"},
                      Segment{u"\U0001F600", "%F0%9F%98%80"},
                      Segment{std::u16string(u"a\0b", 3), "a%00b"}));

TEST(AsciiLower, FoldsAsciiLettersOnly) {
  EXPECT_EQ(AsciiLower(u"PrIvAtE"), u"private");
  EXPECT_EQ(AsciiLower(u"\u00C9T\u00C9 @[`{"), u"\u00C9t\u00C9 @[`{");
}

TEST(CopyToBuffer, WritesTextAndTerminatorWhenTheyFit) {
  char16_t buffer[6];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  ASSERT_TRUE(CopyToBuffer(u"hello", buffer, 6));
  EXPECT_EQ(std::u16string_view(buffer), u"hello");

  ASSERT_TRUE(CopyToBuffer(u"", buffer, 1));
  EXPECT_EQ(buffer[0], u'\0');
}

TEST(CopyToBuffer, WritesNothingWhenTheTerminatorWouldNotFit) {
  char16_t buffer[6];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_FALSE(CopyToBuffer(u"hello!", buffer, 6));
  EXPECT_FALSE(CopyToBuffer(u"", buffer, 0));
  EXPECT_FALSE(CopyToBuffer(u"a", nullptr, 6));
  EXPECT_EQ(std::u16string_view(buffer, 6), u"######");
}

// The host's text type (wchar_t on Windows, char16_t elsewhere) reaches
// every helper that takes a zero-terminated text or a caller buffer, unit
// for unit and without a copy.
TEST(HostText, PassesThroughTheHelpersUnitForUnit) {
  const std::u16string text = u"caf\u00E9 & \U0001F3AC";
  const ReelpostChar* host = ToHost(text.c_str());
  EXPECT_EQ(FromHost(host), text.c_str());
  EXPECT_EQ(WideView(host), text);
  EXPECT_EQ(WideView(static_cast<const ReelpostChar*>(nullptr)), u"");
  EXPECT_EQ(WideToUtf8(host), "caf\xC3\xA9 & \xF0\x9F\x8E\xAC");
  EXPECT_EQ(EscapeXmlText(host), u"caf\u00E9 &amp; \U0001F3AC");

  ReelpostChar buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), ReelpostChar{'#'});
  EXPECT_FALSE(CopyToBuffer(text, buffer, text.size()));
  EXPECT_EQ(buffer[0], ReelpostChar{'#'});
  ASSERT_TRUE(CopyToBuffer(text, buffer, text.size() + 1));
  EXPECT_EQ(WideView(buffer), text);
}

// Every unit below U+0020 but TAB, LF and CR; nothing else, not DEL or the
// C1 controls either, which XML 1.0 allows.
TEST(HoldsXmlForbiddenControlTest, OnlyTheControlsXmlForbidsAnywhere) {
  for (char16_t unit = 0; unit < 0x20; ++unit) {
    const std::u16string text = u"a" + std::u16string(1, unit) + u"b";
    const bool allowed = unit == u'\t' || unit == u'\n' || unit == u'\r';
    EXPECT_EQ(HoldsXmlForbiddenControl(text), !allowed) << static_cast<int>(unit);
  }
  for (const std::u16string_view text :
       {u"", u"Holiday \"2024\" & <friends>", u"\u007F\u0085\u00A0\uFEFF", u"\U0001F3AC",
        u"line\r\nnext\tcolumn"}) {
    EXPECT_FALSE(HoldsXmlForbiddenControl(text)) << Utf16ToUtf8(text);
  }
}

TEST(IsSafeHeaderValueTest, ValuesThatCouldAddLinesAreUnsafe) {
  EXPECT_TRUE(IsSafeHeaderValue(""));
  EXPECT_TRUE(IsSafeHeaderValue("DQAAAH4AAAB-token_with.punctuation="));
  EXPECT_TRUE(IsSafeHeaderValue("token-from-a-crlf-reply\r"));
  for (const std::string& value :
       {std::string("a\nX-Injected: 1"), std::string("a\r\n"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeHeaderValue(value)) << ::testing::PrintToString(value);
  }
}

}  // namespace
}  // namespace reelpost::platform
