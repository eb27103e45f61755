/*
 * Runs category fetches against a loopback server and checks what the catalogue keeps of the
 * replies: terms, labels, the scheme and the raw reply text. A test sets the server's reply,
 * fetches, then reads the table back by index through Count, Term and Label. The catalogue is
 * cumulative, so consecutive fetches within one test build on each other and their order matters.
 * A fetch result of 1 means the document was usable, 0 that the table and scheme stayed as they
 * were.
 */
#include "catalog/category_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "catalog/api_host_test.h"
#include "platform/text.h"
#include "reelpost/reelpost.h"
#include "support/loopback_client.h"

namespace reelpost::catalog {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The root start tag is left open here, without its closing bracket, so that CategoryDocument can
// still add a scheme attribute before ending it.
constexpr char kDocumentHead[] =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<app:categories xmlns:app='http://www.w3.org/2007/app' "
    "xmlns:atom='http://www.w3.org/2005/Atom' xmlns:yt='http://gdata.youtube.com/schemas/2007' "
    "fixed='yes'";

// Term and label go into single-quoted attributes unescaped, so callers pass text with ampersands
// already written as entities and without apostrophes. The yt:assignable child is what qualifies
// the element for the table.
std::string Assignable(const std::string& term, const std::string& label) {
  return "<atom:category term='" + term + "' label='" + label +
         "' xml:lang='en-US'><yt:assignable/><yt:browsable regions='DE US'/></atom:category>";
}

std::string CategoryDocument(const std::string& children, const std::string& scheme = "") {
  std::string document = kDocumentHead;
  if (!scheme.empty()) document += " scheme='" + scheme + "'";
  return document + ">" + children + "</app:categories>";
}

// Every (term, label) of the catalogue in index order, as wide text.
std::vector<std::pair<std::u16string, std::u16string>> Entries(const CategoryCatalog& catalog) {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (int32_t i = 0; i < catalog.Count(); ++i) {
    // Term and Label receive a bare pointer and no size, so the buffer must hold the longest text
    // the catalogue admits plus its terminator.
    std::array<char16_t, REELPOST_MAX_CATEGORY_TERM> term{};
    std::array<char16_t, REELPOST_MAX_CATEGORY_LABEL> label{};
    EXPECT_EQ(catalog.Term(i, term.data()), 1);
    EXPECT_EQ(catalog.Label(i, label.data()), 1);
    entries.emplace_back(term.data(), label.data());
  }
  return entries;
}

class CategoryCatalogTest : public ApiHostTest {
 protected:
  int32_t Fetch(const std::string& body, int status = 200) {
    server_.SetReply(Ok(body, status));
    return catalog_.Fetch("Clipwright", reply_text_);
  }

