// A language file as the host names it: bytes on disk in whatever encoding
// their byte-order mark or declaration claims, loaded and applied.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "catalog/category_catalog.h"
#include "fuzz_check.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/reelpost-language-fuzz-" + std::to_string(::getpid());
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  reelpost::catalog::CategoryCatalog catalog;
  const std::u16string wide_path = reelpost::platform::Utf8ToUtf16(path);
  reelpost::fuzz::Require(catalog.LoadLanguage(wide_path.c_str()) == 1,
                          "an existing file always loads (its content may yield nothing)");
  return 0;
}
