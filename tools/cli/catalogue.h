// The category catalogue: downloading it, checking --category against it
// and showing labels from a language file.
#ifndef REELPOST_CLI_CATALOGUE_H
#define REELPOST_CLI_CATALOGUE_H

#include <reelpost/reelpost.h>

#include <string>
#include <vector>

#include "report.h"

namespace reelpost::cli {

struct Category {
  std::string term;
  std::string label;
};

// Throws CommandError: kNetwork for any failure of the download, kUsage
// for a bad setting.
std::vector<Category> FetchCatalogue(IYouTubeInfo& account, const Report& report);
// The catalogue's entries as the account shows them now.
std::vector<Category> CategoriesOf(IYouTubeInfo& account);

// Loads the language file into the account and says how many of the
// catalogue's labels it replaced, with a warning when it replaced none.
// Returns the catalogue with its new labels.
std::vector<Category> ApplyLanguageFile(IYouTubeInfo& account, const std::string& path,
                                        const std::vector<Category>& catalogue,
                                        const Report& report);

// The catalogue's term that `term` names: the same text, else the one term
// that differs from it only in case, which a note tells. Throws
// CommandError(kUnknownCategory) listing the valid terms.
std::string RequireKnownCategory(const std::string& term, const std::vector<Category>& categories,
                                 const Report& report);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_CATALOGUE_H
