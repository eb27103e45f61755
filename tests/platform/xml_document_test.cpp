/*
 * Loads XML from UTF-16 text, from bytes and from files, then checks the tree through XmlNode and
 * the reason given when a load is refused. Lookups compare names as they are written, prefix
 * included, and a lookup that finds nothing gives a null node that can still be questioned. Later
 * fixtures write scratch files to show that external content stays out, that oversized documents
 * are refused, and how a file's encoding is found. Several tests capture stderr around the loads,
 * because a failure has to be reported through the return value and refusal() and not printed.
 */
#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "scratch_dir.h"
#include "support/xml_floods.h"

namespace reelpost::platform {
namespace {

namespace floods = reelpost::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The default namespace covers entry, title and id, while playlistId carries a prefix, so one
// document shows both kinds of name.
constexpr char16_t kAtomEntry[] =
    u"<?xml version='1.0' encoding='UTF-8'?>"
    u"<entry xmlns='http://www.w3.org/2005/Atom' xmlns:yt='http://api.reelpost.test/schemas/2007'>"
    u"<title>My video</title><id>tag:reelpost.test,2008:video:abc123</id>"
    u"<yt:playlistId>PL42</yt:playlistId></entry>";

// Only the first category is assignable, so the same lookup hits in one and misses in its sibling.
// No white space stands between the elements, which lets first_child and next_sibling step from
// category to category.
constexpr char16_t kCategories[] =
    u"<?xml version='1.0' encoding='UTF-8'?>"
    u"<app:categories xmlns:app='http://www.w3.org/2007/app' "
    u"xmlns:atom='http://www.w3.org/2005/Atom' xmlns:yt='http://api.reelpost.test/schemas/2007' "
    u"fixed='yes' scheme='http://api.reelpost.test/schemas/2007/categories.cat'>"
    u"<atom:category term='Film' label='Film &amp; Animation' xml:lang='en-US'>"
    u"<yt:assignable/></atom:category>"
    u"<atom:category term='Movies' label='Movies'><yt:deprecated/></atom:category>"
    u"</app:categories>";

// The walk ends at the null node, which converts to false, so a node without children gives an
// empty list.
std::vector<std::u16string> ChildNames(XmlNode node) {
  std::vector<std::u16string> names;
  for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
    names.push_back(child.name());
  }
  return names;
}

TEST(XmlSelect, MatchesStepsByNameAsWrittenWhateverTheNamespace) {
  XmlDocument entry;
  ASSERT_TRUE(entry.LoadXml(kAtomEntry));
  EXPECT_EQ(entry.SelectSingle(u"entry/id").text(), u"tag:reelpost.test,2008:video:abc123");
  EXPECT_EQ(entry.SelectSingle(u"entry/yt:playlistId").text(), u"PL42");
  // The local name alone does not match a prefixed element.
  EXPECT_TRUE(entry.SelectSingle(u"entry/playlistId").is_null());
  EXPECT_TRUE(entry.SelectSingle(u"id").is_null());  // the first step is the root

  XmlDocument categories;
  ASSERT_TRUE(categories.LoadXml(kCategories));
  const XmlNode root = categories.SelectSingle(u"app:categories");
  ASSERT_FALSE(root.is_null());
  EXPECT_TRUE(categories.SelectSingle(u"categories").is_null());
  EXPECT_EQ(root.name(), u"app:categories");
  // A path on a node starts at its children, unlike one on the document, whose first step is the
  // root.
  EXPECT_EQ(root.first_child().SelectSingle(u"yt:assignable").name(), u"yt:assignable");
  EXPECT_TRUE(root.first_child().next_sibling().SelectSingle(u"yt:assignable").is_null());
}

// Neither prefix is bound to a namespace, yet the text is still well-formed XML: it has to load,
// with the prefixes kept in the names.
TEST(XmlSelect, MatchesPrefixesThatAreNotDeclared) {
  XmlDocument document;
  ASSERT_TRUE(document.LoadXml(u"<app:categories scheme='s'><yt:assignable/></app:categories>"));
  const XmlNode root = document.SelectSingle(u"app:categories");
  EXPECT_EQ(root.attribute(u"scheme"), u"s");
  EXPECT_FALSE(root.SelectSingle(u"yt:assignable").is_null());
}

TEST(XmlSelect, FindsAFeedInADefaultNamespace) {
  XmlDocument document;
  ASSERT_TRUE(document.LoadXml(
      u"<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>A</title></entry></feed>"));
  EXPECT_EQ(document.SelectSingle(u"feed").name(), u"feed");
  EXPECT_EQ(document.SelectSingle(u"feed/entry/title").text(), u"A");
  EXPECT_EQ(document.root().name(), u"feed");
}

TEST(XmlSelect, ReturnsTheFirstMatchInDocumentOrder) {
  XmlDocument document;
  ASSERT_TRUE(
      document.LoadXml(u"<r><a><c>0</c></a><a><b>1</b><b>2</b></a><a><b>3</b></a><b>top</b></r>"));
  // The first "a" has no "b": the search goes on with the next "a".
  EXPECT_EQ(document.SelectSingle(u"r/a/b").text(), u"1");
  // A step matches children only. The b elements inside a come earlier in the document, but r/b
  // must pass over them and find "top", not "1".
  EXPECT_EQ(document.SelectSingle(u"r/b").text(), u"top");
  EXPECT_EQ(document.root().SelectSingle(u"a/c").text(), u"0");
}

TEST(XmlSelect, RefusesPathsThatNameNothing) {
  XmlDocument document;
  ASSERT_TRUE(document.LoadXml(u"<r><a/></r>"));
  // An empty step names nothing, so a leading, trailing or doubled slash fails the whole path. The
  // last two go one step past the deepest element and differ from the root in case.
  for (const char16_t* path : {u"", u"/", u"r/", u"/r", u"r//a", u"r/a/b", u"R"}) {
    EXPECT_TRUE(document.SelectSingle(path).is_null()) << Utf16ToUtf8(path);
  }
}

TEST(XmlNode, WalksChildrenInOrderWithCommentsAsNodes) {
  XmlDocument document;
  ASSERT_TRUE(
      document.LoadXml(u"<Language><CATEGORY><L from='a' to='b'/><!-- note --><l from='c' to='d'/>"
                       u"<?pi data?><![CDATA[raw]]>text</CATEGORY></Language>"));
  const XmlNode category = document.SelectSingle(u"Language/CATEGORY");
  // Nodes without a name of their own answer with the DOM's "#" names, and a processing
  // instruction with its target. "L" and "l" stay distinct.
  EXPECT_EQ(ChildNames(category), (std::vector<std::u16string>{u"L", u"#comment", u"l", u"pi",
                                                               u"#cdata-section", u"#text"}));
  std::vector<XmlNodeType> types;
  for (XmlNode child = category.first_child(); child; child = child.next_sibling()) {
    types.push_back(child.type());
  }
  EXPECT_EQ(types,
            (std::vector<XmlNodeType>{XmlNodeType::kElement, XmlNodeType::kComment,
                                      XmlNodeType::kElement, XmlNodeType::kProcessingInstruction,
                                      XmlNodeType::kCData, XmlNodeType::kText}));
  EXPECT_EQ(category.first_child().next_sibling().text(), u" note ");
}

TEST(XmlNode, TextConcatenatesDescendantsWithEntitiesResolved) {
  XmlDocument document;
  ASSERT_TRUE(
      document.LoadXml(u"<!DOCTYPE a [<!ENTITY who 'World'>]>"
                       u"<a>x<b>y</b><![CDATA[<z>]]>&amp;&#233;&#x1F600;&who;</a>"));
  EXPECT_EQ(document.root().text(), u"xy<z>&\u00E9\U0001F600World");
}

TEST(XmlNode, ListsAttributesInDocumentOrderWithoutNamespaceDeclarations) {
  XmlDocument document;
  ASSERT_TRUE(document.LoadXml(
      u"<!DOCTYPE L [<!ENTITY brand 'Reel'>]>"
      u"<L xmlns='urn:a' xmlns:p='urn:p' tooltip='x &amp; y' From='no' p:from='&#233;t&#xE9;' "
      u"to='&brand;post'/>"));
  // Six attributes are written and four listed, because xmlns and xmlns:p are declarations.
  // Entities in the values are already resolved.
  const std::vector<XmlAttribute> attributes = document.root().attributes();
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[0].name, u"tooltip");
  EXPECT_EQ(attributes[0].value, u"x & y");
  EXPECT_EQ(attributes[1].name, u"From");
  EXPECT_EQ(attributes[2].name, u"p:from");
  EXPECT_EQ(attributes[2].value, u"\u00E9t\u00E9");
  EXPECT_EQ(attributes[3].name, u"to");
  EXPECT_EQ(attributes[3].value, u"Reelpost");