  CategoryCatalog catalog_;
  // Starting with text makes a reply that was left alone distinguishable from one that was
  // cleared.
  std::string reply_text_ = "previous reply";
};

TEST_F(CategoryCatalogTest, RequestIsAnUncredentialedGetWithTheGivenAgent) {
  server_.SetReply(Ok(CategoryDocument("")));
  ASSERT_EQ(catalog_.Fetch("Studio Host 2.1", reply_text_), 1);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/schemas/2007/categories.cat");
  EXPECT_EQ(requests[0].Header("Host"), kApiHostName);
  EXPECT_EQ(requests[0].Header("User-Agent"), "Studio Host 2.1");
  EXPECT_FALSE(requests[0].Header("Authorization"));
  EXPECT_EQ(requests[0].body_bytes, 0u);
  EXPECT_EQ(reply_text_, CategoryDocument(""));
}

TEST_F(CategoryCatalogTest, KeepsAssignableCategoriesOrderedByTermBytes) {
  // Nine elements go in and five entries come out. Shows has no yt:assignable, two more lack a
  // term or a label, and the second Music loses to the first, whose label stays. Film sorts before
  // Film2 because a prefix comes first.
  const std::string children =
      Assignable("Music", "Music") + Assignable("Autos", "Autos &amp; Vehicles") +
      Assignable("Film2", "Film 2") + Assignable("Film", "Film &amp; Animation") +
      Assignable(platform::Utf16ToUtf8(u"\u00c9cole"),
                 platform::Utf16ToUtf8(u"\u00c9ducation")) +  // 0xC3 sorts after ASCII
      "<atom:category term='Shows' label='Shows'><yt:deprecated/></atom:category>"
      "<atom:category label='No term'><yt:assignable/></atom:category>"
      "<atom:category term='NoLabel'><yt:assignable/></atom:category>"
      "<!-- a comment child -->text child" +
      Assignable("Music", "Second label");
  ASSERT_EQ(Fetch(CategoryDocument(children)), 1);

  EXPECT_THAT(Entries(catalog_),
              ElementsAre(Pair(u"Autos", u"Autos & Vehicles"), Pair(u"Film", u"Film & Animation"),
                          Pair(u"Film2", u"Film 2"), Pair(u"Music", u"Music"),
                          Pair(u"\u00c9cole", u"\u00c9ducation")));
}

TEST_F(CategoryCatalogTest, ChildNameIsNotLookedAt) {
  ASSERT_EQ(Fetch(CategoryDocument("<other term='Pets' label='Pets'><yt:assignable/></other>")), 1);
  EXPECT_THAT(Entries(catalog_), ElementsAre(Pair(u"Pets", u"Pets")));
}

TEST_F(CategoryCatalogTest, LaterFetchesOnlyAddNewTerms) {
  ASSERT_EQ(Fetch(CategoryDocument(Assignable("Music", "Music") + Assignable("Autos", "Autos"),
                                   "http://first.example/cats")),
            1);
  // The service relabelled Music, dropped Autos and added Film; its new
  // document has no scheme.
  ASSERT_EQ(Fetch(CategoryDocument(Assignable("Music", "Musik") + Assignable("Film", "Film"))), 1);

  EXPECT_THAT(Entries(catalog_), ElementsAre(Pair(u"Autos", u"Autos"), Pair(u"Film", u"Film"),
                                             Pair(u"Music", u"Music")));
  // A document without a scheme does not reset the one taken earlier.
  EXPECT_EQ(catalog_.scheme(), "http://first.example/cats");
}

// A document fetched again, right after it or after a failure, is the same
// catalogue, the same scheme and the same reply text.
TEST_F(CategoryCatalogTest, UnchangedDocumentFetchedAgainGivesTheSameCatalogue) {
  const std::string first = CategoryDocument(Assignable("Music", "Music"), "http://first.example/");
  const std::string second = CategoryDocument(Assignable("Film", "Film"), "http://second.example/");
  // The last round returns to the first document after the second changed the scheme, so
  // recognising known text is not enough: its scheme has to be put back too.
  for (const std::string* body : {&first, &first, &second, &first}) {
    ASSERT_EQ(Fetch(*body), 1);
    EXPECT_EQ(reply_text_, *body);
  }
  // The failed fetch puts its own body into the reply text, so the next one has to write the
  // document there again.
  ASSERT_EQ(Fetch("not a document"), 0);
  ASSERT_EQ(Fetch(first), 1);
  EXPECT_EQ(reply_text_, first);
  EXPECT_THAT(Entries(catalog_), ElementsAre(Pair(u"Film", u"Film"), Pair(u"Music", u"Music")));
  EXPECT_EQ(catalog_.scheme(), "http://first.example/");
}

TEST_F(CategoryCatalogTest, SchemeStartsAtTheApiHostAndFollowsTheDocument) {
  // Before a fetch the scheme is built from the configured host and the path of the category
  // document.
  EXPECT_EQ(catalog_.scheme(), "http://api.reelpost.test/schemas/2007/categories.cat");
  ASSERT_EQ(Fetch(CategoryDocument("")), 1);
  EXPECT_EQ(catalog_.scheme(), "http://api.reelpost.test/schemas/2007/categories.cat");
  ASSERT_EQ(Fetch(CategoryDocument("", "http://gdata.example/schemas/2007/categories.cat")), 1);
  EXPECT_EQ(catalog_.scheme(), "http://gdata.example/schemas/2007/categories.cat");
  EXPECT_EQ(catalog_.Count(), 0);
}

TEST_F(CategoryCatalogTest, FailedConnectionKeepsReplyTextTableAndScheme) {
  ASSERT_EQ(Fetch(CategoryDocument(Assignable("Music", "Music"), "http://kept.example/")), 1);
  reply_text_ = "previous reply";
  CutNetwork();

  EXPECT_EQ(catalog_.Fetch("Clipwright", reply_text_), 0);
  EXPECT_EQ(reply_text_, "previous reply");
  EXPECT_THAT(Entries(catalog_), ElementsAre(Pair(u"Music", u"Music")));
  EXPECT_EQ(catalog_.scheme(), "http://kept.example/");
}

TEST_F(CategoryCatalogTest, UnusableRepliesFailButKeepTheirBody) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // Dropping the last 30 characters removes the 17 of the root's end tag and 13 of the 16 in the
  // category's. The Sports element's attributes and the new scheme come before the cut, yet
  // neither may reach the catalogue.
  const std::string good = CategoryDocument(Assignable("Sports", "Sports"), "http://new.example/");
  const std::vector<Case> cases = {
      {"html error page", 404, "<html><body><h1>Not Found</h1></body></html>"},
      {"plain text error", 503, "Service Unavailable"},
      {"empty body", 200, ""},
      {"wrong root", 200, "<categories scheme='http://x/'><c term='A' label='A'/></categories>"},
      {"truncated document", 200, good.substr(0, good.size() - 30)},
  };
  ASSERT_EQ(Fetch(CategoryDocument(Assignable("Music", "Music"), "http://kept.example/")), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fetch(c.body, c.status), 0);
    EXPECT_EQ(reply_text_, c.body);
  }
  EXPECT_THAT(Entries(catalog_), ElementsAre(Pair(u"Music", u"Music")));
  EXPECT_EQ(catalog_.scheme(), "http://kept.example/");
}

