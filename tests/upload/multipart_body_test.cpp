/*
 * Pins the exact bytes of an upload request and the length announced for it, without sending
 * anything. A boundary is drawn first and then goes into the request headers, the Atom part, the
 * file part headers and the closing delimiter, so its tests script the random source to make the
 * draws repeatable. The boundary carries two leading dashes of its own and a delimiter puts two
 * more in front, which is why four appear in the body. The length test adds up the sizes of the
 * same built pieces, so length and content cannot drift apart unnoticed.
 */
#include "upload/multipart_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "support/fresh_process.h"
#include "support/loopback_server.h"

namespace reelpost::upload {
namespace {

// Title, description and tags already hold XML entities, which the builder copies as they are:
// &amp; must not become &amp;amp;. The client_id belongs to neither headers nor entry, and the
// whole-text comparisons below would show it if it leaked in.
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

// Written out because std::isxdigit also accepts lower case, which a boundary must not contain.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

UploadDescription Described(FormFields fields = kDescribed) {
  UploadDescription description;
  description.form_fields = std::move(fields);
  description.file_parts = OnePart(u"/videos/holiday.mp4");
  return description;
}

// Uses EXPECT_TRUE because GoogleTest's ASSERT macros return without a value and do not compile in
// a function that returns a string. After a failure the caller still gets a text, so callers check
// its size.
std::string Boundary(const UploadDescription& description) {
  std::string boundary;
  EXPECT_TRUE(MakeBoundary(description, boundary).ok());
  return boundary;
}

// Hands out the given 32-bit values, first byte first, and counts the draws.
class ScriptedBits {
 public:
  explicit ScriptedBits(std::vector<uint32_t> values) : values_(std::move(values)) {}

  // The returned function keeps a pointer to this object, so the object must outlive it; in return
  // draws() shows how far the script has been used.
  RandomFill Fill() {
    return [this](std::span<std::byte> out) {
      // A script that has run out, or a request for another size than four bytes, fails instead of
      // being served. A test thus notices a draw it did not plan for, and an empty script acts as
      // a source that fails at once.
      if (draws_ == values_.size() || out.size() != 4) {
        return platform::Status(platform::kErrorInvalidParameter);
      }
      const uint32_t value = values_[draws_++];
      // Most significant byte first: 0x456723C6 is handed out as 45, 67, 23, C6 by shifts of 24,
      // 16, 8 and 0. The shift binds tighter than the mask, so the mask applies to the shifted
      // value.
      for (std::size_t i = 0; i < 4; ++i) out[i] = std::byte(value >> (24 - 8 * i) & 0xFF);
      return platform::Status::Ok();
    };
  }
  std::size_t draws() const { return draws_; }

