// The markup scan against the parser it guards: for any text the scan lets
// through and libxml2 builds a tree of, the scan counted at least the nodes,
// attributes and depth of that tree, the tree's text with its entities
// expanded stays within the expansion bound, and the scan named every prefix
// the root leaves unbound (the Windows backend binds those before MSXML sees
// the text). The tree is built without the scan, so only texts small enough
// for an unguarded parse are compared; every text is scanned.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/xml_markup_scan.h"

namespace {

using reelpost::fuzz::Require;
using namespace reelpost::platform;

constexpr std::size_t kMaxComparedBytes = 64u << 10;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

struct TreeCost {
  std::size_t nodes = 0;
  std::size_t most_attributes = 0;
  std::size_t deepest = 0;
  std::vector<std::string> prefixes;  // as written on elements and attributes
};

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

// libxml2 keeps an undeclared prefix in the name itself.
void NotePrefix(const xmlChar* name, const xmlNs* ns, TreeCost& cost) {
  if (ns != nullptr && ns->prefix != nullptr) {
    cost.prefixes.emplace_back(View(ns->prefix));
  } else if (const std::size_t colon = View(name).find(':'); colon != std::string_view::npos) {
    cost.prefixes.emplace_back(View(name).substr(0, colon));
  }
}

std::size_t CountReferences(const xmlNode* children) {
  std::size_t count = 0;
  for (const xmlNode* child = children; child != nullptr; child = child->next) {
    count += child->type == XML_ENTITY_REF_NODE ? 1 : 0;
  }
  return count;
}

// Nodes as the bounds count them: text is left out, and an entity
// reference's children are its declaration's, not this tree's.
void Measure(const xmlNode* node, std::size_t depth, TreeCost& cost) {
  for (; node != nullptr; node = node->next) {
    switch (node->type) {
      case XML_ELEMENT_NODE: {
        std::size_t attributes = 0;
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) ++attributes;
        for (const xmlAttr* attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
          ++attributes;
          cost.nodes += CountReferences(attribute->children);
          NotePrefix(attribute->name, attribute->ns, cost);
        }
        NotePrefix(node->name, node->ns, cost);
        cost.nodes += 1 + attributes;
        cost.most_attributes = std::max(cost.most_attributes, attributes);
        cost.deepest = std::max(cost.deepest, depth);
        Measure(node->children, depth + 1, cost);
        break;
      }
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_ENTITY_REF_NODE:
        ++cost.nodes;
        break;
      default:
        break;
    }
  }
}

void IgnoreError(void*, const char*, ...) {}

void Compare(std::string_view text, const MarkupFacts& facts) {
  xmlSetGenericErrorFunc(nullptr, IgnoreError);
  const std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
      text.data(), static_cast<int>(text.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC));
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr) return;
  TreeCost cost;
  Measure(doc->children, 1, cost);
  Require(cost.nodes <= facts.nodes, "the scan counts every node of the tree");
  Require(cost.most_attributes <= facts.most_attributes, "the scan counts every attribute");
  Require(cost.deepest <= facts.deepest, "the scan sees the tree's depth");
  const std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(root), xmlFree);
  Require(View(content.get()).size() <= text.size() + kMaxXmlExpansion,
          "entities expand within their bound");
  for (const std::string& prefix : cost.prefixes) {
    if (prefix.empty() || prefix == "xml" || prefix == "xmlns") continue;
    bool bound = false;
    for (const xmlNs* ns = root->nsDef; ns != nullptr; ns = ns->next) {
      bound = bound || View(ns->prefix) == prefix;
    }
    Require(bound || facts.unbound_prefixes.contains(prefix),
            "every prefix the root leaves unbound is named");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // As the backends give it: a byte-order mark is not text.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const MarkupFacts facts = ScanMarkup(text);
  Require(facts.root_name_end == std::string_view::npos || facts.root_name_end <= text.size(),
          "the root's name ends inside the text");
  Require(facts.nodes <= kMaxXmlNodes + kMaxXmlAttributesPerElement + 1,
          "the scan stops soon after the node bound");
  if (const auto declared = FindDeclaredEncoding(text)) {
    Require(declared->begin < declared->end && declared->end <= text.size(),
            "the declared encoding lies inside the text");
  }
  if (facts.accepted() && text.size() <= kMaxComparedBytes) Compare(text, facts);
  return 0;
}
