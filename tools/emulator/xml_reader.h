// Reading the Atom documents clients send: a parsed tree over libxml2,
// elements matched by namespace name and local name (so any prefix works),
// with no network access, no external entities and no document type
// declarations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace reelpost::emulator {

inline constexpr char kAtomNamespace[] = "http://www.w3.org/2005/Atom";
inline constexpr char kMediaNamespace[] = "http://search.yahoo.com/mrss/";
inline constexpr char kYouTubeNamespace[] = "http://gdata.youtube.com/schemas/2007";
inline constexpr char kAppNamespace[] = "http://www.w3.org/2007/app";
inline constexpr char kGDataNamespace[] = "http://schemas.google.com/g/2005";

// A view of one element; valid while its document lives.
class XmlElement {
 public:
  explicit XmlElement(const _xmlNode* node) : node_(node) {}

  bool Is(std::string_view namespace_name, std::string_view local_name) const;
  std::optional<XmlElement> Child(std::string_view namespace_name,
                                  std::string_view local_name) const;
  std::string Text() const;  // all character data below, entities resolved
  std::optional<std::string> Attribute(std::string_view name) const;  // unqualified

 private:
  const _xmlNode* node_;
};

class XmlDocument {
 public:
  // nullptr with `error` set when the text is not a well-formed document.
  static std::unique_ptr<XmlDocument> Parse(std::string_view text, std::string& error);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  XmlElement Root() const;

 private:
  explicit XmlDocument(_xmlDoc* document) : document_(document) {}
  _xmlDoc* document_;
};

}  // namespace reelpost::emulator
