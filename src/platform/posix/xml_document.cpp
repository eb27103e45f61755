#include "platform/xml_document.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/xml_encoding_detection.h"
#include "platform/xml_markup_scan.h"

namespace reelpost::platform {
namespace {

// No network, no external DTD, no entity substitution into the tree and no
// lifting of libxml2's limits: external entities stay unloaded and the
// parser's amplification checks bound what internal ones expand to.
// Documents are only read, so short texts may be stored compactly.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct XmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;

thread_local bool t_inside_parse = false;
xmlExternalEntityLoader g_previous_loader = nullptr;

// Refuses every external resource while one of our documents parses; other
// libxml2 users in the process keep the loader they had.
xmlParserInputPtr GuardedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
  if (t_inside_parse || g_previous_loader == nullptr) return nullptr;
  return g_previous_loader(url, id, context);
}

void InitializeLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    g_previous_loader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(GuardedEntityLoader);
  });
}

void IgnoreGenericError(void*, const char*, ...) {}

// For the length of one parse on this thread: nothing reaches stderr and no
// external entity loads. The error handlers are per thread in libxml2, so
// saving and restoring them is safe next to other threads.
class ParseScope {
 public:
  ParseScope()
      : generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, [](void*, auto) {});
    t_inside_parse = true;
  }
  ~ParseScope() {
    t_inside_parse = false;
    xmlSetStructuredErrorFunc(structured_context_, structured_);
    xmlSetGenericErrorFunc(generic_context_, generic_);
  }
  ParseScope(const ParseScope&) = delete;
  ParseScope& operator=(const ParseScope&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

// The text is UTF-8 by now, whatever its declaration says. Naming no
// encoding leaves libxml2 at its default, UTF-8, without a converter: through
// one (even UTF-8's own) it refuses any text of more than 10 MB ("huge input
// lookup"), which the reply limits allow.
DocPtr ParseUtf8(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  InitializeLibxml();
  ParseScope scope;
  return DocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              kParseOptions | XML_PARSE_IGNORE_ENC));
}

struct EncodingHandlerClose {
  void operator()(xmlCharEncodingHandler* handler) const { xmlCharEncCloseFunc(handler); }
};
using EncodingHandlerPtr = std::unique_ptr<xmlCharEncodingHandler, EncodingHandlerClose>;

struct BufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

EncodingHandlerPtr HandlerFor(const DetectedEncoding& encoding) {
  switch (encoding.form) {
    case DetectedEncoding::Form::kUtf16LittleEndian:
      return EncodingHandlerPtr(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16LE));
    case DetectedEncoding::Form::kUtf16BigEndian:
      return EncodingHandlerPtr(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16BE));
    case DetectedEncoding::Form::kNamed:
      return EncodingHandlerPtr(xmlFindCharEncodingHandler(encoding.name.c_str()));
    case DetectedEncoding::Form::kUtf8:
      break;
  }
  return nullptr;
}

// A file's text (without its byte-order mark) in UTF-8, through libxml2's
// own tables for its encoding, so that the markup scan reads what the parser
// will. Nullopt for an encoding libxml2 does not know and for bytes that are
// not in it.
std::optional<std::string> DecodeToUtf8(std::string_view bytes, const DetectedEncoding& encoding) {
  InitializeLibxml();
  ParseScope scope;  // conversion errors are reported like parse errors
  const EncodingHandlerPtr handler = HandlerFor(encoding);
  const BufferPtr in(xmlBufferCreateSize(bytes.size()));
  const BufferPtr out(xmlBufferCreateSize(2 * bytes.size() + 1));
  if (!handler || !in || !out ||
      xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(bytes.data()),
                   static_cast<int>(bytes.size())) != 0) {
    return std::nullopt;
  }
  // Each call converts what fits; one that takes nothing more met bytes
  // outside the encoding or a sequence cut at the end.
  while (xmlBufferLength(in.get()) > 0) {
    const int left = xmlBufferLength(in.get());
    if (xmlCharEncInFunc(handler.get(), out.get(), in.get()) < 0 ||
        xmlBufferLength(in.get()) == left) {
      return std::nullopt;
    }
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                     static_cast<std::size_t>(xmlBufferLength(out.get())));
}

