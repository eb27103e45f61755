/*
 * Routes raw bytes to the UTF-8 or UTF-16 parser by validating them first.
 */
#include "platform/xml_document.h"

#include "platform/text.h"

namespace reelpost::platform {

bool XmlDocument::LoadXmlBytes(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return LoadXmlUtf8(bytes);
  // LoadXmlUtf8 would reject these bytes.
  return LoadXml(Utf8ToUtf16(bytes));
}

}  // namespace reelpost::platform
