/*
 * Pins down the percent-encoding of form values, first with a table of whole strings and then with
 * a sweep over all 256 byte values. The sweep compares Encode with EscapeByte, whose digits are
 * checked by the last test, so a fault in the shared hex code cannot hide.
 */
#include "account/curl_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace reelpost::account {
namespace {

struct EncodeCase {
  std::string input;
  std::string expected;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesAsTheLoginFormExpects) {
  EXPECT_EQ(CURLEncode::Encode(GetParam().input), GetParam().expected);
}

// Inputs with an explicit length are built that way where a NUL matters: from a plain literal,
// "a\0b" would end after the "a". A space must become "%20", not "+".
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeTest,
    ::testing::Values(
        EncodeCase{"", ""}, EncodeCase{"user.name@example.com", "user.name%40example.com"},
        EncodeCase{"a b&c=d+e~f", "a%20b%26c%3Dd%2Be%7Ef"},
        EncodeCase{"AZaz09'()*-._", "AZaz09'()*-._"},
        EncodeCase{"\"<>%\\^[]`+$,@:;/!#?=&",
                   "%22%3C%3E%25%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%2F%21%23%3F%3D%26"},
        // Outside "!".."z": controls, space, the braces, bar, tilde, DEL.
        EncodeCase{std::string("\x01\t\n\r ", 5), "%01%09%0A%0D%20"},
        EncodeCase{"{|}~\x7F", "%7B%7C%7D%7E%7F"}, EncodeCase{std::string("a\0b", 3), "a%00b"},
        // Bytes 0x80..0xFF by their unsigned value, upper-case digits.
        EncodeCase{"\xE9\x80\xFF", "%E9%80%FF"}, EncodeCase{"caf\xC3\xA9", "caf%C3%A9"}));

TEST(CURLEncodeTest, KeepsExactlyLettersDigitsAndSevenMarks) {
  std::string kept;
  // An int counter can reach 256 and end the loop, which an unsigned char never could.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string encoded = CURLEncode::Encode(one);
    if (encoded == one) {
      kept += one;
    } else {
      EXPECT_EQ(encoded, CURLEncode::EscapeByte(static_cast<unsigned char>(byte))) << byte;
    }
  }
  // Bytes are collected in ascending order, so the expected text is in ASCII order: 62 letters and
  // digits plus seven marks.
  EXPECT_EQ(kept, "'()*-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
}

TEST(CURLEncodeTest, UnsafeCharactersAreTheTwentyOne) {
  EXPECT_EQ(CURLEncode::kUnsafeCharacters.size(), 21u);
}

TEST(CURLEncodeTest, ByteToHexGivesTwoUpperCaseDigits) {
  EXPECT_EQ(CURLEncode::ByteToHex(0x00), "00");
  EXPECT_EQ(CURLEncode::ByteToHex(0x0A), "0A");
  EXPECT_EQ(CURLEncode::ByteToHex(0x7E), "7E");
  EXPECT_EQ(CURLEncode::ByteToHex(0xAB), "AB");
  EXPECT_EQ(CURLEncode::ByteToHex(0xFF), "FF");
  EXPECT_EQ(CURLEncode::EscapeByte(0x0F), "%0F");
}

}  // namespace
}  // namespace reelpost::account
