#include "emulator/emulator.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulator/captcha_challenges.h"
#include "emulator/captcha_image.h"
#include "emulator/faults.h"
#include "emulator/png_writer.h"
#include "emulator/text.h"
#include "emulator_fixture.h"
#include "support/sha256.h"

namespace {

using namespace reelpost::emulator_testing;
using reelpost::emulator::Emulator;
using reelpost::testing::Sha256Hex;
using namespace std::chrono_literals;
using namespace std::string_literals;

// tolower is undefined for negative values other than EOF, so each char goes through unsigned char
// first.
std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads the first four bytes and ignores the rest, so callers can pass a longer view but must know
// that four are there. The cast keeps a byte of 0x80 or more from being sign-extended: 00 00 01 02
// gives 258.
uint32_t BigEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

// Bit by bit, so it shares nothing with the emulator's table-driven one.
uint32_t BitwiseCrc32(std::string_view bytes) {
  // 0u - (crc & 1u) is all ones when the lowest bit is set and 0 otherwise, so the constant is
  // mixed in for set bits without a branch. Empty input gives ~0xffffffff = 0.
  uint32_t crc = 0xffffffffu;
  for (char byte : bytes) {
    crc ^= static_cast<uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Filled while ReadStoredPng() goes along, so after an error it holds what was read up to that
// point.
struct DecodedPng {
  std::vector<std::string> chunks;  // types, in order
  uint32_t width = 0;
  uint32_t height = 0;
  std::string format;     // the rest of IHDR: depth, colour type, methods
  std::string scanlines;  // the image data, inflated
};

// Reads a PNG whose image data is stored (uncompressed) deflate blocks,
// checking every length, CRC, the zlib header and the Adler-32. Returns what
// is wrong, or "" when nothing is.
std::string ReadStoredPng(std::string_view png, DecodedPng& out) {
  if (!png.starts_with("\x89PNG\r\n\x1a\n")) return "no PNG signature";
  std::string zlib;
  for (std::size_t at = 8; at < png.size();) {
    // A chunk has 12 bytes around its data: length, type and CRC, four each. The first comparison
    // makes sure the subtraction in the second cannot wrap, and that the length field is there to
    // read. An IHDR with 13 bytes of data needs 25.
    if (png.size() - at < 12 || png.size() - at - 12 < BigEndian32(png.substr(at))) {
      return "a chunk is cut off";
    }
    const uint32_t length = BigEndian32(png.substr(at));
    // The CRC covers type and data but not the length field, so the two are cut out as one piece.
    // The CRC itself follows at at + 8 + length.
    const std::string_view type_and_data = png.substr(at + 4, 4 + length);
    const std::string type(type_and_data.substr(0, 4));
    const std::string_view data = type_and_data.substr(4);
    if (BigEndian32(png.substr(at + 8 + length)) != BitwiseCrc32(type_and_data)) {
      return "wrong CRC in " + type;
    }
    out.chunks.push_back(type);
    // The 13 bytes are a width and a height of four bytes each and five single bytes, which are
    // kept together in format.
    if (type == "IHDR") {
      if (length != 13) return "IHDR of " + std::to_string(length) + " bytes";
      out.width = BigEndian32(data);
      out.height = BigEndian32(data.substr(4));
      out.format = data.substr(8);
    }
    // Image data may be split over several IDAT chunks at any byte. Together they form one zlib
    // stream, so they are joined before any of it is decoded.
    if (type == "IDAT") zlib += data;
    at += 12 + length;
  }
  // Two bytes of header and four of checksum are the least a zlib stream has around its blocks.
  // This also makes the subtractions from at = 2 below start without wrapping.
  if (zlib.size() < 6) return "no image data";
  const auto byte = [&zlib](std::size_t at) { return static_cast<uint8_t>(zlib[at]); };
  // The low four bits must say deflate, the two bytes read as one number must divide by 31, and
  // bit 0x20 would announce a preset dictionary. The header 78 01 passes: 120 * 256 + 1 = 30721 =
  // 31 * 991.
  if ((byte(0) & 0x0f) != 8 || (byte(0) * 256 + byte(1)) % 31 != 0 || (byte(1) & 0x20) != 0) {
    return "not a zlib header";
  }
  std::size_t at = 2;
  // Bit 0 of a block's first byte marks the last block and the next two bits give its type, 0 for
  // stored. Stored data ends on a byte border, so the next block header starts a byte of its own
  // and no bit reader is needed.
  for (bool last = false; !last;) {
    if (zlib.size() - at < 5) return "a deflate block is cut off";
    last = (byte(at) & 1) != 0;
    if ((byte(at) & 0x06) != 0) return "a block that is not stored";
    // The length comes low byte first, followed by its complement. A block of 300 bytes reads 2C
    // 01 D3 FE, as 0x012C ^ 0xFFFF = 0xFED3.
    const uint32_t length = byte(at + 1) | byte(at + 2) << 8;
    if ((length ^ 0xffffu) != (byte(at + 3) | static_cast<uint32_t>(byte(at + 4)) << 8)) {
      return "LEN and NLEN disagree";
    }
    at += 5;
    if (zlib.size() - at < length) return "a stored block is cut off";
    out.scanlines.append(zlib, at, length);
    at += length;
  }
  // Exactly four bytes must be left after the last block, so extra bytes are refused just like
  // missing ones.
  if (zlib.size() - at != 4) return "the zlib stream does not end with its checksum";
  // a sums the bytes starting from 1, b sums the values of a, and both stay below 65521, so they
  // fit in 16 bits each. A single byte 97 gives a = 98 and b = 98, hence 0x00620062.
  uint32_t a = 1;
  uint32_t b = 0;
  for (char c : out.scanlines) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  if (BigEndian32(std::string_view(zlib).substr(at)) != (b << 16 | a)) return "wrong Adler-32";
  return {};
}

TEST_F(EmulatorTest, SignInAnswersWithTheAccountServiceLinesOverVerifiedTls) {
  struct Case {
    const char* form;
    long status;
    std::vector<std::string> lines;  // each must appear as a whole line
  };
  // An unknown account and a wrong password get the same status and error, so the reply does not
  // tell which addresses exist.
  const Case cases[] = {
      {"Email=demo%40reelpost.test&Passwd=demo-password&service=youtube&source=t",
       200,
       {"YouTubeUser=demo"}},
      {"Email=demo%40reelpost.test&Passwd=wrong&service=youtube&source=t",
       403,
       {"Error=BadAuthentication"}},
      {"Email=nobody%40reelpost.test&Passwd=secret&service=youtube&source=t",
       403,
       {"Error=BadAuthentication"}},
      {"Email=captcha%40reelpost.test&Passwd=secret&service=youtube&source=t",
       403,
       {"Error=CaptchaRequired", "CaptchaToken=", "CaptchaUrl="}},
      {"Email=fresh%40reelpost.test&Passwd=secret&service=youtube&source=t",
       403,
       {"Error=NotVerified"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const Reply reply =
        Perform({LoginUrl(), {"Content-Type: application/x-www-form-urlencoded"}, c.form});
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status);
    ASSERT_FALSE(reply.body.empty());
    EXPECT_EQ(reply.body.back(), '\n');
    for (const std::string& line : c.lines) {
      // Matches the start of a line, so an entry such as "CaptchaToken=" stands for that line with
      // whatever value it carries.
      const bool at_line_start =
          reply.body.starts_with(line) || reply.body.find("\n" + line) != std::string::npos;
      EXPECT_TRUE(at_line_start) << line << " in\n" << reply.body;
    }
    // Holds in both directions: a success must carry a token and a refusal must not.
    EXPECT_EQ(reply.body.find("Auth=") != std::string::npos, c.status == 200);
  }

  const std::string token = SignIn();
  // The character set needs no escaping in a header or a form, which the other tests use when they
  // paste tokens in directly.
  EXPECT_GE(token.size(), 64u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(token, SignIn()) << "every sign-in gets a token of its own";

  // With the default store the certificate check must fail before any form is sent. The second
  // accepted code covers a machine whose store cannot be read.
  Request untrusted{LoginUrl(), {}, "Email=x"};
  untrusted.trust_emulator = false;
  const CURLcode refused = Perform(untrusted).code;
  EXPECT_TRUE(refused == CURLE_PEER_FAILED_VERIFICATION || refused == CURLE_SSL_CACERT_BADFILE)
      << curl_easy_strerror(refused);
}

// Goes through three challenges of one account: the first is spent by a wrong answer, the second
// is left alone and the third is solved. The lambda checks each refusal, so a sign-in that slips
// through at the wrong step fails there.
TEST_F(EmulatorTest, CaptchaIsAnsweredOnceAndOnlyRightByItsAccount) {
  // Refused with a challenge; the token of that refusal, "" when there is none.
  const auto challenged = [this](const std::string& form) {
    const Reply reply = SignInAs(form);
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_EQ(LineValue(reply.body, "Error"), "CaptchaRequired") << reply.body;
    return LineValue(reply.body, "CaptchaToken");
  };
  const std::string first = challenged(LoginForm("captcha", "secret"));
  const auto first_answer = emulator_->CaptchaAnswer(first);
  ASSERT_TRUE(first_answer) << first;
  EXPECT_EQ(first_answer->size(), 6u);
  EXPECT_EQ(first_answer->find_first_not_of(reelpost::emulator::kCaptchaAlphabet),
            std::string::npos)
      << *first_answer;

  const std::string second = challenged(LoginForm("captcha", "secret", first, "WRONGX"));
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_FALSE(emulator_->CaptchaAnswer(first)) << "a wrong answer uses the challenge up";
  // Even the right answer does not help once its challenge is spent; the account gets a fresh
  // challenge instead.
  const std::string third = challenged(LoginForm("captcha", "secret", first, *first_answer));
  EXPECT_NE(third, second);

  const auto answer = emulator_->CaptchaAnswer(third);
  ASSERT_TRUE(answer);
  // As typed: lower case, a space before and a line break after.
  const Reply signed_in =
      SignInAs(LoginForm("captcha", "secret", third, "+" + Lowered(*answer) + "%0D%0A"));
  // In the form, "+" is a space and %0D%0A a line break. A 200 therefore shows that blanks around
  // the answer and its letter case do not count.
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  for (const char* line : {"SID", "LSID", "Auth"}) {
    EXPECT_GE(LineValue(signed_in.body, line).size(), 64u) << line << " in\n" << signed_in.body;
  }
  EXPECT_EQ(LineValue(signed_in.body, "YouTubeUser"), "captchauser");
  EXPECT_EQ(Perform(NewPlaylist(LineValue(signed_in.body, "Auth"), "Solved")).status, 201)
      << "the token of a solved sign-in authorizes requests";
  // Solving a challenge removes it as a wrong answer does, so its token no longer leads to an
  // answer.
  EXPECT_FALSE(emulator_->CaptchaAnswer(third));
  EXPECT_FALSE(challenged(LoginForm("captcha", "secret", third, *answer)).empty())
      << "a solved challenge does not sign in twice";
}

TEST_F(EmulatorTest, CaptchaFieldsCountOnlyForTheAccountAndPasswordTheyCameWith) {
  const auto challenge = [this](const std::string& account, const std::string& password) {
    return LineValue(SignInAs(LoginForm(account, password)).body, "CaptchaToken");
  };
  // Two accounts each get a challenge of their own, and the table then misuses both. The sign-ins
  // at the end must still work, which fails if any of the cases spends one of the challenges.
  const std::string mine = challenge("captcha", "secret");
  const std::string theirs = challenge("second", "other");
  const auto my_answer = emulator_->CaptchaAnswer(mine);
  const auto their_answer = emulator_->CaptchaAnswer(theirs);
  ASSERT_TRUE(my_answer && their_answer);

  struct Case {
    const char* name;
    std::string form;
    long status;
    const char* error;  // "" for a sign-in
  };
  // The order of the checks shows in the results: a wrong password is reported as such although
  // the CAPTCHA answer is right, and accounts that need no CAPTCHA keep their usual outcome
  // whatever the two fields say.
  const Case cases[] = {
      {"another account's token and answer", LoginForm("captcha", "secret", theirs, *their_answer),
       403, "CaptchaRequired"},
      {"the right answer with a wrong password", LoginForm("captcha", "wrong", mine, *my_answer),
       403, "BadAuthentication"},
      {"an account without CAPTCHA ignores the fields",
       LoginForm("demo", "demo-password", mine, "WRONGX"), 200, ""},
      {"a refusing account stays refusing", LoginForm("fresh", "secret", mine, *my_answer), 403,
       "NotVerified"},
      {"an answer without a token", LoginForm("captcha", "secret") + "&logincaptcha=" + *my_answer,
       403, "CaptchaRequired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = SignInAs(c.form);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(LineValue(reply.body, "Error"), c.error) << reply.body;
    // The s suffix turns this into a comparison of strings; without it two pointers would be
    // compared. A new token must come with CaptchaRequired and with no other outcome.
    EXPECT_EQ(LineValue(reply.body, "CaptchaToken").empty(), c.error != "CaptchaRequired"s);
  }
  // None of them used either challenge up.
  EXPECT_EQ(SignInAs(LoginForm("captcha", "secret", mine, *my_answer)).status, 200);
  const Reply second = SignInAs(LoginForm("second", "other", theirs, *their_answer));
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(LineValue(second.body, "YouTubeUser"), "seconduser");
}

TEST_F(EmulatorTest, CaptchaPictureIsAPngBesideTheRefusalsUrl) {
  const Reply refusal = SignInAs(LoginForm("captcha", "secret"));
  // Url is absolute and CaptchaUrl is relative to it. The picture's address is found as a browser
  // would resolve it: everything after the last "/" of Url is replaced.
  const std::string url = LineValue(refusal.body, "Url");
  const std::string relative = LineValue(refusal.body, "CaptchaUrl");
  ASSERT_TRUE(relative.starts_with("Captcha?ctoken=")) << refusal.body;
  const std::string image_id = relative.substr(relative.find('=') + 1);
  const std::string picture_url = url.substr(0, url.rfind('/') + 1) + relative;
  EXPECT_EQ(picture_url,
            "https://" + Host("REELPOST_LOGIN_HOST") + "/accounts/Captcha?ctoken=" + image_id);

  const Reply picture = Perform({picture_url});
  ASSERT_EQ(picture.status, 200) << picture.body;
  EXPECT_NE(picture.headers.find("Content-Type: image/png"), std::string::npos) << picture.headers;
  DecodedPng png;
  ASSERT_EQ(ReadStoredPng(picture.body, png), "");
  EXPECT_EQ(png.chunks.front(), "IHDR");
  EXPECT_EQ(png.chunks.back(), "IEND");
  // The five bytes are bit depth 8, colour type 0, compression 0, filter 0 and interlace 0. The s
  // suffix keeps the NUL bytes, at the first of which a plain literal would end.
  EXPECT_EQ(png.format, "\x08\0\0\0\0"s) << "8-bit grayscale, not interlaced";
  // Six letters of a 5x7 font at four times its size, with room around them.
  EXPECT_GT(png.width, 6u * 5 * 4);
  EXPECT_GT(png.height, 7u * 4);
  // Each row is one filter byte followed by one byte per pixel. The loop below relies on this: it
  // finds the filter byte at a multiple of width + 1 and starts x at 1 to skip it.
  ASSERT_EQ(png.scanlines.size(), std::size_t{png.height} * (png.width + 1));
  std::size_t ink = 0;
  for (std::size_t row = 0; row < png.height; ++row) {
    EXPECT_EQ(png.scanlines[row * (png.width + 1)], '\0') << "filter type of row " << row;
    for (std::size_t x = 1; x <= png.width; ++x) {
      // Pixels darker than 100 count as ink, which leaves lighter shading of the background out of
      // the sum.
      ink += static_cast<uint8_t>(png.scanlines[row * (png.width + 1) + x]) < 100 ? 1 : 0;
    }
  }
  // At least 10 font pixels a letter, each 4x4; never most of the picture.
  EXPECT_GE(ink, 6u * 10 * 16);
  EXPECT_LT(ink, std::size_t{png.width} * png.height / 2);
  EXPECT_TRUE(Perform({picture_url}).body == picture.body) << "one challenge, one picture";

  const std::string pictures = "https://" + Host("REELPOST_LOGIN_HOST") + "/accounts/Captcha";
  const std::string token = LineValue(refusal.body, "CaptchaToken");
  // The wrong answer spends the challenge. Its picture has to vanish with it, so the address that
  // worked a moment ago joins the unknown ones below.
  ASSERT_EQ(SignInAs(LoginForm("captcha", "secret", token, "WRONGX")).status, 403);
  for (const std::string& unknown :
       {pictures + "?ctoken=" + image_id, pictures + "?ctoken=" + token,
        pictures + "?ctoken=unknown", pictures + "?ctoken=", pictures}) {
    SCOPED_TRACE(unknown);
    const Reply reply = Perform({unknown});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.headers.find("image/png"), std::string::npos);
  }
}

TEST_F(EmulatorTest, CategoryDocumentParsesWithAssignableAndDeprecatedCategories) {
  const Reply reply = Perform({ApiUrl("/schemas/2007/categories.cat")});
  ASSERT_EQ(reply.status, 200);
  // libxml2 hands out documents and attribute values that the caller must free, so each is tied to
  // its release function. XML_PARSE_NONET keeps the parser from fetching anything over the
  // network.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(reply.body.data(), static_cast<int>(reply.body.size()), nullptr, nullptr,
                    XML_PARSE_NONET),
      xmlFreeDoc);
  ASSERT_NE(document, nullptr) << reply.body;
  const xmlNode* root = xmlDocGetRootElement(document.get());
  // An element outside any namespace has a null ns, so this must stop the test before the prefix
  // is read through it.
  ASSERT_NE(root->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->prefix), "app");
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "categories");
  std::unique_ptr<xmlChar, void (*)(void*)> scheme(
      xmlGetProp(root, reinterpret_cast<const xmlChar*>("scheme")), xmlFree);
  ASSERT_NE(scheme, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(scheme.get()), kCategoryScheme);

  std::map<std::string, std::string> assignable;
  std::vector<std::string> deprecated;
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    // xmlGetProp returns an allocated copy, or null when the attribute is absent. The text is
    // copied before the free, and an absent attribute becomes "".
    const auto attribute = [child](const char* name) {
      xmlChar* value = xmlGetProp(child, reinterpret_cast<const xmlChar*>(name));
      std::string text = value == nullptr ? "" : reinterpret_cast<const char*>(value);
      xmlFree(value);
      return text;
    };
    bool is_assignable = false;
    bool is_deprecated = false;
    // The marks are child elements. Text between them is a node as well, with a name but no
    // namespace, so asking for ns keeps it from counting as a mark.
    for (const xmlNode* mark = child->children; mark != nullptr; mark = mark->next) {
      const std::string name = reinterpret_cast<const char*>(mark->name);
      is_assignable = is_assignable || (mark->ns != nullptr && name == "assignable");
      is_deprecated = is_deprecated || (mark->ns != nullptr && name == "deprecated");
    }
    // Two bools that differ mean exactly one mark: neither both nor none.
    EXPECT_NE(is_assignable, is_deprecated) << attribute("term");
    if (is_assignable) assignable[attribute("term")] = attribute("label");
    if (is_deprecated) deprecated.push_back(attribute("term"));
  }
  EXPECT_GE(assignable.size(), 12u);
  EXPECT_EQ(assignable["Film"], "Film & Animation");
  EXPECT_EQ(assignable["Tech"], "Science & Technology");
  // Compared as a list, so the order in the document counts too.
  EXPECT_EQ(deprecated, (std::vector<std::string>{"Shortmov", "Videoblog"}));
}

