#include "emulator/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <mutex>

#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// The parser stops at "<!DOCTYPE", before the internal subset: entity
// declarations are never read, so no entity can be expanded or even checked.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  // Parse stored the address of its local flag in _private; the callback has no other way to
  // report why it stopped.
  auto* parser = static_cast<xmlParserCtxt*>(context);
  *static_cast<bool*>(parser->_private) = true;
  xmlStopParser(parser);
}

// The reason goes into a one-line UTF-8 reply, and libxml2's messages may
// run over lines ("... indicate encoding !\nBytes: 0xA2 ...") and quote the
// document's bytes as they are.
std::string OneLineMessage(const char* message) {
  std::string text = ValidUtf8(message == nullptr ? "malformed XML" : message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

// An element without a namespace matches only an empty namespace_name. Text and comment nodes
// never match, which lets Child test each node it meets.
bool XmlElement::Is(std::string_view namespace_name, std::string_view local_name) const {
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return false;
  const std::string_view ns = node_->ns == nullptr ? std::string_view() : View(node_->ns->href);
  return ns == namespace_name && View(node_->name) == local_name;
}

// Looks at direct children only and returns the first match, so later duplicates are ignored.
std::optional<XmlElement> XmlElement::Child(std::string_view namespace_name,
                                            std::string_view local_name) const {
  for (const xmlNode* child = node_->children; child != nullptr; child = child->next) {
    XmlElement element(child);
    if (element.Is(namespace_name, local_name)) return element;
  }
  return std::nullopt;
}

std::string XmlElement::Text() const {
  // libxml2 returns a newly allocated string, so it is copied and then released with xmlFree.
  xmlChar* content = xmlNodeGetContent(node_);
  std::string text(View(content));
  xmlFree(content);
  return text;
}

std::optional<std::string> XmlElement::Attribute(std::string_view name) const {
  const std::string key(name);
  xmlChar* value = xmlGetNoNsProp(node_, reinterpret_cast<const xmlChar*>(key.c_str()));
  // A missing attribute gives nullopt, while one that is present but empty gives an empty string.
  if (value == nullptr) return std::nullopt;
  std::string text(View(value));
  xmlFree(value);
  return text;
}

std::unique_ptr<XmlDocument> XmlDocument::Parse(std::string_view text, std::string& error) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { xmlInitParser(); });
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "document too large";
    return nullptr;
  }
  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
  if (!context) {
    error = "out of memory";
    return nullptr;
  }
  bool has_document_type = false;
  context->_private = &has_document_type;
  context->sax->internalSubset = RefuseDocumentType;
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDoc* document = xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                                       nullptr, "UTF-8", options);
  if (has_document_type) {
    xmlFreeDoc(document);
    error = "document type declarations are not accepted";
    return nullptr;
  }
  if (document == nullptr) {
    const xmlError* last = xmlCtxtGetLastError(context.get());
    error = last == nullptr
                ? "malformed XML"
                : "line " + std::to_string(last->line) + ": " + OneLineMessage(last->message);
    return nullptr;
  }
  std::unique_ptr<XmlDocument> parsed(new XmlDocument(document));
  if (xmlDocGetRootElement(document) == nullptr) {
    error = "no root element";
    return nullptr;
  }
  return parsed;
}

XmlDocument::~XmlDocument() { xmlFreeDoc(document_); }

// Parse returns no document without a root, so the element has a node.
XmlElement XmlDocument::Root() const { return XmlElement(xmlDocGetRootElement(document_)); }

}  // namespace reelpost::emulator
