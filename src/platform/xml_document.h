// A small read-only XML document over libxml2. Selection takes a path of
// qualified names separated by "/" and matches each step against element
// names exactly as written in the document, prefix included, whatever
// namespace a prefix or a default namespace stands for: "entry/id" finds the
// id of an Atom entry in a default namespace, "app:categories" a root element
// written with that prefix. Parsing never touches the network, loads no
// external entity and bounds entity expansion; a text that would cost more
// than xml_limits.h allows is refused before the parser sees it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml_limits.h"

namespace reelpost::platform {

enum class XmlNodeType {
  kElement,
  kAttribute,
  kText,
  kCData,
  kComment,
  kProcessingInstruction,
  kOther
};

struct XmlAttribute {
  std::u16string name;   // qualified name as written
  std::u16string value;  // entities and character references resolved
};

// A node of a document; a light handle valid while its document lives.
// A null node answers every question with an empty result.
class XmlNode {
 public:
  XmlNode() = default;

  bool is_null() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  XmlNodeType type() const;
  std::u16string name() const;  // qualified name, prefix included
  std::u16string text() const;  // concatenated text content
  std::optional<std::u16string> attribute(std::u16string_view qualified_name) const;
  std::vector<XmlAttribute> attributes() const;  // document order
  XmlNode first_child() const;
  XmlNode next_sibling() const;
  // First element (document order) below this node matching the path.
  XmlNode SelectSingle(std::u16string_view path) const;

 private:
  friend class XmlDocument;
  explicit XmlNode(void* node) : node_(node) {}
  void* node_ = nullptr;
};

class XmlDocument {
 public:
  XmlDocument();
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  // Parses a UTF-16 text (any encoding declaration in it is ignored). On
  // failure returns false and the document is empty.
  bool LoadXml(std::u16string_view text);
  // Parses a UTF-8 text the same way; a byte sequence that is not UTF-8
  // fails the parse.
  bool LoadXmlUtf8(std::string_view text);
  // Parses bytes as LoadXml(Utf8ToUtf16(bytes)) does, each sequence that is
  // not UTF-8 read as U+FFFD, without the round trip through UTF-16 when
  // they are all UTF-8 (replies from the service are).
  bool LoadXmlBytes(std::string_view bytes);
  // Loads a local file; encoding from its byte-order mark or declaration
  // (UTF-8 when neither). On failure returns false and the document is empty.
  bool LoadFile(std::u16string_view path);

  bool empty() const;
  // Why the last load failed; kNone after one that succeeded.
  XmlRefusal refusal() const { return refusal_; }
  XmlNode root() const;  // the document element, or null
  // First element matching the path, searched from the document node, so the
  // first step names the document element. Null when none matches or the
  // document is empty.
  XmlNode SelectSingle(std::u16string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  XmlRefusal refusal_ = XmlRefusal::kNone;
};

}  // namespace reelpost::platform
