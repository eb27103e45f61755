// The upload category catalogue of an account object: the assignable
// categories of the service's category document (term and label, ordered by
// term), the document's scheme address, and the shown-label translations of
// a language file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/operation_cancel.h"

namespace reelpost::catalog {

class CategoryCatalog {
 public:
  CategoryCatalog();  // scheme: "http://" + API host + "/schemas/2007/categories.cat"
  // The index points into the table: a copy would point into the original.
  CategoryCatalog(const CategoryCatalog&) = delete;
  CategoryCatalog& operator=(const CategoryCatalog&) = delete;
  CategoryCatalog(CategoryCatalog&&) = default;
  CategoryCatalog& operator=(CategoryCatalog&&) = default;

  // Downloads and parses the category document with `agent` as the HTTP
  // agent text. `reply_text` receives the body once the request was sent.
  // 1 when the document parsed and its root element was found, else 0 and
  // `failure`, when given, says why. `cancel`, when given, can end it.
  int32_t Fetch(const std::string& agent, std::string& reply_text,
                platform::Failure* failure = nullptr,
                platform::OperationCancel* cancel = nullptr);

  // Replaces the translations from a language file; 0 when nothing exists
  // at the path, else 1.
  int32_t LoadLanguage(const char16_t* path);

  int32_t Count() const;  // -1 when the count does not fit
  // Copy the entry's term / shown label into `out`; 0 and `out` untouched
  // for an index outside the table.
  int32_t Term(int32_t index, char16_t* out) const;
  int32_t Label(int32_t index, char16_t* out) const;

  const std::string& scheme() const { return scheme_; }

 private:
  std::string scheme_;
  void RebuildIndex();

  std::map<std::string, std::string> categories_;  // term -> label, bytewise order
  // The entries of categories_ in its order, so access by index is direct.
  std::vector<const std::pair<const std::string, std::string>*> index_;
  std::map<std::u16string, std::u16string> translations_;
  // The document last merged in: the same bytes again would add nothing,
  // so a catalogue that has not changed is not parsed again.
  std::string merged_document_;
};

}  // namespace reelpost::catalog