TEST_F(EmulatorTest, UploadIsStoredByteExactAndAnsweredWithItsEntry) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  // Bytes that look like the closing delimiter's start stay file content.
  const std::string data = RandomBytes(300 * 1024 + 7) + "\r\n--" + "\r\n\r\n--5EC3";
  // The title travels as &amp; and is followed through three forms: a plain & in the state, and
  // &amp; again on the page.
  const Reply reply = Perform(Upload(token, UploadBody(AtomEntry("Harbour &amp; boats"), data)));

  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  ASSERT_EQ(reply.status, 201) << reply.body;
  EXPECT_NE(reply.headers.find("Content-Type: application/atom+xml"), std::string::npos);
  const std::string id = VideoIdOf(reply.body);
  ASSERT_EQ(id.size(), 11u) << reply.body;
  // The id from the reply names the stored file. The list of files must be just this one, so
  // temporary files have to be gone by the time the reply arrives.
  const auto stored = emulator_->data_dir() / "videos" / (id + ".bin");
  EXPECT_EQ(StoredFiles(), std::vector<std::filesystem::path>{stored});
  // Comparing inside EXPECT_TRUE keeps 300 KiB of binary data out of the failure message.
  EXPECT_TRUE(ReadFile(stored) == data) << "the stored file differs from the file part";
  const std::string state = emulator_->StateJson();
  EXPECT_NE(state.find("\"sha256\": \"" + Sha256Hex(data) + "\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"size\": " + std::to_string(data.size())), std::string::npos);
  EXPECT_NE(state.find("\"title\": \"Harbour & boats\""), std::string::npos);

  const Reply page = Perform({ApiUrl("/watch?v=" + id)});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<h1>Harbour &amp; boats</h1>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<video controls"), std::string::npos);
  EXPECT_NE(page.body.find("src=\"/videos/" + id + "\""), std::string::npos);
  EXPECT_NE(page.body.find("Private"), std::string::npos);
  // 300 * 1024 + 7 = 307207 random bytes, plus 4 and 10 for the delimiter look-alikes, make
  // 307221. The leading ">" ties the match to the start of the element's text, so a longer number
  // cannot pass.
  EXPECT_NE(page.body.find(">307,221 bytes ("), std::string::npos) << page.body;
  // Both ends of a byte range are inclusive, so 0-99 asks for 100 bytes.
  Request range{ApiUrl("/videos/" + id), {"Range: bytes=0-99"}};
  const Reply head = Perform(range);
  EXPECT_EQ(head.status, 206);
  EXPECT_TRUE(head.body == data.substr(0, 100));
}

