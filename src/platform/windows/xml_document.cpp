// The XML document contract over MSXML (DOMDocument60, else DOMDocument30).
//
// Every text reaches MSXML as UTF-8 bytes through load: files are read and
// decoded to UTF-8 first (xml_document_bytes.h), so the markup scan reads
// exactly what the parser will, as on Linux. A reply is copied once, into the
// array MSXML reads; as a BSTR it would take twice its size, and MSXML under
// Wine twice the memory to parse it. MSXML takes a DOCTYPE here (ProhibitDTD
// is off, and Wine ignores it anyway) and its own limits on entities differ
// between versions and builds, so the scan also bounds what entity references
// may expand to, and finds the prefixes no declaration binds, which MSXML
// would refuse or strip.
//
// Lifetime: each loaded document holds a reference on the process's
// multithreaded apartment (mta_usage.h). Where the system has
// CoIncrementMTAUsage that reference is not tied to a thread, so a document
// stays usable, and MSXML stays loaded, until the document goes, whichever
// thread loads, reads or destroys it; a per-thread CoInitializeEx could only
// be balanced on its own thread, which is all older systems offer. The loading
// call also joins the calling thread to COM for its own length, and leaves it
// again only when its CoInitializeEx did succeed: a host's apartment, whatever
// its kind, is used as it is. Like any apartment-model COM object, a document
// and its nodes are used by one thread at a time.
//
// Nodes: XmlNode is a handle without a destructor, so every node handed out is
// referenced from a slot the document owns and points at that slot; the slot
// also leads back to the document, which further nodes are kept by.
#include "platform/xml_document.h"

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/com_handles.h"
#include "platform/windows/mta_usage.h"
#include "platform/windows/xml_document_bytes.h"
#include "platform/xml_markup_scan.h"

