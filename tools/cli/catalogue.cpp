#include "catalogue.h"

#include <algorithm>
#include <cctype>

#include "account_exchange.h"
#include "cancellation.h"
#include "command_error.h"
#include "library_failure.h"
#include "local_files.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

std::string ListTerms(const std::vector<Category>& categories) {
  std::string list;
  for (const auto& category : categories) list += (list.empty() ? "" : ", ") + category.term;
  return list.empty() ? "none (the catalogue is empty)" : list;
}

// Terms are ASCII words; only their case may differ from what a user types.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

std::vector<Category> CategoriesOf(IYouTubeInfo& account) {
  std::vector<Category> categories;
  const int32_t count = account.GetCategoryCount();
  for (int32_t i = 0; i < count; ++i) {
    ReelpostChar term[REELPOST_MAX_CATEGORY_TERM] = {};
    ReelpostChar label[REELPOST_MAX_CATEGORY_LABEL] = {};
    // An entry is left out when either call fails, so the result can be shorter than the account's
    // count. Terms are kept as Printable returns them, and RequireKnownCategory compares with that
    // form.
    if (account.GetCategoryTerm(i, term) && account.GetCategoryLabel(i, label)) {
      categories.push_back({Printable(ToUtf8(term)), Printable(ToUtf8(label))});
    }
  }
  return categories;
}

std::vector<Category> FetchCatalogue(IYouTubeInfo& account, const Report& report) {
  const Endpoint api = ApiEndpoint();
  const ExchangeClock clock;
  if (!RunCancellable(account, "catalogue download", [&] { return account.FetchCategories(); })) {
    const std::optional<LibraryFailure> failure = LastFailure(account);
    report.Detail("catalogue: " + api.HostAndPort() + " failed " + clock.Elapsed());
    if (InterruptRequested()) throw CommandError(ExitCode::kCancelled, "cancelled");
    throw OperationFailed(Operation::kCatalogue, "could not download the category catalogue",
                          failure, api);
  }
  std::vector<Category> categories = CategoriesOf(account);
  report.Detail("catalogue: " + api.HostAndPort() + " ok " + clock.Elapsed() + " (" +
                std::to_string(categories.size()) + " categories)");
  return categories;
}

std::vector<Category> ApplyLanguageFile(IYouTubeInfo& account, const std::string& path,
                                        const std::vector<Category>& catalogue,
                                        const Report& report) {
  // Both commands make this check before any exchange with the service; it is repeated here
  // because the file may have changed since.
  RequireReadableFile(path, "language file");
  if (!account.LoadCategoryLanguage(ToWide(path).c_str())) {
    throw CommandError(ExitCode::kFileUnreadable, "language file " + path + " not found");
  }
  std::vector<Category> translated = CategoriesOf(account);
  size_t replaced = 0;
  for (const Category& now : translated) {
    // Entries are matched by term, since the label is what the file changes. A translation equal
    // to the old label does not count as replaced.
    const auto before = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const Category& c) { return c.term == now.term; });
    if (before != catalogue.end() && before->label != now.label) ++replaced;
  }
  const std::string of = " of " + std::to_string(translated.size()) + " labels";
  // Replacing nothing is only a warning; the command goes on with the labels as they are.
  if (replaced == 0) {
    report.Note("warning: the language file " + Printable(path) + " replaced none" + of +
                " (it needs <Language><CATEGORY><L from='Music' to='...'/> entries whose from= "
                "is a label of the catalogue)");
  } else {
    report.Note("the language file replaced " + std::to_string(replaced) + of);
  }
  return translated;
}

std::string RequireKnownCategory(const std::string& term, const std::vector<Category>& categories,
                                 const Report& report) {
  const auto exact = std::find_if(categories.begin(), categories.end(),
                                  [&](const Category& c) { return c.term == term; });
  if (exact != categories.end()) return exact->term;
  std::vector<std::string> matches;
  for (const Category& category : categories) {
    if (SameIgnoringCase(category.term, term)) matches.push_back(category.term);
  }
  if (matches.size() == 1) {
    report.Note("category \"" + term + "\" is taken as the term " + matches.front());
    return matches.front();
  }
  throw CommandError(ExitCode::kUnknownCategory,
                     "unknown category \"" + term + "\"; valid terms: " + ListTerms(categories));
}

}  // namespace reelpost::cli
