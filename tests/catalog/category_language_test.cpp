/*
 * Checks how the from and to pairs of a language file turn into label translations. One group
 * parses XML held in memory and hands it to ApplyLanguageFile; the other fetches a two-category
 * catalogue from the loopback server, loads files from a temporary directory through LoadLanguage
 * and reads the labels back. A load replaces the previous translations, except when the path is
 * missing or null, which returns 0 and leaves them in place.
 */
#include "catalog/category_language.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "catalog/api_host_test.h"
#include "catalog/category_catalog.h"
#include "reelpost/reelpost.h"

namespace reelpost::catalog {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

LabelTranslations Apply(std::u16string_view xml) {
  platform::XmlDocument document;
  EXPECT_TRUE(document.LoadXml(xml));
  // The leftover entry is in place before the call, so an expected map without it also shows that
  // earlier translations are discarded, even where the file has no Language root or CATEGORY
  // section.
  LabelTranslations translations = {{u"stale", u"left from an earlier file"}};
  ApplyLanguageFile(document, u"Language/CATEGORY", translations);
  return translations;
}

// The OTHER section comes first and holds its own pair for Music, so a reader that strays outside
// CATEGORY adds an unexpected entry to the cases that do not name Music.
std::u16string Section(std::u16string_view body) {
  return u"<Language><OTHER><L from='Music' to='Wrong section'/></OTHER><CATEGORY>" +
         std::u16string(body) + u"</CATEGORY></Language>";
}

TEST(ApplyLanguageFileTest, ReadsTheFromAndToOfEveryLElement) {
  struct Case {
    const char* name;
    std::u16string xml;
    LabelTranslations expected;
  };
  // One unit too many: a label buffer of this size has no room left for the terminator. The next
  // text is one shorter and just fits.
  const std::u16string long_to(REELPOST_MAX_CATEGORY_LABEL, u'x');
  const std::u16string longest_to(REELPOST_MAX_CATEGORY_LABEL - 1, u'y');
  // Element names match whole but in either case: l counts, LL does not. Attribute names match by
  // prefix and exact case: fromage begins with from and tooltip with to, giving a and 1, while
  // From or To leaves the element incomplete. A lone from followed by a lone to in the next
  // element must not combine into b and 2.
  const std::vector<Case> cases = {
      {"pairs with entities resolved",
       Section(u"<L from='Film &amp; Animation' to='Film &#38; Trickfilm'/><L from='Music' "
               u"to='Musik'/>"),
       {{u"Film & Animation", u"Film & Trickfilm"}, {u"Music", u"Musik"}}},
      {"later duplicate wins",
       Section(u"<L from='Music' to='Musik'/><L from='Music' to='Musique'/>"),
       {{u"Music", u"Musique"}}},
      {"lower-case l counts, LL and others do not",
       Section(u"<l from='a' to='1'/><LL from='b' to='2'/><X from='c' to='3'/>"),
       {{u"a", u"1"}}},
      {"names are matched by prefix and case",
       Section(u"<L fromage='a' tooltip='1'/><L From='b' to='2'/><L from='c' To='3'/>"),
       {{u"a", u"1"}}},
      {"comments, text and children are passed over",
       Section(u"text<L from='a' to='1'><L from='inner' to='x'/></L><!-- c --><?pi x?>"
               u"<L from='b' to='2'/>"),
       {{u"a", u"1"}, {u"b", u"2"}}},
      {"an incomplete element stores nothing and nothing carries over",
       Section(u"<L/><L from='a' to='1'/><L from='b'/><L to='2'/>"),
       {{u"a", u"1"}}},
      {"only the first CATEGORY is read",
       u"<Language><CATEGORY><L from='a' to='1'/></CATEGORY>"
       u"<CATEGORY><L from='b' to='2'/></CATEGORY></Language>",
       {{u"a", u"1"}}},
      {"a to-text longer than a label may be is dropped",
       Section(u"<L from='long' to='" + long_to + u"'/><L from='longest' to='" + longest_to +
               u"'/>"),
       {{u"longest", longest_to}}},
      {"no Language root", u"<Languages><CATEGORY><L from='a' to='1'/></CATEGORY></Languages>", {}},
      {"no CATEGORY section", u"<Language><L from='a' to='1'/></Language>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(c.xml), c.expected);
  }
}

TEST(ApplyLanguageFileTest, EmptyDocumentEmptiesTheTranslations) {
  platform::XmlDocument document;
  LabelTranslations translations = {{u"Music", u"Musik"}};
  // Nothing was loaded into the document, so the section is not found and the old pair is dropped
  // rather than kept.
  ApplyLanguageFile(document, u"Language/CATEGORY", translations);
  EXPECT_THAT(translations, IsEmpty());
}

// The translations are seen through the labels of a fetched catalogue.
class CategoryLanguageTest : public ApiHostTest {
 protected:
  void SetUp() override {
    server_.SetReply(Ok(
        "<app:categories xmlns:app='http://www.w3.org/2007/app' "
        "xmlns:atom='http://www.w3.org/2005/Atom' xmlns:yt='http://gdata.youtube.com/schemas/2007'>"
        "<atom:category term='Film' label='Film'><yt:assignable/></atom:category>"
        "<atom:category term='Music' label='Music'><yt:assignable/></atom:category>"
        "</app:categories>"));
    std::string reply_text;
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the two
    // categories being there.
    ASSERT_EQ(catalog_.Fetch("Clipwright", reply_text), 1);
  }

  std::vector<std::u16string> Labels() const {
    std::vector<std::u16string> labels;
    for (int32_t i = 0; i < catalog_.Count(); ++i) {
      std::array<char16_t, REELPOST_MAX_CATEGORY_LABEL> out{};
      EXPECT_EQ(catalog_.Label(i, out.data()), 1);
      labels.emplace_back(out.data());
    }
    return labels;
  }

  int32_t Load(const std::string& path) {
    const std::u16string wide(path.begin(), path.end());  // TempDir paths are ASCII
    return catalog_.LoadLanguage(wide.c_str());
  }

  std::string WriteGoodFile() {
    return files_.WriteFile("de.xml",
                            "<?xml version='1.0' encoding='UTF-8'?>\n"
                            "<Language><CATEGORY><L from='Music' to='Musik'/>"
                            "<L from='film' to='Spielfilm'/></CATEGORY></Language>\n");
  }

  CategoryCatalog catalog_;
  reelpost::testing::TempDir files_;
};

TEST_F(CategoryLanguageTest, TranslatesLabelsTheFileNamesExactly) {
  ASSERT_EQ(Load(WriteGoodFile()), 1);
  // "film" differs from the label Film in case only: not translated.
  EXPECT_THAT(Labels(), ElementsAre(u"Film", u"Musik"));
}

TEST_F(CategoryLanguageTest, MissingPathKeepsTheTranslations) {
  ASSERT_EQ(Load(WriteGoodFile()), 1);
  EXPECT_EQ(Load(files_.path() + "/missing.xml"), 0);
  EXPECT_EQ(catalog_.LoadLanguage(nullptr), 0);
  EXPECT_THAT(Labels(), ElementsAre(u"Film", u"Musik"));
}

TEST_F(CategoryLanguageTest, DirectoryOrBrokenFileEmptiesTheTranslations) {
  const std::string broken = files_.WriteFile("broken.xml", "<Language><CATEGORY><L from=");
  for (const std::string& path : {files_.path(), broken}) {
    SCOPED_TRACE(path);
    // The bad load empties the translations, so the good file is loaded again in each round;
    // without it the second path would start from nothing and prove nothing.
    ASSERT_EQ(Load(WriteGoodFile()), 1);
    // A result of 1 does not mean that translations were loaded: the path exists, and its unusable
    // content leaves the labels as the service sent them.
    EXPECT_EQ(Load(path), 1);
    EXPECT_THAT(Labels(), ElementsAre(u"Film", u"Music"));
  }
}

TEST_F(CategoryLanguageTest, ReadsAUtf16FileWithByteOrderMark) {
  const std::u16string text =
      u"\ufeff<?xml version='1.0' encoding='UTF-16'?><Language><CATEGORY>"
      u"<L from='Music' to='Musique \u00e9lectronique'/></CATEGORY></Language>";
  std::string bytes;
  for (char16_t unit : text) {
    // Low byte first: the leading mark U+FEFF becomes FF FE, which identifies little-endian
    // UTF-16, and U+00E9 becomes E9 00.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  ASSERT_EQ(Load(files_.WriteFile("fr.xml", bytes)), 1);
  EXPECT_THAT(Labels(), ElementsAre(u"Film", u"Musique \u00e9lectronique"));
}

}  // namespace
}  // namespace reelpost::catalog
