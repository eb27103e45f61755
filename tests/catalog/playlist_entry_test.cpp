/*
 * Checks the exact UTF-16 text of the two Atom entry builders and the layout of the request header
 * block. Each expected document is kHead, the case's own lines and the closing tag, so a changed
 * line break fails just as a missed escape does. The header test supplies its key through an
 * environment variable.
 */
#include "catalog/playlist_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace reelpost::catalog {
namespace {

constexpr char16_t kHead[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    u"<entry xmlns=\"http://www.w3.org/2005/Atom\"\n"
    u"xmlns:yt=\"http://gdata.youtube.com/schemas/2007\">\n";

TEST(PlaylistEntryTest, EscapesTitleAndSummaryAsXmlText) {
  struct Case {
    const char16_t* title;
    const char16_t* summary;
    // Held as a string object because kHead and the closing tag are arrays, and operator+ needs
    // one class operand.
    std::u16string expected_lines;
  };
  // Input is plain text, so an existing "&amp;" is escaped again to "&amp;amp;". Quotes stay as
  // they are in element text, and a null pointer gives the same empty element as no text.
  const std::vector<Case> cases = {
      {u"Rock & Roll", u"Live",
       u"<title type=\"text\">Rock &amp; Roll</title>\n<summary>Live</summary>\n"},
      {u"Already &amp;", u"a < b > c",
       u"<title type=\"text\">Already &amp;amp;</title>\n<summary>a &lt; b &gt; c</summary>\n"},
      {u"\"Quotes\" 'stay'", u"\u00e9t\u00e9",
       u"<title type=\"text\">\"Quotes\" 'stay'</title>\n<summary>\u00e9t\u00e9</summary>\n"},
      {u"Holiday", nullptr, u"<title type=\"text\">Holiday</title>\n<summary></summary>\n"},
      {nullptr, nullptr, u"<title type=\"text\"></title>\n<summary></summary>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expected_lines));
    EXPECT_EQ(BuildPlaylistEntry(c.title, c.summary), kHead + c.expected_lines + u"</entry>\n");
  }
}

TEST(PlaylistEntryTest, MemberEntryNamesTheVideoAsCharacterData) {
  EXPECT_EQ(BuildPlaylistMemberEntry(u"dQw4w9-_WgXcQ"),
            kHead + std::u16string(u"<id>dQw4w9-_WgXcQ</id>\n</entry>\n"));
  EXPECT_EQ(BuildPlaylistMemberEntry(nullptr), kHead + std::u16string(u"<id></id>\n</entry>\n"));
  // With each <, > and & replaced, the value stays the text of a single id element.
  EXPECT_EQ(BuildPlaylistMemberEntry(u"x</id><id>y&"),
            kHead + std::u16string(u"<id>x&lt;/id&gt;&lt;id&gt;y&amp;</id>\n</entry>\n"));
}

TEST(PlaylistEntryTest, HeaderBlockIsFiveLfSeparatedLines) {
  const std::string key = "Deploy-Key_" + std::string(87, 'k');
  reelpost::testing::ScopedEnv developer_key("REELPOST_DEVELOPER_KEY", key);

  const std::string block = BuildPlaylistRequestHeaders(372, "tok/123=");
  EXPECT_EQ(block,
            "Content-Type: application/atom+xml\n"
            "Content-Length: 372\n"
            "Authorization: GoogleLogin auth=tok/123=\n"
            "GData-Version: 2\n"
            "X-GData-Key: key=" +
                key);
  // Four separators for five lines: the block has no trailing newline.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 4);
  EXPECT_EQ(block.find('\r'), std::string::npos);

  // Signed out: the line ends right after "auth=".
  EXPECT_NE(BuildPlaylistRequestHeaders(0, "").find("\nAuthorization: GoogleLogin auth=\n"),
            std::string::npos);
}

}  // namespace
}  // namespace reelpost::catalog
