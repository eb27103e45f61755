#include "platform/xml_document.h"

#include "platform/text.h"

namespace reelpost::platform {

// Both parsers read UTF-8; a lone surrogate becomes U+FFFD on the way.
bool XmlDocument::LoadXml(std::u16string_view text) {
  // The text is already decoded: a leading byte-order mark is not content.
  if (text.starts_with(u'\uFEFF')) text.remove_prefix(1);
  return LoadXmlUtf8(Utf16ToUtf8(text));
}

bool XmlDocument::LoadXmlBytes(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return LoadXmlUtf8(bytes);
  // LoadXmlUtf8 would reject these bytes.
  return LoadXml(Utf8ToUtf16(bytes));
}

}  // namespace reelpost::platform
