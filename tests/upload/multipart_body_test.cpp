#include "upload/multipart_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/text.h"
#include "support/loopback_server.h"

namespace reelpost::upload {
namespace {

const FormFields kDescribed = {
    {"auth_token", "TOKEN123"},
    {"category_scheme", "http://api.example.test/schemas/2007/categories.cat"},
    {"client_id", "ignored"},
    {"developer_key", "KEY456"},
    {"privacy", "false"},
    {"video_category", "Film&Animation"},
    {"video_description", "A &amp; B"},
    {"video_tags", "cats, &lt;dogs&gt;"},
    {"video_title", "Caf\xC3\xA9 &amp; more"},
};

std::vector<FilePart> OnePart(std::u16string path) {
  return {{u"field_uploadfile", std::move(path), u"application/octet-stream"}};
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(MakeBoundaryTest, TwoDashesThenEightUpperCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string boundary = MakeBoundary();
    ASSERT_EQ(boundary.size(), 10u);
    EXPECT_TRUE(boundary.starts_with("--")) << boundary;
    EXPECT_TRUE(std::all_of(boundary.begin() + 2, boundary.end(), IsUpperHex)) << boundary;
    seen.insert(boundary);
  }
  EXPECT_GT(seen.size(), 190u);
}

TEST(MakeBoundaryTest, FormatsTheLowSixteenBitsOfTwoDraws) {
  std::srand(7);
  const unsigned first = static_cast<unsigned>(std::rand()) & 0xFFFFu;
  const unsigned second = static_cast<unsigned>(std::rand()) & 0xFFFFu;
  char expected[16];
  std::snprintf(expected, sizeof expected, "--%04X%04X", first, second);
  std::srand(7);
  EXPECT_EQ(MakeBoundary(), expected);
}

TEST(BuildRequestHeadersTest, FourLinesInOrderWithoutTrailingLineEnd) {
  const auto headers = BuildRequestHeaders(
      kDescribed, OnePart(u"/home/me/My Videos/holiday clip.mp4"), "--0A1B2C3D");
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ(*headers,
            "Authorization: GoogleLogin auth=TOKEN123\r\n"
            "X-GData-Key: key=KEY456\r\n"
            "Slug: holiday clip.mp4\r\n"
            "Content-Type: multipart/related; boundary=--0A1B2C3D");
}

TEST(BuildRequestHeadersTest, OnlyTheFirstFilePartNamesTheSlug) {
  std::vector<FilePart> parts = OnePart(u"/a/first.mp4");
  parts.push_back({u"f", u"/b/second.mp4", u"video/mp4"});
  const auto headers = BuildRequestHeaders(kDescribed, parts, "--00000000");
  ASSERT_TRUE(headers.has_value());
  EXPECT_NE(headers->find("Slug: first.mp4\r\n"), std::string::npos);
  EXPECT_EQ(headers->find("second"), std::string::npos);
}

TEST(BuildRequestHeadersTest, UndescribedUploadGivesNoHeaders) {
  FormFields no_token = kDescribed;
  no_token.erase("auth_token");
  FormFields no_key = kDescribed;
  no_key.erase("developer_key");
  EXPECT_FALSE(BuildRequestHeaders(no_token, OnePart(u"/a.mp4"), "--00000000"));
  EXPECT_FALSE(BuildRequestHeaders(no_key, OnePart(u"/a.mp4"), "--00000000"));
  EXPECT_FALSE(BuildRequestHeaders(kDescribed, {}, "--00000000"));
  // Present but empty is described: the service judges the credentials.
  FormFields empty_token = kDescribed;
  empty_token["auth_token"] = "";
  EXPECT_TRUE(BuildRequestHeaders(empty_token, OnePart(u"/a.mp4"), "--00000000"));
}

TEST(BuildRequestHeadersTest, CredentialThatWouldEndItsLineGivesNoHeaders) {
  for (const std::string key : {"auth_token", "developer_key"}) {
    FormFields fields = kDescribed;
    fields[key] = "value\nX-Injected: yes";
    EXPECT_FALSE(BuildRequestHeaders(fields, OnePart(u"/a.mp4"), "--00000000")) << key;
  }
}

struct SlugCase {
  std::u16string path;
  std::string slug;
};

class SlugFileNameTest : public ::testing::TestWithParam<SlugCase> {};

TEST_P(SlugFileNameTest, LastComponentInUtf8WithControlsEscaped) {
  EXPECT_EQ(SlugFileName(GetParam().path), GetParam().slug);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SlugFileNameTest,
    ::testing::Values(SlugCase{u"/videos/clip.mp4", "clip.mp4"}, SlugCase{u"clip.mp4", "clip.mp4"},
                      SlugCase{u"/v/with space & 100%.mp4", "with space & 100%.mp4"},
                      SlugCase{u"/v/caf\u00e9 \u65e5\u672c.mp4",
                               "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.mp4"},
                      SlugCase{u"/v/a\r\nX-Evil: 1.mp4", "a%0D%0AX-Evil: 1.mp4"},
                      SlugCase{u"/v/tab\there\x01\x1F\x7F.mp4", "tab%09here%01%1F%7F.mp4"},
                      SlugCase{u"/v/dir/", ""}));

// The Atom part byte for byte: the delimiter, its content type, the entry
// with its namespaces and tabs, and the CR LF before the next delimiter.
TEST(BuildAtomPartTest, WritesTheEntryByteForByte) {
  FormFields fields = kDescribed;
  fields["privacy"] = "true";
  EXPECT_EQ(BuildAtomPart(fields, "--0A1B2C3D"),
            "----0A1B2C3D\r\n"
            "Content-Type: application/atom+xml; charset=UTF-8\r\n"
            "\r\n"
            "<?xml version=\"1.0\"  encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
            "<entry xmlns=\"http://www.w3.org/2005/Atom\" \txmlns:media=\"http://search.yahoo.com/"
            "mrss/\" \txmlns:yt=\"http://gdata.youtube.com/schemas/2007\">\r\n"
            "\t<media:group>\r\n"
            "\t\t<media:title type=\"plain\">Caf\xC3\xA9 &amp; more</media:title>\r\n"
            "\t\t<media:description type=\"plain\">A &amp; B</media:description>\r\n"
            "\t\t<media:category scheme=\"http://api.example.test/schemas/2007/categories.cat\">"
            "Film&Animation</media:category>\r\n"
            "\t\t<media:keywords>cats, &lt;dogs&gt;</media:keywords>\r\n"
            "\t\t<yt:private/>\r\n"
            "\t</media:group>\r\n"
            "</entry>\r\n"
            "\r\n");
}

class PrivacyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PrivacyTest, OnlyExactlyTrueWritesThePrivateElement) {
  FormFields fields = kDescribed;
  fields["privacy"] = GetParam();
  const std::string part = BuildAtomPart(fields, "--00000000");
  const bool is_private = GetParam() == "true";
  EXPECT_EQ(part.find("<yt:private/>") != std::string::npos, is_private);
  if (is_private) {
    EXPECT_NE(part.find("</media:keywords>\r\n\t\t<yt:private/>\r\n\t</media:group>"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, PrivacyTest,
                         ::testing::Values("true", "false", "True", "TRUE", "", "true ", "yes"));

TEST(BuildAtomPartTest, MissingKeysGiveEmptyElementsAndTheSameBytesTwice) {
  const std::string part = BuildAtomPart({}, "--00000000");
  EXPECT_NE(part.find("<media:title type=\"plain\"></media:title>"), std::string::npos);
  EXPECT_NE(part.find("<media:category scheme=\"\"></media:category>"), std::string::npos);
  EXPECT_EQ(part.find("private"), std::string::npos);
  EXPECT_EQ(BuildAtomPart(kDescribed, "--12345678"), BuildAtomPart(kDescribed, "--12345678"));
  EXPECT_TRUE(part.ends_with("</entry>\r\n\r\n"));
}

TEST(BodyPiecesTest, PartHeaderAndClosingDelimiter) {
  EXPECT_EQ(BuildFilePartHeader("--0A1B2C3D", "application/octet-stream"),
            "----0A1B2C3D\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: binary\r\n"
            "\r\n");
  EXPECT_EQ(BuildClosingDelimiter("--0A1B2C3D"), "\r\n----0A1B2C3D--");
}

TEST(ComputeBodyLengthTest, SumsEveryPieceAndTheFileSizes) {
  const testing::TempDir folder;
  const std::string first = folder.WriteFile("first.bin", std::string(1000, 'x'));
  const std::string second = folder.WriteFile("second.bin", "");
  const std::string third = folder.WriteFile("third.bin", std::string(70000, 'y'));
  UploadDescription description;
  description.form_fields = kDescribed;
  for (const std::string& path : {first, second, third}) {
    description.file_parts.push_back(
        {u"f", platform::Utf8ToUtf16(path), u"application/octet-stream"});
  }
  description.file_parts.push_back({u"f", u"/no/such/file", u"video/mp4"});

  const std::string boundary = "--0A1B2C3D";
  const uint64_t header = BuildFilePartHeader(boundary, "application/octet-stream").size();
  const uint64_t missing_header = BuildFilePartHeader(boundary, "video/mp4").size();
  const BodyLength length = ComputeBodyLength(description, boundary);
  EXPECT_EQ(length.file_bytes, 71000u);
  EXPECT_EQ(length.body_bytes, BuildAtomPart(kDescribed, boundary).size() + 3 * (header + 2) +
                                   (missing_header + 2) + 71000u +
                                   BuildClosingDelimiter(boundary).size());
}

}  // namespace
}  // namespace reelpost::upload
