// The markup scan: reads a document's text ahead of its parser and refuses
// what would cost the parser too much (xml_limits.h), before the parser has
// paid any of it. It counts the nodes the text would make, the attributes of
// each start tag and the elements open at once, bounds what entity
// references expand to, and notes the prefixes that no declaration on the
// root element binds. It reads only as much of the grammar as it needs: the
// prolog, the internal subset's declarations, and in the body the tags and
// references outside comments, CDATA sections and processing instructions.
// Whatever it cannot follow in a document type declaration is refused;
// anything malformed elsewhere is left for the parser to refuse.
//
// The text is UTF-8, as both backends hand it to their parser, so the scan
// reads exactly what the parser will; a text with a NUL or bytes that are
// not UTF-8 is refused as malformed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/xml_limits.h"

namespace reelpost::platform {

struct MarkupFacts {
  XmlRefusal refusal = XmlRefusal::kNone;
  // What the text held as far as the scan went: all of it when accepted.
  std::size_t nodes = 0;
  std::size_t most_attributes = 0;  // of one start tag, declared defaults included
  std::size_t deepest = 0;          // elements within one another
  // Just after the root element's name, where declarations can go; npos
  // when there is no root.
  std::size_t root_name_end = std::string_view::npos;
  // Prefixes used in element or attribute names that the root does not bind.
  std::set<std::string, std::less<>> unbound_prefixes;

  bool accepted() const { return refusal == XmlRefusal::kNone; }
};

MarkupFacts ScanMarkup(std::string_view text);

// The encoding pseudo-attribute of an XML declaration at the very start:
// [begin, end) runs from the space before it to its closing quote, so that
// erasing it leaves a well-formed declaration.
struct DeclaredEncoding {
  std::size_t begin;
  std::size_t end;
  std::string_view name;
};

// Reads only ASCII, so it also finds the declaration of an 8-bit file before
// its encoding is known.
std::optional<DeclaredEncoding> FindDeclaredEncoding(std::string_view text);

}  // namespace reelpost::platform
