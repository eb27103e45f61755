/*
 * Builds whole XML documents in memory, hands them to ScanMarkup and FindDeclaredEncoding, and
 * checks the refusal, counts, prefixes and text offsets that come back. The small builders below
 * assemble the inputs from the kMaxXml bounds themselves, so the cases follow when a bound is
 * changed. One table holds the accept-or-refuse verdicts; the tests after it look at the details
 * of single scans.
 */
#include "platform/xml_markup_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xml_floods.h"

namespace reelpost::platform {
namespace {

namespace floods = reelpost::testing;

// The text opens with exactly the two characters "<r", because one case below drops them with
// substr(2) to put an attribute of its own in front. Changing the element name here breaks that
// case.
std::string ElementWithAttributes(std::size_t count) {
  std::string element = "<r";
  floods::AppendNumberedAttributes(element, count);
  return element + "/>";
}

// Joins the copies with nothing around them, so the caller supplies any enclosing element. A count
// of zero gives an empty text.
std::string Times(const std::string& text, std::size_t count) {
  std::string repeated;
  for (std::size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// Puts the declarations in the internal subset and the body in the one root element: "<!ENTITY e
// ''>" with "&e;" gives "<!DOCTYPE r [<!ENTITY e ''>]><r>&e;</r>".
std::string Entities(const std::string& declarations, const std::string& body) {
  return "<!DOCTYPE r [" + declarations + "]><r>" + body + "</r>";
}

// The text is a std::string because one case holds NUL bytes, which a plain C string would end at.
struct Verdict {
  const char* name;
  std::string text;
  XmlRefusal refusal;
};

// Each bound holds at its figure and refuses one past it; whatever the scan
// cannot follow in a document type declaration is refused too.
TEST(MarkupScan, RefusesWhatCostsTooMuch) {
  // Most rows come in pairs around a bound. An xmlns in front of a full set of attributes makes
  // one too many, and so does a default from an ATTLIST. In "billion laughs" a is 10 characters
  // and each of b to f multiplies by ten, so &f; would grow to 1,000,000 characters; in "modest
  // entities" b is "xx" and the body only "xxxx". The UTF-16 row passes its length of 8, as its
  // second byte is already NUL. The last row shows that acceptance does not mean the document is
  // well formed.
  const std::vector<Verdict> cases = {
      {"category document", floods::CategoryDocumentWith(""), XmlRefusal::kNone},
      {"attributes at the bound", ElementWithAttributes(kMaxXmlAttributesPerElement),
       XmlRefusal::kNone},
      {"one attribute more", ElementWithAttributes(kMaxXmlAttributesPerElement + 1),
       XmlRefusal::kTooManyAttributes},
      {"namespace declarations count",
       "<r xmlns='urn:a'" + ElementWithAttributes(kMaxXmlAttributesPerElement).substr(2),
       XmlRefusal::kTooManyAttributes},
      {"declared defaults count",
       "<!DOCTYPE r [<!ATTLIST r d CDATA 'v'>]>" +
           ElementWithAttributes(kMaxXmlAttributesPerElement),
       XmlRefusal::kTooManyAttributes},
      {"nodes at the bound", floods::Repeated("<x/>", kMaxXmlNodes - 1), XmlRefusal::kNone},
      {"one element more", floods::Repeated("<x/>", kMaxXmlNodes), XmlRefusal::kTooManyNodes},
      {"attributes are nodes", floods::Repeated("<x a=''/>", kMaxXmlNodes / 2),
       XmlRefusal::kTooManyNodes},
      {"comments are nodes", floods::Repeated("<!---->", kMaxXmlNodes), XmlRefusal::kTooManyNodes},
      {"CDATA sections are nodes", floods::Repeated("<![CDATA[]]>", kMaxXmlNodes),
       XmlRefusal::kTooManyNodes},
      {"instructions are nodes", floods::Repeated("<?p?>", kMaxXmlNodes),
       XmlRefusal::kTooManyNodes},
      {"references are nodes", Entities("<!ENTITY e ''>", Times("&e;", kMaxXmlNodes)),
       XmlRefusal::kTooManyNodes},
      {"character references are text", "<r>" + Times("&#65;&amp;", kMaxXmlNodes) + "</r>",
       XmlRefusal::kNone},
      {"depth at the bound", floods::NestedElements(kMaxXmlDepth), XmlRefusal::kNone},
      {"one level more", floods::NestedElements(kMaxXmlDepth + 1), XmlRefusal::kTooDeep},
      {"an empty element one level more",
       Times("<d>", kMaxXmlDepth) + "<e/>" + Times("</d>", kMaxXmlDepth), XmlRefusal::kTooDeep},
      // Closed elements give their level back.
      {"wide, not deep", floods::Repeated(floods::NestedElements(kMaxXmlDepth - 1), 10),
       XmlRefusal::kNone},
      {"billion laughs",
       Entities("<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
                "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;"
                "&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;"
                "&e;&e;&e;&e;&e;'>",
                "&f;"),
       XmlRefusal::kEntityExpansion},
      {"loop", Entities("<!ENTITY a '&b;'><!ENTITY b '&a;'>", "&a;"), XmlRefusal::kEntityExpansion},
      {"modest entities", Entities("<!ENTITY a 'x'><!ENTITY b '&a;&a;'>", "&b;&b;"),
       XmlRefusal::kNone},
      {"markup in an entity", Entities("<!ENTITY e '<x/>'>", "&e;"), XmlRefusal::kUnsupported},
      {"markup as a character reference", Entities("<!ENTITY e '&#60;x/>'>", "&e;"),
       XmlRefusal::kUnsupported},
      {"parameter entity", Entities("<!ENTITY % p ''> %p;", ""), XmlRefusal::kUnsupported},
      {"declaration in the body", "<r><!DOCTYPE r></r>", XmlRefusal::kMalformed},
      // Text the scan cannot read as the parser would: libxml2 could take
      // the first for UTF-16, and reads neither as UTF-8.
      {"UTF-16 without a mark", std::string("<\0r\0/\0>\0", 8), XmlRefusal::kMalformed},
      {"not UTF-8", "<r>\xC3</r>", XmlRefusal::kMalformed},
      // Malformed markup elsewhere is the parser's to refuse.
      {"malformed tag", "<r <x></r>", XmlRefusal::kNone},
  };
  for (const Verdict& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed,
    // since they share this line.
    EXPECT_EQ(ScanMarkup(c.text).refusal, c.refusal) << c.name;
  }
}

// The scan stops at the first count past a bound: a flood costs it no more
// than the bound does.
TEST(MarkupScan, StopsAtTheBound) {
  const MarkupFacts flood = ScanMarkup(floods::CategoryAttributeFlood(4u << 20));
  EXPECT_EQ(flood.refusal, XmlRefusal::kTooManyAttributes);
  // Equality is what proves the early stop: a scan that went on counting through the flood would
  // report a larger figure. The node count below is checked in the same way.
  EXPECT_EQ(flood.most_attributes, kMaxXmlAttributesPerElement + 1);
  const MarkupFacts elements = ScanMarkup(floods::ElementFlood(4u << 20));
  EXPECT_EQ(elements.refusal, XmlRefusal::kTooManyNodes);
  EXPECT_EQ(elements.nodes, kMaxXmlNodes + 1);
}

// The root binds yt, so yt:b is not reported, while app and a are used on the root without a
// declaration. The prefixes xml and xmlns are reserved by the XML namespaces standard and must not
// be listed, though nothing here declares them.
TEST(MarkupScan, FindsThePrefixesTheRootDoesNotBind) {
  const std::string text =
      "<?xml version='1.0'?><app:r xmlns:yt='u' xmlns='d' a:x='1' xml:lang='en'>"
      "<yt:b/><c:d xmlns:c='v'/><xmlns:e/></app:r>";
  const MarkupFacts facts = ScanMarkup(text);
  // A refused scan may have stopped early, so its other facts would say nothing about the whole
  // document; the test ends here in that case.
  ASSERT_TRUE(facts.accepted());
  // The offset is the one just past the root's name: 21 characters of XML declaration and the 6 of
  // "<app:r" make 27, where a new attribute could be inserted.
  EXPECT_EQ(facts.root_name_end, text.find(" xmlns:yt"));
  // A declaration below the root binds only there, so c counts as unbound.
  EXPECT_EQ(facts.unbound_prefixes, (std::set<std::string, std::less<>>{"a", "app", "c"}));
  // Text without a root element has no such place, which npos reports.
  EXPECT_EQ(ScanMarkup("no markup").root_name_end, std::string::npos);
}

TEST(MarkupScan, FindsTheDeclaredEncodingToErase) {
  const std::string text = "<?xml version='1.0' encoding=\"ISO-8859-1\" standalone='yes'?><r/>";
  const auto declared = FindDeclaredEncoding(text);
  ASSERT_TRUE(declared.has_value());
  EXPECT_EQ(declared->name, "ISO-8859-1");
  // The range covers one neighbouring space besides the 21 characters of the encoding declaration;
  // otherwise two spaces would stay behind. The erase works on a copy, so the offsets still fit
  // the original text.
  EXPECT_EQ(std::string(text).erase(declared->begin, declared->end - declared->begin),
            "<?xml version='1.0' standalone='yes'?><r/>");
  // In turn: an attribute of an element, the same after a declaration that names no encoding, an
  // instruction whose name merely begins with xml, a declaration that is not at the first
  // character, and a value without quotes.
  for (const char* none : {"<r encoding='x'/>", "<?xml version='1.0'?><r encoding='x'/>",
                           "<?xml-model encoding='x'?><r/>", " <?xml encoding='x'?><r/>",
                           "<?xml version='1.0' encoding=x?><r/>"}) {
    EXPECT_FALSE(FindDeclaredEncoding(none).has_value()) << none;
  }
}

}  // namespace
}  // namespace reelpost::platform