namespace reelpost::platform {
namespace {

using windows::Bstr;
using windows::ComCallScope;
using windows::ComPtr;
using windows::MtaUsage;
using windows::Variant;

// Not in mingw-w64's headers or import libraries.
constexpr CLSID kClsidDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr CLSID kClsidDomDocument30 = {
    0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
constexpr IID kIidXmlDomDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// ---------------------------------------------------------------------------
// The bytes MSXML is given.

// libxml2 keeps a name whose prefix nothing declares as written; MSXML refuses
// it, or under Wine drops the prefix. Bound on the root to a private
// namespace, such names parse and keep their prefix, and nothing here shows
// namespace declarations or URIs.
std::string PrefixDeclarations(const MarkupFacts& facts) {
  std::string declarations;
  for (const std::string& prefix : facts.unbound_prefixes) {
    declarations += " xmlns:" + prefix + "='urn:x-reelpost:unbound-prefix:" + prefix + "'";
  }
  return declarations;
}

// The text as MSXML is to read it, made in the one copy it gets. It is UTF-8
// by now, whatever its declaration says: libxml2 is told to ignore a declared
// encoding, MSXML would decode by it, so the declaration loses it.
Variant PreparedBytes(std::string_view text, const MarkupFacts& facts) {
  const std::optional<DeclaredEncoding> declared = FindDeclaredEncoding(text);
  const std::size_t cut_begin = declared ? declared->begin : 0;
  const std::size_t cut_end = declared ? declared->end : 0;
  // The declaration comes before the root, where the prefixes are bound.
  const std::size_t bind_at = std::max(cut_end, std::min(facts.root_name_end, text.size()));
  const std::string declarations = PrefixDeclarations(facts);
  return Variant::Bytes({text.substr(0, cut_begin), text.substr(cut_end, bind_at - cut_end),
                         declarations, text.substr(bind_at)});
}

// ---------------------------------------------------------------------------
// MSXML documents and nodes.

void SetProperty(IXMLDOMDocument2* document, std::u16string_view name, const Variant& value) {
  const Bstr property = Bstr::From(name);
  if (property) document->setProperty(property.get(), value.get());
}

bool Configure(IXMLDOMDocument2* document) {
  // Synchronous, unvalidated, nothing external fetched, and white space kept
  // as libxml2 keeps it.
  if (FAILED(document->put_async(VARIANT_FALSE)) ||
      FAILED(document->put_validateOnParse(VARIANT_FALSE)) ||
      FAILED(document->put_resolveExternals(VARIANT_FALSE)) ||
      FAILED(document->put_preserveWhiteSpace(VARIANT_TRUE))) {
    return false;
  }
  // Version 6 refuses every DOCTYPE by default, internal entities included;
  // the markup scan bounds those. The depth limit is the scan's, which is
  // libxml2's. Version 3, and Wine, may not know these properties: the
  // defaults then stand, and the scan still holds.
  SetProperty(document, u"ProhibitDTD", Variant::Bool(false));
  SetProperty(document, u"MaxElementDepth", Variant::Int(static_cast<LONG>(kMaxXmlDepth)));
  return true;
}

ComPtr<IXMLDOMDocument2> CreateDomDocument() {
  for (const CLSID* version : {&kClsidDomDocument60, &kClsidDomDocument30}) {
    ComPtr<IXMLDOMDocument2> document;
    if (SUCCEEDED(CoCreateInstance(*version, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDomDocument2,
                                   document.put_void())) &&
        document && Configure(document.get())) {
      return document;
    }
  }
  return {};
}

DOMNodeType DomTypeOf(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  if (node == nullptr || FAILED(node->get_nodeType(&type))) return NODE_INVALID;
  return type;
}

XmlNodeType NodeTypeOf(IXMLDOMNode* node) {
  switch (DomTypeOf(node)) {
    case NODE_ELEMENT:
      return XmlNodeType::kElement;
    case NODE_ATTRIBUTE:
      return XmlNodeType::kAttribute;
    case NODE_TEXT:
      return XmlNodeType::kText;
    case NODE_CDATA_SECTION:
      return XmlNodeType::kCData;
    case NODE_COMMENT:
      return XmlNodeType::kComment;
    case NODE_PROCESSING_INSTRUCTION:
      return XmlNodeType::kProcessingInstruction;
    default:
      return XmlNodeType::kOther;
  }
}

// The DOM's nodeName: the qualified name as written for elements and
// attributes, "#text", "#comment" and the like for the others.
std::u16string NameOf(IXMLDOMNode* node) {
  Bstr name;
  if (node->get_nodeName(name.put()) != S_OK) return {};
  return name.ToText();
}

std::u16string ValueOf(IXMLDOMNode* node) {
  Variant value;
  if (node->get_nodeValue(value.put()) != S_OK) return {};
  return value.ToText();
}

std::u16string ConcatenatedTextOf(IXMLDOMNode* node) {
  Bstr text;
  if (node->get_text(text.put()) != S_OK) return {};
  return text.ToText();
}

ComPtr<IXMLDOMNode> FirstChildOf(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNode> child;
  if (node->get_firstChild(child.put()) != S_OK) child.Reset();
  return child;
}

ComPtr<IXMLDOMNode> NextSiblingOf(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNode> sibling;
  if (node->get_nextSibling(sibling.put()) != S_OK) sibling.Reset();
  return sibling;
}

// Text and CDATA below a node in document order, as libxml2 concatenates
// them; walked here because Wine's text property takes quadratic time on
// large elements. Wine shows nothing below an entity reference, so an element
// holding one takes the text property after all, which expands references.
std::u16string DescendantText(IXMLDOMNode* node) {
  std::u16string text;
  // Next siblings still to visit, innermost last.
  std::vector<ComPtr<IXMLDOMNode>> pending;
  pending.push_back(FirstChildOf(node));
  while (!pending.empty()) {
    ComPtr<IXMLDOMNode> current = std::move(pending.back());
    pending.pop_back();
    if (!current) continue;
    pending.push_back(NextSiblingOf(current.get()));
    switch (DomTypeOf(current.get())) {
      case NODE_TEXT:
      case NODE_CDATA_SECTION:
        text += ValueOf(current.get());
        break;
      case NODE_ELEMENT:
        pending.push_back(FirstChildOf(current.get()));
        break;
      case NODE_ENTITY_REFERENCE:
        return ConcatenatedTextOf(node);
      default:
        break;
    }
  }
  return text;
}

ComPtr<IXMLDOMNode> DocumentElementOf(IXMLDOMDocument2* document) {
  ComPtr<IXMLDOMElement> element;
  if (document->get_documentElement(element.put()) != S_OK) element.Reset();
  return element;
}

bool IsNamespaceDeclaration(std::u16string_view name) {
  return name == u"xmlns" || name.starts_with(u"xmlns:");
}

// False for a default that a DTD supplied rather than the start tag.
bool IsSpecified(IXMLDOMNode* attribute) {
  VARIANT_BOOL specified = VARIANT_TRUE;
  return FAILED(attribute->get_specified(&specified)) || specified != VARIANT_FALSE;
}

// Calls visit(name, attribute) for the attributes written in an element's
// start tag, in document order, until it returns false. libxml2 keeps
// namespace declarations apart and adds no DTD defaults; neither is an
// attribute here either.
template <typename Visit>
void ForEachAttribute(IXMLDOMNode* element, Visit visit) {
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  long count = 0;
  if (element->get_attributes(attributes.put()) != S_OK || !attributes ||
      FAILED(attributes->get_length(&count))) {
    return;
  }
  for (long index = 0; index < count; ++index) {
    ComPtr<IXMLDOMNode> attribute;
    // Wine fails the item of a default namespace declaration, which would be
    // skipped anyway.
    if (attributes->get_item(index, attribute.put()) != S_OK || !attribute) continue;
    const std::u16string name = NameOf(attribute.get());
    if (IsNamespaceDeclaration(name) || !IsSpecified(attribute.get())) continue;
    if (!visit(name, attribute.get())) return;
  }
}

std::optional<std::vector<std::u16string_view>> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> steps;
  while (true) {
    const std::size_t slash = path.find(u'/');
    steps.push_back(path.substr(0, slash));
    if (steps.back().empty()) return std::nullopt;
    if (slash == path.npos) return steps;
    path.remove_prefix(slash + 1);
  }
}

// Depth first, so the first match in document order wins; the recursion is
// as deep as the path is long.
ComPtr<IXMLDOMNode> SelectBelow(IXMLDOMNode* parent, const std::vector<std::u16string_view>& steps,
                                std::size_t step) {
  for (ComPtr<IXMLDOMNode> child = FirstChildOf(parent); child;
       child = NextSiblingOf(child.get())) {
    if (DomTypeOf(child.get()) != NODE_ELEMENT || NameOf(child.get()) != steps[step]) continue;
    if (step + 1 == steps.size()) return child;
    if (ComPtr<IXMLDOMNode> found = SelectBelow(child.get(), steps, step + 1)) return found;
  }
  return {};
}

class NodeStore;

struct NodeSlot {
  ComPtr<IXMLDOMNode> node;
  NodeStore* store;
};

// References to every node a document handed out, released with it. A deque
// keeps the slots where they are as it grows.
class NodeStore {
 public:
  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // The handle of a kept node; null for no node.
  void* Keep(ComPtr<IXMLDOMNode> node) {
    if (!node) return nullptr;
    slots_.push_back(NodeSlot{std::move(node), this});
    return &slots_.back();
  }