xmlNode* AsNode(void* node) { return static_cast<xmlNode*>(node); }

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

std::u16string Widen(const xmlChar* text) { return Utf8ToUtf16(View(text)); }

// Prefix (as written) and local name joined by ":", or the local name. An
// undeclared prefix has no namespace; libxml2 then keeps it in the name.
std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  std::string qualified;
  if (ns != nullptr && ns->prefix != nullptr) {
    qualified = View(ns->prefix);
    qualified += ':';
  }
  qualified += View(name);
  return qualified;
}

// Whether the prefix (as written) and local name are those of wanted.
bool HasQualifiedName(const xmlChar* name, const xmlNs* ns, std::string_view wanted) {
  if (ns != nullptr && ns->prefix != nullptr) {
    const std::string_view prefix = View(ns->prefix);
    if (wanted.size() <= prefix.size() || !wanted.starts_with(prefix) ||
        wanted[prefix.size()] != ':') {
      return false;
    }
    wanted.remove_prefix(prefix.size() + 1);
  }
  return wanted == View(name);
}

bool HasQualifiedName(const xmlNode* node, std::string_view wanted) {
  return HasQualifiedName(node->name, node->ns, wanted);
}

// The first element below parent matching the path's steps, depth first.
xmlNode* SelectFrom(xmlNode* parent, std::string_view path) {
  if (path.empty()) return parent;
  const std::size_t slash = path.find('/');
  const std::string_view step = path.substr(0, slash);
  const std::string_view rest = slash == path.npos ? std::string_view() : path.substr(slash + 1);
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || !HasQualifiedName(child, step)) continue;
    if (xmlNode* found = SelectFrom(child, rest)) return found;
  }
  return nullptr;
}

xmlNode* Select(xmlNode* start, std::u16string_view path) {
  if (start == nullptr || path.empty()) return nullptr;
  if (start->type != XML_ELEMENT_NODE && start->type != XML_DOCUMENT_NODE) return nullptr;
  const std::string steps = Utf16ToUtf8(path);
  // An empty step ("a//b", a leading or trailing "/") matches nothing.
  if (steps.front() == '/' || steps.back() == '/' || steps.find("//") != steps.npos) return nullptr;
  return SelectFrom(start, steps);
}

std::u16string AttributeValue(xmlAttr* attribute) {
  // The usual value, one text node, is read in place.
  const xmlNode* only = attribute->children;
  if (only != nullptr && only->next == nullptr && only->type == XML_TEXT_NODE) {
    return Widen(only->content);
  }
  XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute)));
  return Widen(value.get());
}

}  // namespace

XmlNodeType XmlNode::type() const {
  if (node_ == nullptr) return XmlNodeType::kOther;
  switch (AsNode(node_)->type) {
    case XML_ELEMENT_NODE:
      return XmlNodeType::kElement;
    case XML_ATTRIBUTE_NODE:
      return XmlNodeType::kAttribute;
    case XML_TEXT_NODE:
      return XmlNodeType::kText;
    case XML_CDATA_SECTION_NODE:
      return XmlNodeType::kCData;
    case XML_COMMENT_NODE:
      return XmlNodeType::kComment;
    case XML_PI_NODE:
      return XmlNodeType::kProcessingInstruction;
    default:
      return XmlNodeType::kOther;
  }
}

// Names of nodes without one follow the DOM ("#text", "#comment", ...).
std::u16string XmlNode::name() const {
  if (node_ == nullptr) return {};
  const xmlNode* node = AsNode(node_);
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      return Utf8ToUtf16(QualifiedName(node->name, node->ns));
    case XML_TEXT_NODE:
      return u"#text";
    case XML_CDATA_SECTION_NODE:
      return u"#cdata-section";
    case XML_COMMENT_NODE:
      return u"#comment";
    case XML_DOCUMENT_NODE:
      return u"#document";
    default:
      return Widen(node->name);
  }
}

std::u16string XmlNode::text() const {
  if (node_ == nullptr) return {};
  XmlCharPtr content(xmlNodeGetContent(AsNode(node_)));
  return Widen(content.get());
}

