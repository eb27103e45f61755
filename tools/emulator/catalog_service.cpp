/*
 * Builds the category document from a constant table and serves it on a GET route. The same table
 * decides which terms a new video may get, so the document and the lookup cannot disagree about
 * what is assignable. Nothing in it changes at run time, so handlers on several threads can read
 * it without a lock.
 */
#include "emulator/catalog_service.h"

#include <httplib.h>

#include <array>

#include "emulator/text.h"
#include "emulator/xml_reader.h"

namespace reelpost::emulator {
namespace {

// The document lists the categories in this order. A false last field keeps a term in the
// document, marked deprecated, but hides it from FindAssignableCategory.
constexpr std::array kCategories = {
    Category{"Film", "Film & Animation", true},
    Category{"Autos", "Autos & Vehicles", true},
    Category{"Music", "Music", true},
    Category{"Animals", "Pets & Animals", true},
    Category{"Sports", "Sports", true},
    Category{"Travel", "Travel & Events", true},
    Category{"Shortmov", "Short Movies", false},
    Category{"Games", "Gaming", true},
    Category{"Videoblog", "Videoblogging", false},
    Category{"People", "People & Blogs", true},
    Category{"Comedy", "Comedy", true},
    Category{"Entertainment", "Entertainment", true},
    Category{"News", "News & Politics", true},
    Category{"Howto", "Howto & Style", true},
    Category{"Education", "Education", true},
    Category{"Tech", "Science & Technology", true},
    Category{"Nonprofit", "Nonprofits & Activism", true},
};

constexpr char kBrowsableRegions[] =
    "AR AU BR CA CZ DE ES FR GB HK IE IL IN IT JP KR MX NL NZ PL RU SE TW US ZA";

}  // namespace

std::span<const Category> Categories() { return kCategories; }

// Compares with case. An unknown term and a deprecated one such as "Shortmov" both give nullptr.
// The pointer leads into the constant table, so it stays valid for the whole run.
const Category* FindAssignableCategory(std::string_view term) {
  for (const Category& category : kCategories) {
    if (category.assignable && category.term == term) return &category;
  }
  return nullptr;
}

bool IsCategoryScheme(std::string_view scheme) {
  return scheme == kCategoryScheme ||
         (scheme.starts_with("http://") && scheme.ends_with(kCategoryPath));
}

std::string CategoryDocument() {
  std::string document = "<?xml version='1.0' encoding='UTF-8'?>\n";
  document += std::string("<app:categories xmlns:app='") + kAppNamespace + "' xmlns:atom='" +
              kAtomNamespace + "' xmlns:yt='" + kYouTubeNamespace + "' fixed='yes' scheme='" +
              kCategoryScheme + "'>\n";
  for (const Category& category : kCategories) {
    // Labels such as "Film & Animation" hold an ampersand, which would make the XML malformed if
    // written as it is.
    document += "  <atom:category term='" + EscapeMarkup(category.term) + "' label='" +
                EscapeMarkup(category.label) + "' xml:lang='en-US'>";
    if (category.assignable) {
      document +=
          std::string("<yt:assignable/><yt:browsable regions='") + kBrowsableRegions + "'/>";
    } else {
      document += "<yt:deprecated/>";
    }
    document += "</atom:category>\n";
  }
  return document + "</app:categories>\n";
}

void RegisterCatalogRoutes(httplib::Server& server) {
  // httplib reads the path as a regular expression, hence the escaped dot.
  server.Get(R"(/schemas/2007/categories\.cat)",
             [](const httplib::Request&, httplib::Response& response) {
               response.set_content(CategoryDocument(), "application/atomcat+xml; charset=UTF-8");
             });
}

}  // namespace reelpost::emulator