 private:
  std::deque<NodeSlot> slots_;
};

IXMLDOMNode* DomNodeOf(void* handle) {
  return handle == nullptr ? nullptr : static_cast<NodeSlot*>(handle)->node.get();
}

// Kept by the document that holds the node behind `handle`.
void* KeepBeside(void* handle, ComPtr<IXMLDOMNode> node) {
  return static_cast<NodeSlot*>(handle)->store->Keep(std::move(node));
}

}  // namespace

XmlNodeType XmlNode::type() const { return NodeTypeOf(DomNodeOf(node_)); }

std::u16string XmlNode::name() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  return node == nullptr ? std::u16string() : NameOf(node);
}

// Leaves give their value as written, elements the text below them.
std::u16string XmlNode::text() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  switch (DomTypeOf(node)) {
    case NODE_INVALID:
      return {};
    case NODE_TEXT:
    case NODE_CDATA_SECTION:
    case NODE_COMMENT:
    case NODE_PROCESSING_INSTRUCTION:
    case NODE_ATTRIBUTE:
      return ValueOf(node);
    case NODE_ELEMENT:
    case NODE_DOCUMENT:
      return DescendantText(node);
    default:
      return ConcatenatedTextOf(node);
  }
}

std::optional<std::u16string> XmlNode::attribute(std::u16string_view qualified_name) const {
  IXMLDOMNode* node = DomNodeOf(node_);
  if (DomTypeOf(node) != NODE_ELEMENT) return std::nullopt;
  std::optional<std::u16string> value;
  ForEachAttribute(node, [&](std::u16string_view name, IXMLDOMNode* attribute) {
    if (name != qualified_name) return true;
    value = ValueOf(attribute);
    return false;
  });
  return value;
}

