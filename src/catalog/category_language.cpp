#include "catalog/category_language.h"

#include <optional>

#include "catalog/category_catalog.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reelpost/reelpost.h"

namespace reelpost::catalog {
namespace {

bool IsTranslationElement(const platform::XmlNode& node) {
  return node.type() == platform::XmlNodeType::kElement &&
         platform::AsciiLower(node.name()) == u"l";
}

// Attribute names are matched by prefix, so "tooltip" counts as a to-text.
void StorePair(const platform::XmlNode& element, LabelTranslations& translations) {
  std::optional<std::u16string> from;
  std::optional<std::u16string> to;
  for (auto& attribute : element.attributes()) {
    if (attribute.name.starts_with(u"from")) {
      from = std::move(attribute.value);
    } else if (attribute.name.starts_with(u"to")) {
      to = std::move(attribute.value);
    }
  }
  if (!from || !to) return;
  // GetCategoryLabel hands the to-text out in a buffer of this size.
  if (!platform::FitsBuffer(*to, REELPOST_MAX_CATEGORY_LABEL)) return;
  translations.insert_or_assign(std::move(*from), std::move(*to));
}

}  // namespace

void ApplyLanguageFile(const platform::XmlDocument& document, std::u16string_view section_path,
                       LabelTranslations& translations) {
  translations.clear();
  const platform::XmlNode section = document.SelectSingle(section_path);
  for (auto child = section.first_child(); child; child = child.next_sibling()) {
    if (IsTranslationElement(child)) StorePair(child, translations);
  }
}

int32_t CategoryCatalog::LoadLanguage(const char16_t* path) {
  const std::u16string_view file_path = platform::WideView(path);
  if (!platform::PathExists(file_path)) return 0;
  // A directory or a broken file leaves the document empty, which empties
  // the translations: the caller asked to replace them.
  platform::XmlDocument document;
  (void)document.LoadFile(file_path);
  ApplyLanguageFile(document, u"Language/CATEGORY", translations_);
  return 1;
}

}  // namespace reelpost::catalog