// The watch host hosts are told is the API listener itself, so the address
// a host prints from it opens in a browser here, with no route to know of.
TEST_F(EmulatorTest, TheWatchHostIsWhereTheWatchPagesOpen) {
  const std::string watch_host = Host("REELPOST_WATCH_HOST");
  EXPECT_EQ(watch_host, "127.0.0.1:" + std::to_string(emulator_->api_port()));
  EXPECT_EQ("http://" + watch_host + "/watch?v=", emulator_->WatchPageAddress());
  std::stringstream routes(Host("REELPOST_CONNECT_TO"));
  for (std::string route; std::getline(routes, route, ',');) {
    EXPECT_FALSE(route.starts_with("127.0.0.1:")) << route;
  }
  EXPECT_NE(emulator_->ExportLines().find("export REELPOST_WATCH_HOST=" + watch_host + "\n"),
            std::string::npos)
      << emulator_->ExportLines();

  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  const Reply reply = Perform(Upload(token, UploadBody(AtomEntry("Pier"), RandomBytes(4096))));
  ASSERT_EQ(reply.status, 201) << reply.body;
  const std::string page = emulator_->WatchPageAddress() + VideoIdOf(reply.body);
  EXPECT_NE(reply.body.find("<link rel='alternate' type='text/html' href='" + page + "'/>"),
            std::string::npos)
      << reply.body;
  const Reply opened = Perform({page});
  EXPECT_EQ(opened.status, 200);
  EXPECT_NE(opened.body.find("<h1>Pier</h1>"), std::string::npos) << opened.body;
}

// A watch host given by name is told as it is, a port and all; by name
// alone it gets a route to the pages like the other hosts.
TEST(EmulatorWatchHostTest, AGivenWatchHostIsToldAsGivenAndABadOneStopsTheStart) {
  struct Case {
    const char* watch_host;
    bool starts;
    bool routed;
  };
  const Case cases[] = {
      {"watch.example.test", true, true}, {"watch.example.test:8080", true, false},
      {"127.0.0.1:1", true, false},       {"watch.example.test:0", false, false},
      {"watch.example.test:", false, false}, {"watch.example.test:65536", false, false},
      {":8080", false, false},            {"watch.example.test:80:81", false, false},
      {"watch host", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.watch_host);
    TemporaryFolder folder;
    Emulator::Options options;
    options.data_dir = folder.path() / "data";
    options.watch_host = c.watch_host;
    Emulator emulator(std::move(options));
    if (!c.starts) {
      EXPECT_THROW(emulator.Start(), std::invalid_argument);
      continue;
    }
    emulator.Start();
    std::map<std::string, std::string> settings;
    for (const auto& [name, value] : emulator.Environment()) settings[name] = value;
    EXPECT_EQ(settings["REELPOST_WATCH_HOST"], c.watch_host);
    const std::string route = std::string(c.watch_host) +
                              ":80:127.0.0.1:" + std::to_string(emulator.api_port());
    EXPECT_EQ(settings["REELPOST_CONNECT_TO"].find(route) != std::string::npos, c.routed)
        << settings["REELPOST_CONNECT_TO"];
  }
}

TEST_F(EmulatorTest, MalformedUploadsAreRefusedWithWhatWasWrong) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  const std::string data = RandomBytes(64 * 1024);
  const std::string good_body = UploadBody(AtomEntry("Fine"), data);
  const auto without = [](Request& request, const std::string& prefix) {
    std::erase_if(request.headers, [&](const std::string& h) { return h.starts_with(prefix); });
  };
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
    long status;
    const char* says;
  };
  const Case cases[] = {
      {"no authorization", [&](Request& r) { without(r, "Authorization:"); }, 401, "Authorization"},
      {"unknown token",
       [&](Request& r) {
         without(r, "Authorization:");
         r.headers.push_back("Authorization: GoogleLogin auth=made-up");
       },
       401, "token"},
      {"wrong developer key",
       [&](Request& r) {
         without(r, "X-GData-Key:");
         r.headers.push_back("X-GData-Key: key=SomebodyElse");
       },
       403, "developer key"},
      {"no Slug", [&](Request& r) { without(r, "Slug:"); }, 400, "Slug"},
      {"form-data instead of related",
       [&](Request& r) {
         without(r, "Content-Type:");
         r.headers.push_back("Content-Type: multipart/form-data; boundary=--5EC3A9F1");
       },
       400, "multipart/related"},
      {"chunked body", [](Request& r) { r.chunked = true; }, 411, "Content-Length"},
      {"no media:title",
       [&](Request& r) { r.body = UploadBody(AtomEntry("", "Music", false), data); }, 400,
       "media:title"},
      {"deprecated category",
       [&](Request& r) { r.body = UploadBody(AtomEntry("Old", "Shortmov"), data); }, 400,
       "assignable"},
      {"Atom part that does not parse",
       [&](Request& r) { r.body = UploadBody("<entry><media:group>", data); }, 400,
       "does not parse"},
      {"Content-Length shorter than the body",
       [&](Request& r) { r.declared_length = static_cast<curl_off_t>(r.body->size() - 10); }, 400,
       "does not end with"},
      {"empty file part", [&](Request& r) { r.body = UploadBody(AtomEntry("Empty"), ""); }, 400,
       "empty videos"},
      {"no file part",
       [&](Request& r) {
         r.body = "--" + std::string(kBoundary) +
                  "\r\nContent-Type: application/atom+xml; charset=UTF-8\r\n\r\n" +
                  AtomEntry("Alone") + "\r\n--" + kBoundary + "--";
       },
       400, "no file part"},
  };
  // The TLS listener has no fault streams to linger with after a refusal;
  // its peers must get the reply all the same.
  for (const bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? " over TLS" : ""));
      Request request = Upload(token, good_body, tls);
      c.change(request);
      const Reply reply = Perform(request);
      ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
      EXPECT_EQ(reply.status, c.status) << reply.body;
      EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    }
  }
  EXPECT_TRUE(StoredFiles().empty()) << "a refused upload leaves no file behind";
  EXPECT_EQ(emulator_->StateJson().find("\"id\""), std::string::npos);
}

