// The category document at "/schemas/2007/categories.cat": the catalogue of
// upload categories, assignable ones and the deprecated ones that old
// clients may still name.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace reelpost::emulator {

inline constexpr char kCategoryPath[] = "/schemas/2007/categories.cat";
inline constexpr char kCategoryScheme[] = "http://gdata.youtube.com/schemas/2007/categories.cat";

struct Category {
  std::string_view term;
  std::string_view label;
  bool assignable;
};

std::span<const Category> Categories();
// The category, when `term` names one that a new video may get.
const Category* FindAssignableCategory(std::string_view term);
// A scheme a client may send with its category: the catalogue's own, or the
// document address on another host.
bool IsCategoryScheme(std::string_view scheme);

std::string CategoryDocument();

void RegisterCatalogRoutes(httplib::Server& server);

}  // namespace reelpost::emulator