 private:
  std::vector<uint32_t> values_;
  // Both the index of the next value and the count of values handed out; a refused call does not
  // move it.
  std::size_t draws_ = 0;
};

TEST(MakeBoundaryTest, TwoDashesThenEightUpperCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string boundary = Boundary(Described());
    ASSERT_EQ(boundary.size(), 10u);
    EXPECT_TRUE(boundary.starts_with("--")) << boundary;
    EXPECT_TRUE(std::all_of(boundary.begin() + 2, boundary.end(), IsUpperHex)) << boundary;
    seen.insert(boundary);
  }
  // Random values may repeat, so a few duplicates are tolerated. With 200 draws from 2^32 values
  // even one is rare, about 1 in 216000, whereas a generator stuck on few values fails clearly.
  EXPECT_GT(seen.size(), 190u);
}

// Every process used to start from the same generator state, so each one's
// first upload had the same boundary: a video or a description holding it
// was refused, and always.
TEST(MakeBoundaryTest, TheFirstBoundaryOfTwoProcessesDiffers) {
  const auto first_boundary = [] { return Boundary(Described()); };
  const std::string first = testing::TextOfFreshProcess(first_boundary);
  const std::string second = testing::TextOfFreshProcess(first_boundary);
  // Sizes come first, so that an empty or otherwise unexpected text from one of the processes is
  // not taken for a boundary that happens to differ.
  ASSERT_EQ(first.size(), 10u) << first;
  ASSERT_EQ(second.size(), 10u) << second;
  EXPECT_NE(first, second);
}

TEST(MakeBoundaryTest, FormatsThirtyTwoBitsFirstByteFirst) {
  // The source delivers the bytes 45, 67, 23, C6 and the digits must follow in that order. Reading
  // them as a native integer on a little-endian machine would give C6236745 instead.
  ScriptedBits bits({0x456723C6u});
  std::string boundary;
  ASSERT_TRUE(MakeBoundary(Described(), boundary, bits.Fill()).ok());
  EXPECT_EQ(boundary, "--456723C6");
}

// Wherever a text of the request holds the first draw, the second is used.
TEST(MakeBoundaryTest, DrawsAgainWhileATextOfTheRequestHoldsTheBoundary) {
  const auto with_field = [](const std::string& key, const std::string& value) {
    FormFields fields = kDescribed;
    fields[key] = value;
    return Described(fields);
  };
  UploadDescription in_file_name = Described();
  in_file_name.file_parts[0].file_path = u"/videos/take --456723C6.mp4";
  UploadDescription in_content_type = Described();
  // A second part is added so that the search has to go past the first one, which holds nothing
  // suspicious.
  in_content_type.file_parts.push_back({u"f", u"/videos/b.mp4", u"video/x--456723C6"});
  const struct {
    const char* where;
    UploadDescription description;
  } cases[] = {
      {"title", with_field("video_title", "Cut ----456723C6 final")},
      {"description", with_field("video_description", "line\r\n--456723C6--")},
      {"keywords", with_field("video_tags", "a,--456723C6")},
      {"category", with_field("video_category", "--456723C6")},
      {"scheme", with_field("category_scheme", "http://x.test/--456723C6")},
      {"file name", in_file_name},
      {"second part's content type", in_content_type},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // The first value gives the boundary held by the case's text, the second one that is free. A
    // new script per case starts the count at zero, so two draws mean one rejection and then
    // immediate acceptance.
    ScriptedBits bits({0x456723C6u, 0x0A1B2C3Du});
    std::string boundary;
    ASSERT_TRUE(MakeBoundary(c.description, boundary, bits.Fill()).ok());
    EXPECT_EQ(boundary, "--0A1B2C3D");
    EXPECT_EQ(bits.draws(), 2u);
  }

  // The bare digits, or another case, are not the boundary.
  ScriptedBits bits({0x456723C6u});
  std::string boundary;
  ASSERT_TRUE(
      MakeBoundary(with_field("video_title", "456723C6 --456723c6"), boundary, bits.Fill()).ok());
  EXPECT_EQ(boundary, "--456723C6");
}

TEST(MakeBoundaryTest, FailsWithoutABoundaryWhenTheSourceFailsOrKeepsRepeatingAHeldOne) {
  ScriptedBits failing({});
  // The empty script makes the first draw fail. The old text in boundary must be gone afterwards,
  // so a caller that overlooks the error cannot send a leftover boundary.
  std::string boundary = "stale";
  EXPECT_EQ(MakeBoundary(Described(), boundary, failing.Fill()).win32_error(),
            platform::kErrorInvalidParameter);
  EXPECT_EQ(boundary, "");

  FormFields fields = kDescribed;
  fields["video_title"] = "--00000000";
  // Each zero gives --00000000, which the title holds, so no draw is ever accepted. The script is
  // one value longer than the limit, so it is the limit that ends the search and not an exhausted
  // script; the draw count below confirms it.
  ScriptedBits stuck(std::vector<uint32_t>(kMaxBoundaryDraws + 1, 0));
  EXPECT_FALSE(MakeBoundary(Described(fields), boundary, stuck.Fill()).ok());
  EXPECT_EQ(boundary, "");
  EXPECT_EQ(stuck.draws(), static_cast<std::size_t>(kMaxBoundaryDraws));
}

TEST(BuildRequestHeadersTest, FourLinesInOrderWithoutTrailingLineEnd) {
  const auto headers = BuildRequestHeaders(
      kDescribed, OnePart(u"/home/me/My Videos/holiday clip.mp4"), "--0A1B2C3D");
  ASSERT_TRUE(headers.has_value());
  // The whole block is compared, so order, line ends and the missing CR LF after the last line are
  // fixed together. Of the path just the last component reaches the Slug, with its space
  // unchanged.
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
  // Without a file part there is no name for the Slug, so the headers are refused even though both
  // credentials are there.
  EXPECT_FALSE(BuildRequestHeaders(kDescribed, {}, "--00000000"));
  // Present but empty is described: the service judges the credentials.
  FormFields empty_token = kDescribed;
  empty_token["auth_token"] = "";
  EXPECT_TRUE(BuildRequestHeaders(empty_token, OnePart(u"/a.mp4"), "--00000000"));
}

TEST(BuildRequestHeadersTest, CredentialThatWouldEndItsLineGivesNoHeaders) {
  for (const std::string key : {"auth_token", "developer_key"}) {
    FormFields fields = kDescribed;
    // A lone LF is enough for the refusal; no CR has to stand before it.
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

// Controls, DEL (0x7F) included, become a percent sign and two upper-case hex digits, so a tab
// gives %09. A percent sign already in the name stays as it is, letters outside ASCII go out as
// their UTF-8 bytes, and a path ending in a slash has an empty last component.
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
  // Set to true so that the optional private element is part of the comparison as well.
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
  // One comparison checks both directions: the element must be there for "true" and absent for the
  // other values.
  EXPECT_EQ(part.find("<yt:private/>") != std::string::npos, is_private);
  if (is_private) {
    EXPECT_NE(part.find("</media:keywords>\r\n\t\t<yt:private/>\r\n\t</media:group>"),
              std::string::npos);
  }
}

// The value "true " with its trailing space shows that the whole text is compared, not a prefix,
// and "True" and "TRUE" show that case counts.
INSTANTIATE_TEST_SUITE_P(Values, PrivacyTest,
                         ::testing::Values("true", "false", "True", "TRUE", "", "true ", "yes"));

TEST(BuildAtomPartTest, MissingKeysGiveEmptyElementsAndTheSameBytesTwice) {
  // No fields at all is no error here: each missing text becomes an empty element. Refusing an
  // upload without credentials is left to BuildRequestHeaders.
  const std::string part = BuildAtomPart({}, "--00000000");
  EXPECT_NE(part.find("<media:title type=\"plain\"></media:title>"), std::string::npos);
  EXPECT_NE(part.find("<media:category scheme=\"\"></media:category>"), std::string::npos);
  EXPECT_EQ(part.find("private"), std::string::npos);
  // A length computed from one build of the part is right for the body only if a second build
  // gives the same bytes.
  EXPECT_EQ(BuildAtomPart(kDescribed, "--12345678"), BuildAtomPart(kDescribed, "--12345678"));
  EXPECT_TRUE(part.ends_with("</entry>\r\n\r\n"));
}

TEST(BodyPiecesTest, PartHeaderAndClosingDelimiter) {
  EXPECT_EQ(BuildFilePartHeader("--0A1B2C3D", "application/octet-stream"),
            "----0A1B2C3D\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: binary\r\n"
            "\r\n");
  // The delimiter opens with a CR LF of its own, in addition to the one that ends the last part.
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
  // A file that does not exist adds no file bytes, yet its header and CR LF are counted. Measuring
  // does not report the missing file; the result is simply a length without it.
  description.file_parts.push_back({u"f", u"/no/such/file", u"video/mp4"});

  const std::string boundary = "--0A1B2C3D";
  const uint64_t header = BuildFilePartHeader(boundary, "application/octet-stream").size();
  // Measured separately because the header's size depends on its content type: "video/mp4" is 15
  // characters shorter than "application/octet-stream".
  const uint64_t missing_header = BuildFilePartHeader(boundary, "video/mp4").size();
  const BodyLength length = ComputeBodyLength(description, boundary);
  EXPECT_EQ(length.file_bytes, 71000u);
  // The 2 added to each header is the CR LF after the part's content, owed by the empty and the
  // missing file too. The files give 1000 + 0 + 70000 = 71000.
  EXPECT_EQ(length.body_bytes, BuildAtomPart(kDescribed, boundary).size() + 3 * (header + 2) +
                                   (missing_header + 2) + 71000u +
                                   BuildClosingDelimiter(boundary).size());
}

}  // namespace
}  // namespace reelpost::upload
