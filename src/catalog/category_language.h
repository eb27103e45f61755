// Reading the category section of a language file into label translations.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/xml_document.h"

namespace reelpost::catalog {

using LabelTranslations = std::map<std::u16string, std::u16string>;

// Empties `translations`, then stores the from/to pair of every "L" element
// (any case) of the section at `section_path`. An element lacking either
// attribute stores nothing; a to-text longer than a label may be is dropped.
void ApplyLanguageFile(const platform::XmlDocument& document, std::u16string_view section_path,
                       LabelTranslations& translations);

}  // namespace reelpost::catalog