// A refusal is one plain-text line of UTF-8, whatever the request quoted
// into it: libxml2's messages run over lines and echo the document's bytes.
TEST_F(EmulatorTest, RefusalsThatQuoteTheRequestStayOneLineOfUtf8) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  const struct {
    const char* name;
    Request request;
    const char* says;
  } cases[] = {
      {"Atom part not UTF-8", Upload(token, UploadBody(AtomEntry("caf\xe9 \xff"), "data")),
       "does not parse"},
      {"category with a line break", Upload(token, UploadBody(AtomEntry("T", "Fi\r\nlm"), "data")),
       "assignable"},
      {"namespace that is no URI",
       Upload(token, UploadBody("<entry xmlns:a='http://\x8f/'><a:b/></entry>", "data")), "parse"},
      {"playlist entry not UTF-8", NewPlaylist(token, "Trips \xff\xfe"), "does not parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Perform(c.request);
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find_first_of("\r\n"), reply.body.size() - 1) << reply.body;
    EXPECT_EQ(reelpost::emulator::ValidUtf8(reply.body), reply.body) << reply.body;
  }
}

TEST_F(EmulatorTest, BodyShorterThanContentLengthIsRefusedAfterTheReadTimeout) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  const std::string body = UploadBody(AtomEntry("Short"), RandomBytes(100 * 1024));
  // The head is written by hand because it must announce more than is sent, while Perform() would
  // announce and send the same number of bytes.
  std::string head =
      "POST /feeds/users/demo/uploads?client=t HTTP/1.1\r\nHost: " + Host("REELPOST_UPLOAD_HOST") +
      "\r\n";
  for (const std::string& line : Upload(token, body).headers) head += line + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The last 1000 announced bytes are held back and the connection stays open, so the emulator can
  // learn of the shortage just by waiting out body_read_timeout, 2 seconds here.
  const std::string sent = head + body.substr(0, body.size() - 1000);

  // libcurl as a raw client: connect, send the short request, wait for a reply.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  // Connects straight to the listener's port. The routes are not needed, since the Host line in
  // the head already names the upload host.
  const std::string url = "http://127.0.0.1:" + std::to_string(emulator_->upload_port()) + "/";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // libcurl stops after connecting and leaves the connection to curl_easy_send and curl_easy_recv.
  // Both work without blocking, hence the socket taken out below for poll.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(curl.get(), CURLINFO_ACTIVESOCKET, &socket);
  // Waits up to a second for the socket. Both loops ignore the result and simply try again, so a
  // timeout here is not an error.
  const auto wait_for = [socket](short events) {
    pollfd entry{socket, events, 0};
    return poll(&entry, 1, 1000) > 0;
  };
  // A send may take part of the data or none of it. The offset moves by what was written, and
  // CURLE_AGAIN leads to a wait for room and not to a failure.
  for (std::size_t offset = 0; offset < sent.size();) {
    size_t written = 0;
    const CURLcode code =
        curl_easy_send(curl.get(), sent.data() + offset, sent.size() - offset, &written);
    ASSERT_TRUE(code == CURLE_OK || code == CURLE_AGAIN) << curl_easy_strerror(code);
    offset += written;
    if (code == CURLE_AGAIN) wait_for(POLLOUT);
  }
  // The clock starts after sending and bounds just the wait for the reply; 60 seconds is far above
  // the 2 second timeout, so a slow machine does not fail the test.
  const auto started = std::chrono::steady_clock::now();
  std::string reply;
  while (std::chrono::steady_clock::now() - started < 60s) {
    char buffer[4096];
    size_t received = 0;
    const CURLcode code = curl_easy_recv(curl.get(), buffer, sizeof buffer, &received);
    if (code == CURLE_AGAIN) {
      wait_for(POLLIN);
      continue;
    }
    // CURLE_OK with 0 bytes means the peer has closed, so the reply is complete. The loop depends
    // on the emulator closing after this refusal, or else runs until its limit.
    if (code != CURLE_OK || received == 0) break;
    reply.append(buffer, received);
  }
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
  EXPECT_NE(reply.find("Content-Length announced"), std::string::npos) << reply;
  EXPECT_TRUE(StoredFiles().empty());
  // One ordinary request afterwards shows that the stalled connection did not take the emulator
  // down with it.
  EXPECT_EQ(Perform({ApiUrl("/schemas/2007/categories.cat")}).status, 200);
}

// A host set to REELPOST_USE_HTTPS=1 finds the same service on port 443,
// under the authority of the sign-in; the same settings serve either way.
TEST_F(EmulatorTest, ApiAndUploadRoutesAreServedOverTlsToo) {
  const std::string connect_to = Host("REELPOST_CONNECT_TO");
  const auto route = [](const std::string& host, int port, uint16_t to) {
    return host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(to);
  };
  // The sign-in route must come first, and the comma shows that more routes follow it.
  EXPECT_TRUE(connect_to.starts_with(
      route(Host("REELPOST_LOGIN_HOST"), 443, emulator_->login_port()) + ","));
  // API and upload hosts appear twice, for port 80 and for 443, each pair leading to different
  // listeners. That is how one set of settings serves both schemes.
  for (const std::string& entry :
       {route(Host("REELPOST_API_HOST"), 80, emulator_->api_port()),
        route(Host("REELPOST_UPLOAD_HOST"), 80, emulator_->upload_port()),
        route(Host("REELPOST_API_HOST"), 443, emulator_->api_tls_port()),
        route(Host("REELPOST_UPLOAD_HOST"), 443, emulator_->upload_tls_port())}) {
    EXPECT_NE(connect_to.find(entry), std::string::npos) << entry << " in " << connect_to;
  }
  EXPECT_NE(emulator_->ExportLines().find(
                route(Host("REELPOST_API_HOST"), 443, emulator_->api_tls_port())),
            std::string::npos);

  // The token comes from the sign-in listener and is then used on the plain and the TLS listeners
  // alike.
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  const Reply categories = Perform({ApiUrl("/schemas/2007/categories.cat", /*tls=*/true)});
  ASSERT_EQ(categories.code, CURLE_OK) << curl_easy_strerror(categories.code);
  EXPECT_EQ(categories.status, 200);
  EXPECT_EQ(categories.body, Perform({ApiUrl("/schemas/2007/categories.cat")}).body);

  const std::string data = RandomBytes(200 * 1024);
  const Reply upload = Perform(Upload(token, UploadBody(AtomEntry("Secure"), data), true));
  ASSERT_EQ(upload.status, 201) << upload.body;
  const std::string id = VideoIdOf(upload.body);
  EXPECT_TRUE(ReadFile(emulator_->data_dir() / "videos" / (id + ".bin")) == data);
  EXPECT_EQ(Perform(NewPlaylist(token, "Secure trips", true)).status, 201);
  // The same title was created over TLS a line earlier, so a refusal over plain HTTP means that
  // both listeners see the same playlists.
  EXPECT_EQ(Perform(NewPlaylist(token, "Secure trips")).status, 400) << "one store behind both";

  // Pages for a browser and the emulator's own paths stay on plain HTTP.
  EXPECT_EQ(Perform({ApiUrl("/watch?v=" + id, true)}).status, 404);
  EXPECT_EQ(Perform({ApiUrl("/emulator/state", true)}).status, 404);

  Request untrusted{ApiUrl("/schemas/2007/categories.cat", true)};
  untrusted.trust_emulator = false;
  const CURLcode refused = Perform(untrusted).code;
  EXPECT_TRUE(refused == CURLE_PEER_FAILED_VERIFICATION || refused == CURLE_SSL_CACERT_BADFILE)
      << curl_easy_strerror(refused);
}

// Arms one fault at a time and sends the same upload each time. The folder must be empty after
// both broken ones and hold one file after the clean one.
TEST_F(EmulatorTest, FaultSwitchesCutTheNextUploadOnly) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  // 2 MiB is far more than the 64 and 16 KiB at which the faults fire, so both strike while the
  // body is still under way.
  const std::string body = UploadBody(AtomEntry("Cut"), RandomBytes(2 << 20));

  ASSERT_EQ(SetFault("upload reset-after-kib=64").status, 200);
  const Reply reset = Perform(Upload(token, body));
  EXPECT_NE(reset.code, CURLE_OK) << "status " << reset.status;
  EXPECT_EQ(reset.status, 0) << "a reset connection carries no reply";
  EXPECT_TRUE(StoredFiles().empty());

  ASSERT_EQ(SetFault("upload status-after-kib=16 status=503").status, 200);
  const Reply answered = Perform(Upload(token, body));
  EXPECT_EQ(answered.status, 503) << curl_easy_strerror(answered.code);
  EXPECT_TRUE(StoredFiles().empty());

  // An unknown action and an excessive number are refused as whole lines. Neither may leave a
  // fault behind, which the clean upload right after them proves.
  EXPECT_EQ(SetFault("upload bounce-after-kib=1").status, 400);
  EXPECT_EQ(SetFault("upload stall-after-kib=1 stall-seconds=99999999999").status, 400);
  const Reply clean = Perform(Upload(token, body));
  EXPECT_EQ(clean.status, 201) << clean.body;
  EXPECT_EQ(StoredFiles().size(), 1u);
}