std::optional<std::u16string> XmlNode::attribute(std::u16string_view qualified_name) const {
  if (node_ == nullptr || AsNode(node_)->type != XML_ELEMENT_NODE) return std::nullopt;
  const std::string wanted = Utf16ToUtf8(qualified_name);
  for (xmlAttr* attribute = AsNode(node_)->properties; attribute != nullptr;
       attribute = attribute->next) {
    if (HasQualifiedName(attribute->name, attribute->ns, wanted)) return AttributeValue(attribute);
  }
  return std::nullopt;
}

std::vector<XmlAttribute> XmlNode::attributes() const {
  std::vector<XmlAttribute> result;
  if (node_ == nullptr || AsNode(node_)->type != XML_ELEMENT_NODE) return result;
  for (xmlAttr* attribute = AsNode(node_)->properties; attribute != nullptr;
       attribute = attribute->next) {
    result.push_back(
        {Utf8ToUtf16(QualifiedName(attribute->name, attribute->ns)), AttributeValue(attribute)});
  }
  return result;
}

// Only elements and the document have children here: below an entity
// reference libxml2 links the entity's declaration, not content of this
// document's tree.
XmlNode XmlNode::first_child() const {
  if (node_ == nullptr) return {};
  xmlNode* node = AsNode(node_);
  if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE) return {};
  return XmlNode(node->children);
}

XmlNode XmlNode::next_sibling() const {
  if (node_ == nullptr || AsNode(node_)->type == XML_DOCUMENT_NODE) return {};
  return XmlNode(AsNode(node_)->next);
}

XmlNode XmlNode::SelectSingle(std::u16string_view path) const {
  return XmlNode(Select(AsNode(node_), path));
}

struct XmlDocument::Impl {
  DocPtr doc;
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

// The scan refuses what would cost the parser too much before libxml2 sees
// any of it: its own checks come after the cost is paid.
bool XmlDocument::LoadXmlUtf8(std::string_view text) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->doc.reset();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  refusal_ = ScanMarkup(text).refusal;
  if (refusal_ != XmlRefusal::kNone) return false;
  impl_->doc = ParseUtf8(text);
  if (impl_->doc == nullptr) refusal_ = XmlRefusal::kMalformed;
  return impl_->doc != nullptr;
}

// The file is read here and parsed from memory rather than handed to
// libxml2 by name: its file loader would treat the path as a URI, open
// compressed files transparently and go through the entity loader that
// ParseScope switches off. It is decoded here too, so that the markup scan
// reads the text the parser gets.
bool XmlDocument::LoadFile(std::u16string_view path) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->doc.reset();
  refusal_ = XmlRefusal::kUnreadable;
  Status status;
  InputFile file = InputFile::Open(path, status);
  if (!status.ok()) return false;
  if (file.Size() > kMaxXmlFileBytes) return false;

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(file.Size()));
  std::array<std::byte, 64 * 1024> chunk;
  std::size_t got = 0;
  do {
    if (!file.Read(chunk, got).ok()) return false;
    bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
    // The file may have grown since its size was taken.
    if (bytes.size() > kMaxXmlFileBytes) return false;
  } while (got == chunk.size());

  const DetectedEncoding encoding = DetectXmlEncoding(bytes);
  const std::string_view text = std::string_view(bytes).substr(encoding.mark_bytes);
  if (encoding.form == DetectedEncoding::Form::kUtf8) return LoadXmlUtf8(text);
  const std::optional<std::string> utf8 = DecodeToUtf8(text, encoding);
  if (!utf8) return false;
  return LoadXmlUtf8(*utf8);
}

bool XmlDocument::empty() const { return !impl_ || impl_->doc == nullptr; }

XmlNode XmlDocument::root() const {
  if (empty()) return {};
  return XmlNode(xmlDocGetRootElement(impl_->doc.get()));
}

XmlNode XmlDocument::SelectSingle(std::u16string_view path) const {
  if (empty()) return {};
  return XmlNode(Select(reinterpret_cast<xmlNode*>(impl_->doc.get()), path));
}

}  // namespace reelpost::platform