  EXPECT_EQ(document.root().attribute(u"p:from"), u"\u00E9t\u00E9");
  // The lookup is exact: "from" matches neither "From", which differs in case, nor "p:from", which
  // has a prefix.
  EXPECT_EQ(document.root().attribute(u"from"), std::nullopt);
  EXPECT_EQ(document.root().attribute(u"xmlns"), std::nullopt);
}

// Because a null node answers instead of failing, calls can be chained through a lookup that may
// miss, as ToText does below.
TEST(XmlNode, NullNodeAnswersEmpty) {
  const XmlNode node;
  EXPECT_TRUE(node.is_null());
  EXPECT_EQ(node.type(), XmlNodeType::kOther);
  EXPECT_EQ(node.name(), u"");
  EXPECT_EQ(node.text(), u"");
  EXPECT_EQ(node.attribute(u"a"), std::nullopt);
  EXPECT_TRUE(node.attributes().empty());
  EXPECT_TRUE(node.first_child().is_null());
  EXPECT_TRUE(node.next_sibling().is_null());
  EXPECT_TRUE(node.SelectSingle(u"a").is_null());
}

TEST(XmlDocument, FailsOnMalformedTextAndStaysEmpty) {
  XmlDocument document;
  // A good load comes first so that the first failure in the loop has a tree to discard and a
  // refusal of kNone to replace.
  ASSERT_TRUE(document.LoadXml(u"<ok/>"));
  EXPECT_EQ(document.refusal(), XmlRefusal::kNone);
  CaptureStderr();
  for (const char16_t* text : {u"", u"not xml", u"<a><b></a>", u"<a>", u"<a></a><b/>",
                               u"<a x='1' x='2'/>", u"<a>&undefined;</a>"}) {
    EXPECT_FALSE(document.LoadXml(text)) << Utf16ToUtf8(text);
    EXPECT_EQ(document.refusal(), XmlRefusal::kMalformed) << Utf16ToUtf8(text);
    EXPECT_TRUE(document.empty());
    EXPECT_TRUE(document.root().is_null());
    EXPECT_TRUE(document.SelectSingle(u"a").is_null());
  }
  // The byte C3 opens a two-byte sequence that "<" cannot continue. LoadXmlUtf8 fails on it, where
  // LoadXmlBytes puts U+FFFD in its place.
  EXPECT_FALSE(document.LoadXmlUtf8("<a>\xC3</a>"));  // invalid UTF-8
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(XmlDocument, IgnoresTheEncodingDeclarationOfAText) {
  XmlDocument document;
  ASSERT_TRUE(document.LoadXml(u"<?xml version='1.0' encoding='ISO-8859-1'?><a>\u00E9</a>"));
  EXPECT_EQ(document.root().text(), u"\u00E9");
  // The byte order mark must be accepted here; counted as text before the declaration, it would
  // make the document malformed.
  ASSERT_TRUE(document.LoadXml(u"\uFEFF<?xml version='1.0' encoding='UTF-16'?><a>\u20AC</a>"));
  EXPECT_EQ(document.root().text(), u"\u20AC");
  // Taken at its word, the declaration would turn these two bytes into two characters. The method
  // called settles the encoding, so they are one.
  ASSERT_TRUE(document.LoadXmlUtf8("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>"));
  EXPECT_EQ(document.root().text(), u"\u00E9");
}

// Bytes parse as their UTF-16 decoding would, whether or not they are all
// UTF-8.
TEST(XmlDocument, LoadsBytesAsTheirDecodedText) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  // In the fourth case the lone C3 becomes U+FFFD, while EF BF BD is that character properly
  // encoded and passes through. In the last, the cut-off pair E2 82 becomes one U+FFFD, not two.
  for (const Case& c : {
           Case{"<a>caf\xC3\xA9</a>", u"caf\u00E9"},
           Case{"\xEF\xBB\xBF<a>bom</a>", u"bom"},
           Case{"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE2\x82\xAC</a>", u"\u20AC"},
           Case{"<a>\xC3 x \xEF\xBF\xBD</a>", u"\uFFFD x \uFFFD"},
           Case{"<a t='\xFF'>\xE2\x82</a>", u"\uFFFD"},
       }) {
    XmlDocument bytes;
    XmlDocument decoded;
    ASSERT_TRUE(bytes.LoadXmlBytes(c.bytes)) << c.bytes;
    ASSERT_TRUE(decoded.LoadXml(Utf8ToUtf16(c.bytes))) << c.bytes;
    EXPECT_EQ(bytes.root().text(), c.text) << c.bytes;
    // Only the last case has the attribute t; in the others both sides are nullopt.
    EXPECT_EQ(bytes.root().attribute(u"t"), decoded.root().attribute(u"t")) << c.bytes;
  }
  XmlDocument document;
  // Replacing bad bytes mends the encoding only, so mismatched tags still fail the load.
  EXPECT_FALSE(document.LoadXmlBytes("<a>\xC3</b>"));
  EXPECT_TRUE(document.empty());
}

