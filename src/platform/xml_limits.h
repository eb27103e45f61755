// What one XML document may cost, the same on both backends. Parsers pay
// for markup far beyond its size: libxml2 2.9 and the DOM built on it append
// each attribute by walking the element's list and check it against every
// earlier one, so an element's attributes cost their square, and every node
// costs a few hundred bytes whatever few bytes wrote it. The markup scan
// (xml_markup_scan.h) counts what a text holds and refuses it before a
// parser sees it.
//
// The documents read here are small: a category document is about 6 KB of
// 33 elements with at most 5 attributes (some 140 nodes as counted below), a
// feed page of 25 playlists about 1,250 nodes, an Atom entry a few dozen, a
// language file a few hundred. The figures leave twenty feed pages' room and
// more while holding the worst document within the 16 MiB reply limit to a
// fraction of a second and under 64 MiB of memory on both backends (bench
// case "text-and-nodes-16MiB", where MSXML under Wine comes closest).
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelpost::platform {

// Attributes written in one start tag, namespace declarations included, plus
// every default the document type declares: fifty times the most a reply
// has, and squared still cheap.
inline constexpr std::size_t kMaxXmlAttributesPerElement = 256;
// Elements, attributes, comments, processing instructions, CDATA sections,
// entity references and declarations in all; text takes at most one node
// between two of these, so this bounds the tree. Each costs a parser some
// 200 bytes, and the reply's text takes about three times its size besides.
inline constexpr std::size_t kMaxXmlNodes = 25'000;
// Elements within one another, where replies go four or five deep:
// libxml2's own default limit (which lets one more through), and MSXML's
// MaxElementDepth is set to it.
inline constexpr std::size_t kMaxXmlDepth = 256;

// What entity references may add to a text in all, in its units, each
// reference followed counting one more: ten times the text (libxml2's
// measure of "non-linear"), at least a mebi-unit for small texts, and at most
// four, so that reading every text of a document at the reply limit costs a
// few MiB more, not the 160 MiB that ten times would allow.
inline constexpr std::uint64_t kXmlExpansionFactor = 10;
inline constexpr std::uint64_t kMinXmlExpansion = 1u << 20;
inline constexpr std::uint64_t kMaxXmlExpansion = 4u << 20;

// Larger files are not language files; refusing them bounds the memory a
// load takes.
inline constexpr std::uint64_t kMaxXmlFileBytes = 64ull << 20;

// Why the last load of a document failed.
enum class XmlRefusal {
  kNone,               // it loaded, or nothing was loaded yet
  kUnreadable,         // the file could not be read or its bytes decoded
  kMalformed,          // not a well-formed document: the parser's verdict
  kUnsupported,        // a document type declaration the scan cannot follow
  kEntityExpansion,    // entity references loop, nest or expand too far
  kTooManyAttributes,  // a start tag past kMaxXmlAttributesPerElement
  kTooManyNodes,       // past kMaxXmlNodes
  kTooDeep,            // past kMaxXmlDepth
};

}  // namespace reelpost::platform
