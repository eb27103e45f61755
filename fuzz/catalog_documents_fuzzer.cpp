// The catalogue's readers of service documents: the playlists feed, a
// playlist-creation reply and the category section of a language file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/category_language.h"
#include "catalog/playlist_lookup.h"
#include "catalog/playlists.h"
#include "fuzz_check.h"
#include "platform/text.h"
#include "platform/xml_document.h"
#include "reelpost/reelpost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace catalog = reelpost::catalog;
  using reelpost::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // A first line, when there is one, is the title looked for in the feed.
  std::u16string title = u"Holiday";
  if (const auto line_end = text.find('\n'); line_end != std::string_view::npos && line_end < 64) {
    title = reelpost::platform::Utf8ToUtf16(text.substr(0, line_end));
    text.remove_prefix(line_end + 1);
  }
  (void)catalog::ScanPlaylistFeed(text, title);
  (void)catalog::ReadCreatedPlaylistId(text);

  reelpost::platform::XmlDocument document;
  (void)document.LoadXmlUtf8(text);
  catalog::LabelTranslations translations{{u"stale", u"entry"}};
  catalog::ApplyLanguageFile(document, u"Language/CATEGORY", translations);
  Require(!translations.contains(u"stale"), "applying a file replaces the translations");
  for (const auto& [from, to] : translations) {
    Require(to.size() < REELPOST_MAX_CATEGORY_LABEL, "a stored translation fits a label");
  }
  return 0;
}