TEST_F(EmulatorTest, ReplyFaultsShapeTheNextReplyOnly) {
  const std::string url = ApiUrl("/schemas/2007/categories.cat");
  // The document as served without a fault is the measure for all cases. It has to be longer than
  // 1000 bytes so that a cut after 100 falls inside it.
  const std::string document = Perform({url}).body;
  ASSERT_GT(document.size(), 1000u);
  // Each case pairs a fault with the limits the client needs to get away from it: a short timeout
  // for stalled replies and a body limit for the endless one.
  struct Case {
    const char* fault;
    long timeout_ms;
    std::size_t max_body;
    CURLcode code;
    std::function<void(const Reply&)> check;
  };
  const Case cases[] = {
      {"api reply-reset-after-bytes=100", 60'000, std::string::npos, CURLE_RECV_ERROR,
       [&](const Reply& reply) {
         EXPECT_EQ(reply.status, 200);
         EXPECT_EQ(reply.body, document.substr(0, 100));
       }},
      {"api reply-oversized-kib=64", 60'000, std::string::npos, CURLE_OK,
       [&](const Reply& reply) {
         // Padded to exactly 64 * 1024 = 65536 bytes. The search starts where the document ends
         // and must find nothing but line breaks from there on.
         ASSERT_EQ(reply.body.size(), 64u << 10);
         EXPECT_TRUE(reply.body.starts_with(document));
         EXPECT_EQ(reply.body.find_first_not_of('\n', document.size()), std::string::npos);
       }},
      {"api reply-endless", 60'000, 4u << 20, CURLE_WRITE_ERROR,
       [&](const Reply& reply) {
         // The announced length is 2^40 bytes. No client waits for that, so max_body ends the
         // transfer after 4 MiB and libcurl reports CURLE_WRITE_ERROR.
         EXPECT_NE(reply.headers.find("Content-Length: 1099511627776\r\n"), std::string::npos);
         EXPECT_TRUE(reply.body.starts_with(document));
       }},
      {"api reply-malformed", 60'000, std::string::npos, CURLE_OK,
       [&](const Reply& reply) {
         EXPECT_EQ(reply.status, 200);
         EXPECT_FALSE(reply.body.empty());
         // Without angle brackets no XML parser can take the body for a document, although the
         // status still says 200.
         EXPECT_EQ(reply.body.find_first_of("<>"), std::string::npos) << reply.body;
       }},
      {"api reply-stall-seconds=600", 1000, std::string::npos, CURLE_OPERATION_TIMEDOUT,
       [](const Reply& reply) { EXPECT_TRUE(reply.headers.empty()) << reply.headers; }},
      // The status line gets through in time, the rest of the head does not.
      {"api reply-bytes-per-second=20", 2000, std::string::npos, CURLE_OPERATION_TIMEDOUT,
       [](const Reply& reply) {
         // At 20 bytes a second, the 2 seconds let about 40 bytes through. The status line with
         // its line break takes 17, so it arrives, and the headers after it do not all fit.
         EXPECT_TRUE(reply.headers.starts_with("HTTP/1.1 200 OK\r\n")) << reply.headers;
         EXPECT_TRUE(reply.body.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(SetFault(c.fault).status, 200);
    Request request{url};
    request.timeout_ms = c.timeout_ms;
    request.max_body = c.max_body;
    const Reply reply = Perform(request);
    EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
    c.check(reply);
    // Also clears the way for the next case, which must not start with a fault still armed.
    EXPECT_EQ(Perform({url}).body, document) << "a once fault is used up";
  }
}

TEST_F(EmulatorTest, FaultsWaitForTheRequestTheyMatch) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  // The fault is limited by method and by path prefix. The two requests that follow each miss it:
  // the first has another path and the second has a matching path but is a GET.
  const std::string line = "api method=POST path=/feeds/api/users/ reply-malformed once";
  ASSERT_EQ(SetFault(line).status, 200);
  EXPECT_EQ(Perform({ApiUrl("/schemas/2007/categories.cat")}).status, 200);
  const Reply feed = Perform({ApiUrl("/feeds/api/users/demo/playlists?v=2")});
  EXPECT_NE(feed.body.find("<feed"), std::string::npos) << feed.body;
  // Reading the list back shows the fault still waiting, in the words in which it was set.
  EXPECT_EQ(Perform({ApiUrl("/emulator/faults")}).body, line + "\n");

  // The first request to match both conditions. The playlist is created in full and then just the
  // reply is replaced, so the client sees 201 with a useless body.
  const Reply created = Perform(NewPlaylist(token, "Garbled"));
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body.find("playlistId"), std::string::npos) << created.body;
  EXPECT_NE(emulator_->StateJson().find("\"title\": \"Garbled\""), std::string::npos)
      << "made before its reply was replaced";
  EXPECT_EQ(Perform({ApiUrl("/emulator/faults")}).body, "");

  // A threshold of 0 fires once the head is in, also on a request without a body.
  ASSERT_EQ(SetFault("api path=/schemas/ reset-after-kib=0").status, 200);
  const Reply reset = Perform({ApiUrl("/schemas/2007/categories.cat")});
  EXPECT_NE(reset.code, CURLE_OK);
  EXPECT_EQ(reset.status, 0);
}

// The sign-in runs over TLS, so its faults can strike at an extra stage, before any HTTP is
// exchanged. Between the cases a normal sign-in or an exact result shows which exchange took the
// fault.
TEST_F(EmulatorTest, TheLoginListenerTakesFaultsToo) {
  const std::string form =
      "Email=demo%40reelpost.test&Passwd=demo-password&service=youtube&source=emulator-test";
  Request sign_in{LoginUrl(), {"Content-Type: application/x-www-form-urlencoded"}, form};

  ASSERT_EQ(SetFault("login handshake-never").status, 200);
  Request held = sign_in;
  // The handshake does not come to an end, so the client's own timeout is what finishes this
  // exchange; a second keeps it short.
  held.timeout_ms = 1000;
  const Reply silent = Perform(held);
  EXPECT_EQ(silent.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(silent.code);
  EXPECT_EQ(silent.status, 0);
  EXPECT_FALSE(SignIn().empty()) << "a once fault is used up";

  ASSERT_EQ(SetFault("login reply-reset-after-bytes=5").status, 200);
  const Reply cut = Perform(sign_in);
  EXPECT_EQ(cut.code, CURLE_RECV_ERROR) << curl_easy_strerror(cut.code);
  // Five bytes are "SID=" and the first character of a random value. Building the expected text
  // from the body's own fifth character checks length and prefix without knowing the value.
  EXPECT_EQ(cut.body, "SID=" + cut.body.substr(4, 1));

  ASSERT_EQ(SetFault("login reply-malformed").status, 200);
  const Reply garbage = Perform(sign_in);
  EXPECT_EQ(garbage.status, 200);
  EXPECT_EQ(garbage.body.find("Auth="), std::string::npos) << garbage.body;

  ASSERT_EQ(SetFault("login close-after-head").status, 200);
  // The request head is accepted and the connection then closed without a reply, which leaves the
  // status at 0.
  const Reply closed = Perform(sign_in);
  EXPECT_NE(closed.code, CURLE_OK);
  EXPECT_EQ(closed.status, 0);
  EXPECT_FALSE(SignIn().empty());
}

// A bare socket, for peers that behave as libcurl would not. The caller owns the descriptor and
// has to close it; -1 means no connection, and then nothing is left open.
int ConnectToLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// What a raw client of the API listener reads of one GET: each receive with
// the moment it arrived, until the server closes or `enough` holds.
struct RawRead {
  std::string bytes;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals;
  std::chrono::steady_clock::time_point sent;
};

RawRead ReadRawReply(uint16_t port, const std::string& host, const std::string& path,
                     const std::function<bool(const std::string&)>& enough) {
  RawRead read;
  const int fd = ConnectToLoopback(port);
  if (fd < 0) return read;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  read.sent = std::chrono::steady_clock::now();
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[64 * 1024];
    while (!enough(read.bytes)) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 30'000) <= 0) break;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      read.bytes.append(buffer, static_cast<std::size_t>(got));
      read.arrivals.emplace_back(std::chrono::steady_clock::now(), read.bytes.size());
    }
  }
  close(fd);
  return read;
}

std::vector<std::string> HeadLines(const std::string& reply) {
  std::vector<std::string> lines;
  const std::size_t end = reply.find("\r\n\r\n");
  for (std::size_t start = 0; end != std::string::npos && start < end + 2;) {
    const std::size_t line_end = reply.find("\r\n", start);
    lines.push_back(reply.substr(start, line_end - start));
    start = line_end + 2;
  }
  return lines;
}

bool Closed(const std::string&) { return false; }

TEST_F(EmulatorTest, HeadFaultsRewriteTheNextReplyHeadAndLeaveTheBody) {
  const std::string path = "/schemas/2007/categories.cat";
  const std::string document = Perform({ApiUrl(path)}).body;
  ASSERT_GT(document.size(), 1000u);
  const auto read = [&] {
    return ReadRawReply(emulator_->api_port(), Host("REELPOST_API_HOST"), path, Closed).bytes;
  };
  struct Case {
    const char* fault;
    std::function<void(const std::vector<std::string>&)> check;
  };
  const Case cases[] = {
      {"api reply-garbage-status",
       [](const std::vector<std::string>& lines) {
         EXPECT_EQ(lines.at(0), std::string(64, 'H'));
         EXPECT_EQ(lines.at(1).find("HTTP/"), std::string::npos);
       }},
      {"api reply-long-header-kib=128",
       [](const std::vector<std::string>& lines) {
         EXPECT_EQ(lines.at(0), "HTTP/1.1 200 OK");
         EXPECT_EQ(lines.at(1).size() + 2, 128u << 10);
         EXPECT_TRUE(lines.at(1).starts_with("X-Filler: fff"));
       }},
      {"api reply-header-lines=1000",
       [](const std::vector<std::string>& lines) {
         EXPECT_EQ(lines.at(0), "HTTP/1.1 200 OK");
         EXPECT_EQ(lines.at(1), "X-Filler-1: .");
         EXPECT_EQ(lines.at(1000), "X-Filler-1000: .");
         EXPECT_EQ(lines.at(1001).find("X-Filler"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(SetFault(c.fault).status, 200);
    const std::string reply = read();
    const std::vector<std::string> lines = HeadLines(reply);
    ASSERT_GT(lines.size(), 2u) << reply.substr(0, 200);
    c.check(lines);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                             return line == "Content-Length: " + std::to_string(document.size());
                           }),
              lines.end());
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + document));
    EXPECT_EQ(read().substr(0, 17), "HTTP/1.1 200 OK\r\n") << "a once fault is used up";
  }
}