std::vector<XmlAttribute> XmlNode::attributes() const {
  std::vector<XmlAttribute> result;
  IXMLDOMNode* node = DomNodeOf(node_);
  if (DomTypeOf(node) != NODE_ELEMENT) return result;
  ForEachAttribute(node, [&](std::u16string_view name, IXMLDOMNode* attribute) {
    result.push_back({std::u16string(name), ValueOf(attribute)});
    return true;
  });
  return result;
}

// Only elements and the document show children, as with libxml2, whose
// entity references lead to the declaration rather than into this tree.
XmlNode XmlNode::first_child() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  const DOMNodeType type = DomTypeOf(node);
  if (type != NODE_ELEMENT && type != NODE_DOCUMENT) return {};
  return XmlNode(KeepBeside(node_, FirstChildOf(node)));
}

XmlNode XmlNode::next_sibling() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  const DOMNodeType type = DomTypeOf(node);
  if (type == NODE_INVALID || type == NODE_DOCUMENT) return {};
  return XmlNode(KeepBeside(node_, NextSiblingOf(node)));
}

// The document itself is never handed out as a node, so only elements have
// anything to select below.
XmlNode XmlNode::SelectSingle(std::u16string_view path) const {
  IXMLDOMNode* node = DomNodeOf(node_);
  if (DomTypeOf(node) != NODE_ELEMENT) return {};
  const std::optional<std::vector<std::u16string_view>> steps = SplitPath(path);
  if (!steps) return {};
  return XmlNode(KeepBeside(node_, SelectBelow(node, *steps, 0)));
}

struct XmlDocument::Impl {
  Impl(MtaUsage usage, ComPtr<IXMLDOMDocument2> document)
      : mta(std::move(usage)), dom(std::move(document)) {}

  // Parses a UTF-8 text; on failure says why.
  static std::unique_ptr<Impl> Parse(std::string_view text, XmlRefusal& refusal) {
    // The scan refuses a NUL too, at which MSXML would stop and parse what
    // came before.
    const MarkupFacts facts = ScanMarkup(text);
    refusal = facts.refusal;
    if (!facts.accepted()) return nullptr;
    refusal = XmlRefusal::kMalformed;
    const Variant bytes = PreparedBytes(text, facts);
    if (bytes.empty()) return nullptr;
    const ComCallScope com;
    if (!com.usable()) return nullptr;
    MtaUsage usage = MtaUsage::Acquire();
    if (!usage) return nullptr;
    ComPtr<IXMLDOMDocument2> document = CreateDomDocument();
    if (!document) return nullptr;
    VARIANT_BOOL parsed = VARIANT_FALSE;
    if (document->load(bytes.get(), &parsed) != S_OK || parsed != VARIANT_TRUE) return nullptr;
    refusal = XmlRefusal::kNone;
    return std::make_unique<Impl>(std::move(usage), std::move(document));
  }

  // Released in reverse: the nodes, then the document, then the apartment.
  MtaUsage mta;
  ComPtr<IXMLDOMDocument2> dom;
  NodeStore nodes;
};

XmlDocument::XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

bool XmlDocument::LoadXmlUtf8(std::string_view text) {
  impl_.reset();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  impl_ = Impl::Parse(text, refusal_);
  return impl_ != nullptr;
}

bool XmlDocument::LoadFile(std::u16string_view path) {
  impl_.reset();
  refusal_ = XmlRefusal::kUnreadable;
  const std::optional<std::string> bytes = windows::ReadSmallFile(path);
  if (!bytes) return false;
  const std::optional<std::string> text = windows::DecodeDocument(*bytes);
  if (!text) return false;
  return LoadXmlUtf8(*text);
}

bool XmlDocument::empty() const { return impl_ == nullptr; }

XmlNode XmlDocument::root() const {
  if (empty()) return {};
  return XmlNode(impl_->nodes.Keep(DocumentElementOf(impl_->dom.get())));
}

// The document's one element child is its root. (Wine cannot step past a
// document type node with nextSibling, so the children are not walked.)
XmlNode XmlDocument::SelectSingle(std::u16string_view path) const {
  if (empty()) return {};
  const std::optional<std::vector<std::u16string_view>> steps = SplitPath(path);
  if (!steps) return {};
  ComPtr<IXMLDOMNode> root = DocumentElementOf(impl_->dom.get());
  if (!root || NameOf(root.get()) != steps->front()) return {};
  if (steps->size() > 1) root = SelectBelow(root.get(), *steps, 1);
  return XmlNode(impl_->nodes.Keep(std::move(root)));
}

}  // namespace reelpost::platform