TEST(XmlDocument, MovesItsTree) {
  XmlDocument first;
  ASSERT_TRUE(first.LoadXml(u"<a>1</a>"));
  XmlDocument second = std::move(first);
  EXPECT_EQ(second.root().text(), u"1");
  // The moved-from document is assigned to again, so a move has to leave it able to take over a
  // tree.
  first = std::move(second);
  EXPECT_EQ(first.root().text(), u"1");
}

// The marker exists only in these two files, so finding it in a tree proves that something outside
// the text was read. dir_ has to be declared first, because the other members write through it
// while they are initialized.
class XmlSafety : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  const std::string secret_ = dir_.Write("secret.txt", "SECRET-MARKER");
  // Offers the marker twice, as the entity x and as a default value for the attribute a of r,
  // since a DTD that was loaded could show up through either.
  const std::string secret_dtd_ =
      dir_.Write("secret.dtd", "<!ENTITY x 'SECRET-MARKER'><!ATTLIST r a CDATA 'SECRET-MARKER'>");
};

// Whatever the parser makes of these documents, nothing outside the text
// may end up in the tree, and nothing is printed.
TEST_F(XmlSafety, LoadsNoExternalEntityOrDtd) {
  const std::u16string file = Utf8ToUtf16("file://" + secret_);
  const std::u16string dtd = Utf8ToUtf16("file://" + secret_dtd_);
  // The ways out of the text tried here are a general entity, an external DTD, a parameter entity
  // that pulls in a DTD, a network address and an XInclude element.
  const std::vector<std::u16string> documents = {
      u"<!DOCTYPE r [<!ENTITY x SYSTEM '" + file + u"'>]><r>&x;</r>",
      u"<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>",
      u"<!DOCTYPE r SYSTEM '" + dtd + u"'><r>&x;</r>",
      u"<!DOCTYPE r [<!ENTITY % p SYSTEM '" + dtd + u"'> %p;]><r>&x;</r>",
      u"<!DOCTYPE r [<!ENTITY x SYSTEM 'http://127.0.0.1:9/x'>]><r>&x;</r>",
      u"<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + file + u"'/></r>",
  };
  CaptureStderr();
  for (const std::u16string& text : documents) {
    XmlDocument document;
    // Refusing the document is as good an outcome as loading it without the external part, so the
    // checks apply only where there is a tree.
    if (!document.LoadXml(text)) continue;
    const XmlNode root = document.root();
    EXPECT_EQ(root.text().find(u"SECRET-MARKER"), std::u16string::npos) << Utf16ToUtf8(text);
    EXPECT_EQ(root.text().find(u"root:"), std::u16string::npos) << Utf16ToUtf8(text);
    // Catches the default that the DTD would add to r, which the text checks cannot see.
    EXPECT_EQ(root.attribute(u"a"), std::nullopt);
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(XmlSafety, LoadFileLoadsNoExternalEntity) {
  // Here y names the marker's file directly, while x is declared only in the external DTD, so the
  // two references test separate routes.
  const std::string path =
      dir_.Write("language.xml", "<!DOCTYPE Language SYSTEM 'file://" + secret_dtd_ +
                                     "' [<!ENTITY y SYSTEM 'file://" + secret_ +
                                     "'>]><Language><CATEGORY>&y;&x;</CATEGORY></Language>");
  XmlDocument document;
  CaptureStderr();
  if (document.LoadFile(Utf8ToUtf16(path))) {
    EXPECT_EQ(document.root().text().find(u"SECRET-MARKER"), std::u16string::npos);
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

// Each level holds ten references to the one below, so l9 stands for 10^9 copies of "lol", three
// billion characters from well under a kilobyte of text. The flag chooses whether the reference
// stands in an attribute value or in content, which a parser expands at different points.
std::u16string Laughs(bool in_attribute) {
  std::u16string text = u"<!DOCTYPE r [<!ENTITY l0 'lol'>";
  for (int level = 1; level <= 9; ++level) {
    text += u"<!ENTITY l" + Utf8ToUtf16(std::to_string(level)) + u" '";
    for (int copy = 0; copy < 10; ++copy)
      text += u"&l" + Utf8ToUtf16(std::to_string(level - 1)) + u";";
    text += u"'>";
  }
  return text + (in_attribute ? u"]><r a='&l9;'/>" : u"]><r>&l9;</r>");
}

TEST_F(XmlSafety, BoundsEntityExpansion) {
  for (const bool in_attribute : {false, true}) {
    XmlDocument document;
    if (!document.LoadXml(Laughs(in_attribute))) continue;
    // Ten million is far below the three billion of a full expansion, so a load passes only if it
    // was cut short.
    EXPECT_LT(document.root().text().size(), 10'000'000u);
    EXPECT_LT(document.root().attribute(u"a").value_or(u"").size(), 10'000'000u);
  }
}

TEST_F(XmlSafety, ExpandsModestInternalEntities) {
  XmlDocument document;
  // Two b of two a each make 2 x 2 = 4 characters. This keeps the bound from being met by refusing
  // nested entities altogether.
  ASSERT_TRUE(document.LoadXml(u"<!DOCTYPE r [<!ENTITY a 'x'><!ENTITY b '&a;&a;'>]><r>&b;&b;</r>"));
  EXPECT_EQ(document.root().text(), u"xxxx");
}

// Documents that would cost the parser far more than their size are refused
// before it sees them, by every way in, and the refusal says why.
TEST_F(XmlSafety, RefusesFloodsWhicheverWayTheyCome) {
  struct Flood {
    const char* name;
    std::string text;
    XmlRefusal refusal;
  };
  // Each flood expects a different reason, which shows that the intended check caught it and not
  // another one.
  const Flood cases[] = {
      {"attribute flood", floods::CategoryAttributeFlood(2u << 20), XmlRefusal::kTooManyAttributes},
      {"element flood", floods::ElementFlood(16u << 20), XmlRefusal::kTooManyNodes},
      {"deep nesting", floods::NestedElements(100'000), XmlRefusal::kTooDeep},
      {"entity expansion", Utf16ToUtf8(Laughs(false)), XmlRefusal::kEntityExpansion},
  };
  for (const Flood& flood : cases) {
    const std::string file = dir_.Write("flood.xml", flood.text);
    // A new document for each flood, so that no refusal is left over from the case before.
    XmlDocument document;
    EXPECT_FALSE(document.LoadXmlBytes(flood.text)) << flood.name;
    EXPECT_EQ(document.refusal(), flood.refusal) << flood.name;
    EXPECT_FALSE(document.LoadXml(Utf8ToUtf16(flood.text))) << flood.name;
    EXPECT_EQ(document.refusal(), flood.refusal) << flood.name;
    EXPECT_FALSE(document.LoadFile(Utf8ToUtf16(file))) << flood.name;
    EXPECT_EQ(document.refusal(), flood.refusal) << flood.name;
    EXPECT_TRUE(document.empty());
  }
}

// The bounds leave room for far more than any document read here.
TEST(XmlBounds, LoadsDocumentsAtTheBounds) {
  XmlDocument document;
  std::string wide = "<r";
  // Exactly the maximum has to load, so the bound is inclusive; a check off by one would refuse
  // this element.
  floods::AppendNumberedAttributes(wide, kMaxXmlAttributesPerElement);
  ASSERT_TRUE(document.LoadXmlBytes(wide + "/>"));
  EXPECT_EQ(document.root().attributes().size(), kMaxXmlAttributesPerElement);

  // One less than the bound leaves room for the root, which a document needs around repeated
  // elements.
  ASSERT_TRUE(document.LoadXmlBytes(floods::Repeated("<x/>\n", kMaxXmlNodes - 1)));
  ASSERT_TRUE(document.LoadXmlBytes(floods::NestedElements(kMaxXmlDepth)));
  EXPECT_EQ(document.SelectSingle(u"d/d/d").name(), u"d");

  // A thousand playlists: forty times a page of the feed.
  ASSERT_TRUE(document.LoadXmlBytes(floods::PlaylistFeed(1000)));
  std::size_t entries = 0;
  // Counts by name, so that other children of the feed do not change the total.
  for (XmlNode child = document.root().first_child(); child; child = child.next_sibling()) {
    entries += child.name() == u"entry" ? 1 : 0;
  }
  EXPECT_EQ(entries, 1000u);
  EXPECT_EQ(document.refusal(), XmlRefusal::kNone);
}

// Each Load writes a file and reads it into the shared document_, replacing the tree that ToText
// then looks at.
class XmlFiles : public ::testing::Test {
 protected:
  bool Load(std::string_view name, std::string_view bytes) {
    return document_.LoadFile(Utf8ToUtf16(dir_.Write(name, bytes)));
  }
  std::u16string ToText() const {
    return document_.SelectSingle(u"Language/CATEGORY/L").attribute(u"to").value_or(u"<none>");
  }

  testing::ScratchDir dir_;
  XmlDocument document_;
};

// Splits each unit by shifting, so the result does not depend on the machine's own byte order:
// 0x00E9 gives 00 E9 in big-endian and E9 00 otherwise. No byte order mark is added; the caller
// puts it in front.
std::string Utf16Bytes(std::u16string_view text, bool big_endian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// The last character lies beyond U+FFFF and takes two units, D83C DFB5. Their bytes are swapped
// within each unit, while the order of the units stays.
constexpr char16_t kLanguage[] =
    u"<?xml version='1.0' encoding='UTF-16'?>"
    u"<Language><CATEGORY><L from='Music' to='Musique \u00E9\U0001F3B5'/></CATEGORY></Language>";

// Both files carry the same declaration, which names no byte order, so only the mark, FF FE or FE
// FF, tells them apart.
TEST_F(XmlFiles, DetectsUtf16FromTheByteOrderMark) {
  ASSERT_TRUE(Load("le.xml", "\xFF\xFE" + Utf16Bytes(kLanguage, false)));
  EXPECT_EQ(ToText(), u"Musique \u00E9\U0001F3B5");
  ASSERT_TRUE(Load("be.xml", "\xFE\xFF" + Utf16Bytes(kLanguage, true)));
  EXPECT_EQ(ToText(), u"Musique \u00E9\U0001F3B5");
}

TEST_F(XmlFiles, FollowsTheEncodingDeclaration) {
  // Unlike the text loaders, LoadFile heeds the declaration: E9 alone is a letter in ISO-8859-1
  // but not valid UTF-8. The literal is split after \xE9 because a hex escape takes in every hex
  // digit that follows, and the "d" of "die" is one.
  ASSERT_TRUE(Load("latin1.xml",
                   "<?xml version='1.0' encoding='ISO-8859-1'?>"
                   "<Language><CATEGORY><L from='Comedy' to='Com\xE9"
                   "die'/></CATEGORY></Language>"));
  EXPECT_EQ(ToText(), u"Com\u00E9die");
}

TEST_F(XmlFiles, ReadsUtf8WithOrWithoutByteOrderMark) {
  // There is no declaration, and XML then takes the content as UTF-8.
  const std::string body =
      "<Language><CATEGORY><L from='a' to='\xC3\xA9t\xC3\xA9'/></CATEGORY></Language>";
  ASSERT_TRUE(Load("plain.xml", body));
  EXPECT_EQ(ToText(), u"\u00E9t\u00E9");
  ASSERT_TRUE(Load("bom.xml", "\xEF\xBB\xBF" + body));
  EXPECT_EQ(ToText(), u"\u00E9t\u00E9");
}

// Unescaped, "100%25" would become "100%" and name a different file. The accented letter also
// takes the path through UTF-16 and back to the file system.
TEST_F(XmlFiles, ReadsPathsAsWritten) {
  // libxml2 would read a name with "%" as an escaped URI.
  ASSERT_TRUE(Load("caf\xC3\xA9 100%25.xml", "<Language/>"));
  EXPECT_EQ(document_.root().name(), u"Language");
}

TEST_F(XmlFiles, FailsForMissingDirectoryAndMalformedFiles) {
  CaptureStderr();
  EXPECT_FALSE(document_.LoadFile(Utf8ToUtf16(dir_.PathOf("missing.xml"))));
  EXPECT_EQ(document_.refusal(), XmlRefusal::kUnreadable);
  EXPECT_TRUE(document_.empty());
  // The scratch directory itself stands for a path that exists but holds no document to read.
  EXPECT_FALSE(document_.LoadFile(Utf8ToUtf16(dir_.path())));
  EXPECT_FALSE(Load("broken.xml", "<Language><CATEGORY></Language>"));
  EXPECT_TRUE(document_.empty());
  EXPECT_FALSE(Load("empty.xml", ""));
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
}  // namespace reelpost::platform