TEST_F(EmulatorTest, PacedHeadsAndBodiesArriveInPiecesOverTime) {
  const std::string path = "/schemas/2007/categories.cat";
  const auto head_end = [](const std::string& bytes) { return bytes.find("\r\n\r\n"); };

  // 4 extra lines after the status line at 10 a second: the fifth line
  // comes 0.4 s after the first, and arrives on its own.
  ASSERT_EQ(SetFault("api reply-head-lines-per-second=10 reply-header-lines=4").status, 200);
  const RawRead head = ReadRawReply(emulator_->api_port(), Host("REELPOST_API_HOST"), path,
                                    [](const std::string& bytes) {
                                      return bytes.find("X-Filler-4: .\r\n") != std::string::npos;
                                    });
  ASSERT_GE(head.arrivals.size(), 2u) << head.bytes;
  EXPECT_TRUE(head.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(head.bytes.find("X-Filler-4"), head.bytes.size() - 15) << "each line goes on its own";
  EXPECT_GE(head.arrivals.back().first - head.arrivals.front().first, 350ms);

  // The head in one piece, then the body at 20 bytes a second.
  ASSERT_EQ(SetFault("api reply-body-bytes-per-second=20").status, 200);
  const RawRead body = ReadRawReply(emulator_->api_port(), Host("REELPOST_API_HOST"), path,
                                    [&](const std::string& bytes) {
                                      const auto end = head_end(bytes);
                                      return end != std::string::npos && bytes.size() >= end + 14;
                                    });
  ASSERT_FALSE(body.arrivals.empty());
  const std::size_t head_bytes = head_end(body.bytes) + 4;
  EXPECT_GE(body.arrivals.front().second, head_bytes) << "the head came in pieces";
  EXPECT_LE(body.arrivals.front().second, head_bytes + 1);
  EXPECT_GE(body.arrivals.size(), 4u);
  // Ten bytes after the first at 20 a second.
  EXPECT_GE(body.arrivals.back().first - body.arrivals.front().first, 400ms);
}

// Peers that never give up: one waits for a handshake that never comes, the
// other reads nothing of its endless reply. Neither may hold up a stop.
TEST_F(EmulatorTest, HeldAndEndlessRepliesEndWhenTheEmulatorStops) {
  ASSERT_EQ(SetFault("login handshake-never").status, 200);
  ASSERT_EQ(SetFault("api reply-endless").status, 200);
  // This peer sends nothing at all after connecting. The next one sends a request and then stops
  // reading.
  const int silent = ConnectToLoopback(emulator_->login_port());
  const int deaf = ConnectToLoopback(emulator_->api_port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(deaf, 0);
  const std::string request =
      "GET /schemas/2007/categories.cat HTTP/1.1\r\nHost: " + Host("REELPOST_API_HOST") +
      "\r\n\r\n";
  // The request is small enough to go out in one piece. MSG_NOSIGNAL turns a closed connection
  // into an error return instead of a SIGPIPE, which would end the test program.
  ASSERT_EQ(send(deaf, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Twelve bytes, as many as "HTTP/1.1 200" has, prove that the endless reply has begun before the
  // stop is tried. Nothing more is read, so the emulator's sending soon gets stuck.
  char first[12];
  ASSERT_EQ(recv(deaf, first, sizeof first, MSG_WAITALL), static_cast<ssize_t>(sizeof first));
  // The handshake fault is taken when its connection is accepted.
  const auto armed = [this] { return Perform({ApiUrl("/emulator/faults")}).body; };
  // Polls the fault list for up to 200 * 50 ms = 10 seconds plus the time of the requests. An
  // empty list means both faults are in effect; stopping earlier might miss the held handshake.
  for (int i = 0; i < 200 && !armed().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(armed(), "");

  // Stop() runs on another thread so that the wait for it can be bounded. The future's destructor
  // still waits for the call to return, so both sockets are closed before the test leaves, even
  // after a stop that hung.
  auto stopped = std::async(std::launch::async, [this] { emulator_->Stop(); });
  const bool promptly = stopped.wait_for(60s) == std::future_status::ready;
  close(silent);  // ends the waits if the stop did not
  close(deaf);
  EXPECT_TRUE(promptly) << "the stop waited for a peer";
}

// A TLS peer that keeps each read just inside the read time-out would hold
// a worker, and with it the stop, for as long as it likes.
TEST_F(EmulatorTest, TheStopEndsTrickledTlsConnectionsToo) {
  std::atomic<bool> trickling{true};
  std::vector<std::thread> peers;
  for (const uint16_t port : {emulator_->api_tls_port(), emulator_->upload_tls_port()}) {
    const int fd = ConnectToLoopback(port);
    ASSERT_GE(fd, 0);
    // A handshake record that announces 16 KiB, then a byte at a time.
    const std::string record_head = "\x16\x03\x01\x40\x00";
    ASSERT_EQ(send(fd, record_head.data(), record_head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(record_head.size()));
    peers.emplace_back([fd, &trickling] {
      for (int i = 0; trickling && i < 1200; ++i) {
        if (send(fd, "\x01", 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(250ms);
      }
      close(fd);
    });
  }
  std::this_thread::sleep_for(500ms);  // the workers are in the handshakes

  auto stopped = std::async(std::launch::async, [this] { emulator_->Stop(); });
  const bool promptly = stopped.wait_for(10s) == std::future_status::ready;
  trickling = false;  // ends the waits if the stop did not
  for (std::thread& peer : peers) peer.join();
  EXPECT_TRUE(promptly) << "the stop waited for a peer";
}

TEST_F(EmulatorTest, PlaylistsAreCreatedOnceAndTakeUploadedVideos) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  const Reply upload = Perform(Upload(token, UploadBody(AtomEntry("Clip"), RandomBytes(1000))));
  const std::string video_id = VideoIdOf(upload.body);
  ASSERT_FALSE(video_id.empty()) << upload.body;

  // One request serves twice: sent again it must be refused, as the title is taken, and its
  // headers are used for adding members.
  const Request creation = NewPlaylist(token, "Trips &amp; tours");
  const std::vector<std::string>& headers = creation.headers;
  const Reply created = Perform(creation);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::size_t at = created.body.find("<yt:playlistId>");
  ASSERT_NE(at, std::string::npos);
  // The 15 is the length of "<yt:playlistId>". The id runs from there to the next "<".
  const std::string playlist_id =
      created.body.substr(at + 15, created.body.find('<', at + 15) - at - 15);
  EXPECT_EQ(Perform(creation).status, 400);

  // Read without credentials and by user name, so the creation made through "default" must have
  // landed with demo.
  const Reply feed = Perform({ApiUrl("/feeds/api/users/demo/playlists?v=2")});
  EXPECT_EQ(feed.status, 200);
  EXPECT_NE(feed.body.find("<title>Trips &amp; tours</title>"), std::string::npos) << feed.body;
  EXPECT_NE(feed.body.find("<yt:playlistId>" + playlist_id + "</yt:playlistId>"),
            std::string::npos);

  // A member is named by an Atom entry holding nothing but the video's id.
  const auto member = [](const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entry "
           "xmlns=\"http://www.w3.org/2005/Atom\"\nxmlns:yt=\"http://gdata.youtube.com/schemas/"
           "2007\">\n<id>" +
           id + "</id>\n</entry>\n";
  };
  const std::string members = "/feeds/api/playlists/" + playlist_id;
  // Four requests differ in one point each. A known video is added with 201, an unknown video
  // gives 400, an unknown playlist 404, and a request without credentials 401.
  EXPECT_EQ(Perform({ApiUrl(members), headers, member(video_id)}).status, 201);
  EXPECT_EQ(Perform({ApiUrl(members), headers, member("NoSuchVideo")}).status, 400);
  EXPECT_EQ(Perform({ApiUrl("/feeds/api/playlists/0000"), headers, member(video_id)}).status, 404);
  EXPECT_EQ(
      Perform({ApiUrl(members), {"Content-Type: application/atom+xml"}, member(video_id)}).status,
      401);
  // The list must hold the one video and nothing else, so the refused additions left no trace.
  EXPECT_NE(emulator_->StateJson().find("\"members\": [\"" + video_id + "\"]"), std::string::npos)
      << emulator_->StateJson();
}

TEST_F(EmulatorTest, ConcurrentUploadsAndAPlaylistCreationAreAllRecorded) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  // The sizes differ by one byte because size seeds RandomBytes(); equal sizes would give equal
  // files, and a mix-up of the two uploads would go unnoticed.
  const std::string files[] = {RandomBytes(512 * 1024), RandomBytes(512 * 1024 + 1)};
  // Each client writes to a slot of its own, and the slots are read after all threads have been
  // joined, so no lock is needed.
  Reply uploads[2];
  Reply playlist;
  {
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i) {
      // i is captured by value because the loop changes it while threads are starting. The
      // references stay valid, as the joins come before the end of the block.
      clients.emplace_back([&, i] {
        uploads[i] =
            Perform(Upload(token, UploadBody(AtomEntry("Clip " + std::to_string(i)), files[i])));
      });
    }
    clients.emplace_back([&] { playlist = Perform(NewPlaylist(token, "Side by side")); });
    for (std::thread& client : clients) client.join();
  }
  EXPECT_EQ(playlist.status, 201) << playlist.body;
  const std::string state = emulator_->StateJson();
  EXPECT_NE(state.find("\"title\": \"Side by side\""), std::string::npos) << state;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(uploads[i].status, 201) << uploads[i].body;
    // Each file is looked up by the id in its own reply, which ties content and answer together
    // even when the uploads finish in another order.
    const auto stored = emulator_->data_dir() / "videos" / (VideoIdOf(uploads[i].body) + ".bin");
    EXPECT_TRUE(ReadFile(stored) == files[i]) << stored;
    EXPECT_NE(state.find("\"sha256\": \"" + Sha256Hex(files[i]) + "\""), std::string::npos);
  }
  EXPECT_EQ(StoredFiles().size(), 2u);
}

// An Atom part whose document type would expand to a gigabyte.
std::string EntityBomb() {
  std::string declarations = "<!ENTITY a0 \"lollollollol\">\n";
  // Each level consists of ten references to the one below: a1 is ten copies of a0, a2 a hundred,
  // and a9 10^9 copies of the text, from a document of a few kilobytes.
  for (int level = 1; level <= 9; ++level) {
    const std::string below = "&a" + std::to_string(level - 1) + ";";
    std::string value;
    for (int i = 0; i < 10; ++i) value += below;
    declarations += "<!ENTITY a" + std::to_string(level) + " \"" + value + "\">\n";
  }
  // The reference in the title is what would set off the expansion; the declarations alone cost
  // nothing.
  const std::string entry = AtomEntry("&a9;");
  const std::size_t root = entry.find("<entry");
  // A document type has to stand between the XML declaration and the root element, so the entry is
  // split just before "<entry".
  return entry.substr(0, root) + "<!DOCTYPE entry [\n" + declarations + "]>\n" + entry.substr(root);
}

// A second emulator on a folder in use would rewrite the credentials the
// first one's hosts trust: it stops before it writes anything.
TEST_F(EmulatorTest, OneEmulatorAtATimeHoldsADataFolder) {
  const auto data = emulator_->data_dir();
  const std::string ca = ReadFile(data / "ca.pem");
  const std::string key = ReadFile(data / "server.key");
  for (int attempt = 0; attempt < 2; ++attempt) {
    Emulator second(options_);
    try {
      second.Start();
      ADD_FAILURE() << "a second emulator started on " << data;
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(data.string() + " is in use"), std::string::npos) << what;
      EXPECT_NE(what.find("(process " + std::to_string(getpid()) + ")"), std::string::npos)
          << what;
    }
  }
  EXPECT_EQ(ReadFile(data / "ca.pem"), ca);
  EXPECT_EQ(ReadFile(data / "server.key"), key);
  EXPECT_FALSE(SignIn().empty()) << "the first one serves on";
  // Stopped, it lets go: the next one carries on in the same folder.
  emulator_->Stop();
  Emulator next(options_);
  EXPECT_NO_THROW(next.Start());
}

TEST_F(EmulatorTest, BadRequestsGetA4xxAndTheEmulatorKeepsAnswering) {
  const std::string token = SignIn();
  ASSERT_FALSE(token.empty());
  const std::string good_body = UploadBody(AtomEntry("Fine"), RandomBytes(4096));
  // The defaults leave the good headers alone. A content type replaces the existing one, and an
  // extra header is appended; an extra Content-Length takes the place of the one libcurl would
  // write.
  const auto upload = [&](const std::string& body, const std::string& content_type = {},
                          const std::string& extra_header = {}) {
    Request request = Upload(token, body);
    if (!content_type.empty()) {
      std::erase_if(request.headers,
                    [](const std::string& h) { return h.starts_with("Content-Type:"); });
      request.headers.push_back("Content-Type: " + content_type);
    }
    if (!extra_header.empty()) request.headers.push_back(extra_header);
    return request;
  };
  // Paths are sent as written. Otherwise libcurl would fold "/videos/.." into "/" and the case
  // would test something else.
  const auto api = [&](const std::string& path) {
    Request request{ApiUrl(path)};
    request.path_as_is = true;
    return request;
  };
  const auto sign_in = [&](const std::string& form) {
    return Request{LoginUrl(), {"Content-Type: application/x-www-form-urlencoded"}, form};
  };
  std::vector<std::string> many_headers;
  for (int i = 0; i < 5000; ++i) many_headers.push_back("X-Filler-" + std::to_string(i) + ": yes");
  // The delimiter and headers that open an Atom part, for a body that breaks off inside the entry
  // without any further delimiter.
  const std::string atom_head = "--" + std::string(kBoundary) +
                                "\r\nContent-Type: application/atom+xml; charset=UTF-8\r\n\r\n";

  // An empty says matches any body, since find("") gives 0. It is used where just the status is
  // checked.
  struct Case {
    const char* name;
    Request request;
    long status;
    const char* says;
  };
  // The two huge lengths mark a border: 2^63 still fits an unsigned 64-bit number and is refused
  // as too large with 413, while 2^64 does not fit and is refused as malformed with 400.
  const Case cases[] = {
      {"no boundary parameter", upload(good_body, "multipart/related"), 400, "boundary"},
      {"empty boundary", upload(good_body, "multipart/related; boundary=\"\""), 400, "boundary"},
      {"delimiter inside the file part",
       upload(UploadBody(AtomEntry("Two"), "abc\r\n--" + std::string(kBoundary) + "\r\nxyz")), 400,
       "inside the file part"},
      {"Atom part cut off", upload(atom_head + AtomEntry("Cut").substr(0, 120)), 400,
       "before its file part"},
      {"Atom part of 5 MiB", upload(UploadBody(AtomEntry(std::string(5 << 20, 'x')), "data")), 413,
       "larger than 1 MiB"},
      {"Atom part not UTF-8", upload(UploadBody(AtomEntry("caf\xe9 \xff\xfe"), "data")), 400,
       "does not parse"},
      {"entity bomb in the Atom part", upload(UploadBody(EntityBomb(), "data")), 400,
       "document type"},
      {"Content-Length 2^63", upload(good_body, {}, "Content-Length: 9223372036854775808"), 413,
       "Content-Length"},
      {"Content-Length 2^64", upload(good_body, {}, "Content-Length: 18446744073709551616"), 400,
       "Content-Length"},
      {"Content-Length 2^63 on the API",
       {ApiUrl("/feeds/api/users/default/playlists"),
        {"Content-Type: application/atom+xml", "Content-Length: 9223372036854775808"},
        "<entry/>"},
       413,
       ""},
      {"../ as a video id", api("/videos/.."), 404, "no such video"},
      {"escaped ../ in a video path", api("/videos/..%2f..%2fserver.key"), 404, ""},
      {"../ in a watch id", api("/watch?v=../../server.key"), 404, "No such video"},
      {"escaped ../ in a watch id", api("/watch?v=..%2F..%2Fvideos%2F"), 404, "No such video"},
      {"sign-in with a broken escape", sign_in("Email=demo%4&Passwd=%zz&service=youtube"), 400,
       "Error=BadRequest"},
      {"sign-in with an escape cut at the end", sign_in("Email=demo&service=youtube&Passwd=%4"),
       400, "Error=BadRequest"},
      {"header line of 16 KiB",
       {ApiUrl("/"), {"X-Filler: " + std::string(16 << 10, 'a')}},
       400,
       ""},
      {"5000 header lines", {ApiUrl("/"), many_headers}, 431, ""},
      {"address of 20 KiB", api("/watch?v=" + std::string(20 << 10, 'a')), 414, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Perform(c.request);
    // Even a refused request must end as a complete HTTP exchange; a dropped connection fails the
    // case.
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    // Several cases try to climb out of the video folder towards a key file, so no reply may
    // contain text from one.
    EXPECT_EQ(reply.body.find("PRIVATE KEY"), std::string::npos);
    // Runs after each case and not just at the end, so a request that stops the emulator is named
    // by the trace.
    EXPECT_EQ(Perform({ApiUrl("/schemas/2007/categories.cat")}).status, 200);
  }
  EXPECT_TRUE(StoredFiles().empty());
  // The body that was spoilt or misdescribed in the cases above is accepted once it is sent
  // properly, so the refusals were not due to the body itself.
  EXPECT_EQ(Perform(Upload(token, good_body)).status, 201);
}

TEST(EmulatorFaultMenuTest, LinesReadBackAsWrittenAndOnesThatCannotApplyAreRefused) {
  using reelpost::emulator::DescribeFault;
  using reelpost::emulator::ParseFaultSetting;
  for (const char* line : {
           "login handshake-never once",
           "login reset-after-kib=0 once",
           "api method=GET path=/feeds/api/users/ reply-stall-seconds=30 once",
           "upload reply-bytes-per-second=1 reply-reset-after-bytes=0 always",
           "api reply-oversized-kib=16385 reply-malformed once",
           "api reply-endless once",
           "upload reply-body-bytes-per-second=2 reply-head-lines-per-second=2 once",
           "login reply-garbage-status reply-long-header-kib=128 reply-header-lines=100000 once",
           "upload method=PUT reset-after-kib=64 every=3 always",
           "upload method=PUT ack-short-kib=16 once",
       }) {
    const auto setting = ParseFaultSetting(line);
    ASSERT_TRUE(setting.target && setting.fault) << line;
    EXPECT_EQ(DescribeFault(*setting.target, *setting.fault), line);
  }
  for (const char* line : {
           "api handshake-never",                      // no TLS on the plain listeners
           "login handshake-never method=POST",        // no request to match
           "login handshake-never reply-malformed",    // nor to answer
           "api reply-endless reply-oversized-kib=2",  // two sizes at once
           "api method=get reply-endless",             // methods are upper-case
           "api path=feeds reply-endless",             // a path starts with "/"
           "api reply-bytes-per-second=0",
           "api reply-bytes-per-second=2 reply-body-bytes-per-second=2",  // two paces at once
           "api reply-bytes-per-second=2 reply-head-lines-per-second=2",
           "api reply-header-lines=0",
           "api method=GET",  // matches, but does nothing
           "cdn reply-endless",
           "upload reset-after-kib=64 every=2 once",  // every stays armed
           "upload reset-after-kib=64 every=0",
           "upload every=2",                     // counts, but does nothing
           "upload ack-short-kib=4 method=GET",  // only a PUT brings bytes to a session
       }) {
    EXPECT_THROW(ParseFaultSetting(line), std::invalid_argument) << line;
  }
}

TEST(EmulatorAccountsFileTest, OddLinesLoadOrStopTheStartWithTheirLineNumber) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // empty: loads, and odd@reelpost.test signs in as "odd"
  };
  // The expected text is searched for in the exception's message and contains the line number
  // between colons. Blank lines count: with two of them in front, the bad line is number 3. The s
  // suffix keeps the NUL bytes in the text.
  const Case cases[] = {
      {"CRLF, tabs, comments, no final newline",
       "  # comment\r\n\r\n\t \r\nodd@reelpost.test\tsecret  odd \r\n#x y z w v", ""},
      {"NUL bytes stay part of a word", "odd@reelpost.test secret odd\nx\0y pw\0 u2\n"s, ""},
      {"two words", "odd@reelpost.test secret odd\nlonely@reelpost.test secret\n", ":2: "},
      {"five words", "a b c NotVerified extra\n", ":1: "},
      {"unknown refusal", "\n\na b c Banned\n", ":3: unknown refusal"},
      {"a line of a megabyte", std::string(1 << 20, 'x') + "\n", ":1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const auto path = folder.path() / "accounts.txt";
    // Binary mode writes the line ends just as the case gives them. The temporary stream closes
    // here, before Start() opens the file.
    std::ofstream(path, std::ios::binary) << c.text;
    Emulator::Options options;
    options.data_dir = folder.path() / "data";
    options.accounts_file = path;
    Emulator emulator(std::move(options));
    // An empty error means the file must load. The state then has to list the user without the
    // blanks and tabs around the word.
    if (*c.error == '\0') {
      ASSERT_NO_THROW(emulator.Start());
      EXPECT_NE(emulator.StateJson().find("\"user\": \"odd\""), std::string::npos);
      continue;
    }
    try {
      emulator.Start();
      // Reached when Start() returns although it should have thrown; an exception of another type
      // is not caught here and fails the test as well.
      ADD_FAILURE() << "started with a malformed accounts file";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
  TemporaryFolder folder;
  Emulator::Options options;
  options.data_dir = folder.path() / "data";
  // A folder can be opened on some systems and fails just at reading, so it is checked apart from
  // malformed text.
  options.accounts_file = folder.path();
  EXPECT_THROW(Emulator(std::move(options)).Start(), std::runtime_error) << "a folder";
}

TEST(EmulatorTextTest, JsonOfBytesThatAreNotUtf8IsStillUtf8) {
  using reelpost::emulator::EscapeJson;
  // Kept: ASCII, a two-byte and a four-byte sequence. Replaced: a stray
  // continuation byte, a cut sequence, an overlong "/", an encoded surrogate.
  EXPECT_EQ(EscapeJson("a\xC3\xA9\xF0\x9F\x8E\xAC\"z"), "a\xC3\xA9\xF0\x9F\x8E\xAC\\\"z");
  // U+FFFD, the bytes EF BF BD, stands in for each bad byte and not for each bad sequence: one for
  // the stray byte, two for the cut one, two for the overlong one and three for the surrogate.
  EXPECT_EQ(EscapeJson("\x80|\xE2\x82|\xC0\xAF|\xED\xA0\x80"),
            "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(EmulatorCaptchaChallengesTest, StoreHoldsTheNewestThousandUnderManyRefusals) {
  using reelpost::emulator::CaptchaChallenge;
  using reelpost::emulator::CaptchaChallenges;
  CaptchaChallenges challenges;
  std::vector<CaptchaChallenge> issued;
  // More challenges are issued than the store holds, so the oldest must be dropped. With a
  // capacity of 1000, entries 0 to 1499 are gone and 1500 to 2499 remain.
  for (int i = 0; i < 2500; ++i) issued.push_back(challenges.Issue("captcha@reelpost.test"));
  EXPECT_EQ(challenges.size(), CaptchaChallenges::kDefaultCapacity);
  for (std::size_t i = 0; i < issued.size(); ++i) {
    const bool kept = i >= issued.size() - CaptchaChallenges::kDefaultCapacity;
    // A challenge can be found by token and by picture id. Both ways are checked, since a dropped
    // entry must disappear from both.
    ASSERT_EQ(challenges.AnswerForToken(issued[i].token).has_value(), kept) << i;
    ASSERT_EQ(challenges.AnswerForImage(issued[i].image_id).has_value(), kept) << i;
  }
  EXPECT_FALSE(
      challenges.Redeem(issued.front().token, "captcha@reelpost.test", issued.front().answer))
      << "a dropped challenge is not answerable";

  // Refusals on several threads at once leave every entry findable both ways.
  std::vector<std::vector<CaptchaChallenge>> per_thread(4);
  {
    std::vector<std::thread> threads;
    for (auto& mine : per_thread) {
      // Each thread fills a vector of its own; challenges is the one object they share, so it has
      // to do its own locking.
      threads.emplace_back([&challenges, &mine] {
        for (int i = 0; i < 600; ++i) mine.push_back(challenges.Issue("second@reelpost.test"));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // The order in which the threads get their turn is open, so the test counts survivors instead of
  // naming them.
  std::size_t found = 0;
  for (const auto& mine : per_thread) {
    for (const CaptchaChallenge& challenge : mine) {
      const auto answer = challenges.AnswerForToken(challenge.token);
      // Two optionals are equal when both are empty or both hold the same answer, so an entry
      // reachable in just one way fails here.
      EXPECT_EQ(answer, challenges.AnswerForImage(challenge.image_id));
      found += answer ? 1 : 0;
    }
  }
  // 4 * 600 = 2400 new challenges push out all the earlier ones, so as many of them must be found
  // as the store can hold.
  EXPECT_EQ(found, CaptchaChallenges::kDefaultCapacity);
  EXPECT_EQ(challenges.size(), CaptchaChallenges::kDefaultCapacity);
}

TEST(EmulatorPngTest, PicturesOfAnySizeDecodeBackToTheirPixels) {
  using reelpost::emulator::EncodePng;
  using reelpost::emulator::GrayImage;
  struct Case {
    uint32_t width;
    uint32_t height;
  };
  // Rows of 65534 and 65535 pixels put the data exactly at and one byte past
  // a stored block's limit; 1024x1100 needs more than one IDAT chunk.
  for (const Case c : {Case{1, 1}, Case{164, 52}, Case{65534, 1}, Case{65535, 1}, Case{300, 300},
                       Case{1024, 1100}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    GrayImage image{c.width, c.height, {}};
    std::string expected;
    for (uint32_t y = 0; y < c.height; ++y) {
      // Each expected row begins with a filter byte of 0, to match the scanlines as
      // ReadStoredPng() returns them.
      expected += '\0';
      for (uint32_t x = 0; x < c.width; ++x) {
        // The sum is cut to a byte, so x = 40 in row 0 gives 280 - 256 = 24. Neighbours differ in
        // both directions, which makes a shifted or swapped row visible.
        image.pixels.push_back(static_cast<uint8_t>(x * 7 + y * 13));
        expected += static_cast<char>(image.pixels.back());
      }
    }
    DecodedPng png;
    // The decoder in this test checks lengths and checksums by itself, so an error on the
    // encoder's side cannot cancel itself out.
    ASSERT_EQ(ReadStoredPng(EncodePng(image), png), "");
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_TRUE(png.scanlines == expected);
    EXPECT_EQ(png.chunks.front(), "IHDR");
    EXPECT_EQ(png.chunks.back(), "IEND");
  }
  // A picture without width and one with three pixels where 2 * 2 = 4 are needed must both be
  // refused before anything is encoded.
  EXPECT_THROW(EncodePng(GrayImage{0, 1, {}}), std::invalid_argument);
  EXPECT_THROW(EncodePng(GrayImage{2, 2, {1, 2, 3}}), std::invalid_argument);
  // A lower-case letter, a digit and a space are each refused: the text must consist of characters
  // the picture's font can draw.
  for (const char* text : {"ABc", "AB1", "A B"}) {
    EXPECT_THROW(reelpost::emulator::CaptchaPng(text, 1), std::invalid_argument) << text;
  }
  EXPECT_THROW(reelpost::emulator::CaptchaPng(std::string(65, 'A'), 1), std::invalid_argument);
}

}  // namespace
