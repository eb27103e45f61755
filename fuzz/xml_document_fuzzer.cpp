// The XML reader: any text, as UTF-8 or as UTF-16 units, parses or is
// refused without harm, every node of what parsed can be walked, and bytes
// parse as their UTF-16 decoding does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/text.h"
#include "platform/xml_document.h"

namespace {

using reelpost::fuzz::Require;
using reelpost::platform::XmlDocument;
using reelpost::platform::XmlNode;

constexpr std::u16string_view kPaths[] = {u"entry/id",
                                          u"entry/yt:playlistId",
                                          u"feed/entry",
                                          u"app:categories",
                                          u"Language/CATEGORY",
                                          u"a/b/c",
                                          u"",
                                          u"/",
                                          u"//",
                                          u"entry//id"};

// Iterative so a deep document cannot exhaust the harness's own stack.
void WalkAll(const XmlNode& root) {
  std::vector<XmlNode> pending{root};
  std::size_t visited = 0;
  while (!pending.empty() && visited < 100000) {
    const XmlNode node = pending.back();
    pending.pop_back();
    ++visited;
    (void)node.type();
    (void)node.name();
    (void)node.text();
    for (const auto& attribute : node.attributes()) {
      const auto value = node.attribute(attribute.name);
      Require(value.has_value(), "a listed attribute can be looked up");
    }
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
      pending.push_back(child);
    }
  }
}

void Exercise(const XmlDocument& document, bool loaded) {
  Require(loaded != document.empty(), "load result matches emptiness");
  Require(loaded == !document.root().is_null(), "a loaded document has a root");
  for (const auto path : kPaths) {
    const XmlNode found = document.SelectSingle(path);
    (void)found.text();
    (void)document.root().SelectSingle(path);
  }
  if (loaded) WalkAll(document.root());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  XmlDocument utf8_document;
  Exercise(utf8_document, utf8_document.LoadXmlUtf8(text));

  XmlDocument utf16_document;
  Exercise(utf16_document, utf16_document.LoadXml(reelpost::fuzz::AsUtf16(data, size)));

  // Bytes parse as their decoding would, with or without the round trip.
  XmlDocument bytes_document;
  XmlDocument decoded_document;
  const bool bytes_loaded = bytes_document.LoadXmlBytes(text);
  const bool decoded_loaded = decoded_document.LoadXml(reelpost::platform::Utf8ToUtf16(text));
  Exercise(bytes_document, bytes_loaded);
  Require(bytes_loaded == decoded_loaded, "bytes load as their decoded text does");
  Require(bytes_document.root().name() == decoded_document.root().name() &&
              bytes_document.root().text() == decoded_document.root().text(),
          "bytes give the document of their decoded text");
  return 0;
}