TEST_F(CategoryCatalogTest, ErrorStatusIsNotExamined) {
  // A fetch with status 500 succeeds because the body parses as a category document; the error
  // replies in the previous test fail on their bodies, not on 404 or 503.
  ASSERT_EQ(Fetch(CategoryDocument(Assignable("Sports", "Sports")), 500), 1);
  EXPECT_THAT(Entries(catalog_), ElementsAre(Pair(u"Sports", u"Sports")));
}

TEST_F(CategoryCatalogTest, StrayPrefixEndingInCloseBracketIsSkipped) {
  const std::string body = "200 OK>" + CategoryDocument(Assignable("Music", "Music"));
  ASSERT_EQ(Fetch(body), 1);
  EXPECT_EQ(reply_text_, body);
  EXPECT_THAT(Entries(catalog_), ElementsAre(Pair(u"Music", u"Music")));
}

TEST_F(CategoryCatalogTest, ReplyLongerThanOneReadIsJoined) {
  std::string children;
  // Counting from 1000 gives the terms four digits throughout, so byte order equals numeric order
  // and the last entry is 1000 + 399 = 1399.
  for (int i = 0; i < 400; ++i) {
    const std::string term = "Term" + std::to_string(1000 + i);
    children += Assignable(term, "Label of " + term);
  }
  const std::string body = CategoryDocument(children);
  // Guards the premise: an entry takes 137 bytes, so 400 of them make 54,800 before the root tags
  // are added.
  ASSERT_GT(body.size(), 40'000u);
  ASSERT_EQ(Fetch(body), 1);
  EXPECT_EQ(reply_text_, body);
  const auto entries = Entries(catalog_);
  ASSERT_EQ(entries.size(), 400u);
  EXPECT_THAT(entries.back(), Pair(u"Term1399", u"Label of Term1399"));
}

TEST_F(CategoryCatalogTest, EntriesThatWouldOverflowTheCallersBufferAreLeftOut) {
  // The limits include the terminator: one unit less than the maximum fits, while the full maximum
  // would need one more than the caller's buffer has.
  const std::string longest(REELPOST_MAX_CATEGORY_TERM - 1, 't');
  const std::string too_long(REELPOST_MAX_CATEGORY_TERM, 'u');
  // 255 two-byte characters: the limit counts UTF-16 units, not bytes.
  const std::u16string wide_label(REELPOST_MAX_CATEGORY_LABEL - 1, u'\u00e9');
  const std::string children = Assignable(longest, "fits") + Assignable(too_long, "term too long") +
                               Assignable("Wide", platform::Utf16ToUtf8(wide_label)) +
                               Assignable("X", std::string(REELPOST_MAX_CATEGORY_LABEL, 'l'));
  ASSERT_EQ(Fetch(CategoryDocument(children)), 1);

  // Order is by bytes, so the capital W (0x57) puts Wide ahead of the run of t (0x74), although it
  // comes later in the document.
  EXPECT_THAT(Entries(catalog_),
              ElementsAre(Pair(u"Wide", wide_label),
                          Pair(std::u16string(longest.begin(), longest.end()), u"fits")));
}

TEST_F(CategoryCatalogTest, IndexOutsideTheTableLeavesTheBufferAlone) {
  // Three letters and a terminator serve as a marker: a write by a refused call would change them.
  std::array<char16_t, 4> out = {u'x', u'y', u'z', 0};
  EXPECT_EQ(catalog_.Count(), 0);
  EXPECT_EQ(catalog_.Term(0, out.data()), 0);
  EXPECT_EQ(catalog_.Label(0, out.data()), 0);

  ASSERT_EQ(Fetch(CategoryDocument(Assignable("A", "a") + Assignable("B", "b"))), 1);
  // With two entries the valid indexes are 0 and 1, so 2 is the first past the end; the extremes
  // catch a check that loses the sign or overflows.
  for (int32_t index : {-1, 2, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(catalog_.Term(index, out.data()), 0);
    EXPECT_EQ(catalog_.Label(index, out.data()), 0);
  }
  EXPECT_EQ(std::u16string(out.data()), u"xyz");
  EXPECT_EQ(catalog_.Term(1, out.data()), 1);
  EXPECT_EQ(std::u16string(out.data()), u"B");
}

TEST_F(CategoryCatalogTest, ConnectGivesUpAfterItsOwnShortTimeOut) {
  const reelpost::testing::SaturatedListener listener;
  // Replaces the fixture's route, so that port 80 of the API host leads to the listener's port
  // rather than to the loopback server.
  const reelpost::testing::ScopedEnv silent(
      "REELPOST_CONNECT_TO",
      std::string(kApiHostName) + ":80:127.0.0.1:" + std::to_string(listener.port()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(catalog_.Fetch("Clipwright", reply_text_), 0);
  // One second is this exchange's own limit; the default would be a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(reply_text_, "previous reply");
}

}  // namespace
}  // namespace reelpost::catalog
