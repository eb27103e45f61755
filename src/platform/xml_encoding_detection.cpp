/*
 * Tries the tests in order and returns at the first match, so a byte-order mark overrides whatever
 * encoding the declaration names.
 */
#include "platform/xml_encoding_detection.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/xml_markup_scan.h"

namespace reelpost::platform {

DetectedEncoding DetectXmlEncoding(std::string_view bytes) {
  using Form = DetectedEncoding::Form;
  using std::string_view_literals::operator""sv;
  if (bytes.starts_with("\xEF\xBB\xBF")) return {Form::kUtf8, 3, {}};
  if (bytes.starts_with("\xFF\xFE")) return {Form::kUtf16LittleEndian, 2, {}};
  if (bytes.starts_with("\xFE\xFF")) return {Form::kUtf16BigEndian, 2, {}};
  // The sv suffix keeps the embedded NULs; as C strings this pattern would shrink to "<" and the
  // next to an empty one that matches everything.
  if (bytes.starts_with("<\0?\0"sv)) return {Form::kUtf16LittleEndian, 0, {}};
  if (bytes.starts_with("\0<\0?"sv)) return {Form::kUtf16BigEndian, 0, {}};
  // The declaration is ASCII in every encoding left.
  const std::optional<DeclaredEncoding> declared = FindDeclaredEncoding(bytes);
  if (!declared) return {};
  std::string name(declared->name);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // Compared after lowering, so "UTF-8" also gives the default result and kNamed never carries
  // these two spellings.
  if (name == "utf-8" || name == "utf8") return {};
  return {Form::kNamed, 0, std::move(name)};
}

}  // namespace reelpost::platform
