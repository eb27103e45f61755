// Which encoding a document file's bytes are in, by the rules libxml2 reads
// a file with: a byte-order mark, else the "<?" of a UTF-16 declaration, else
// the encoding its declaration names, else UTF-8. Each backend decodes the
// bytes with its own system's tables, so the rules stand here once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelpost::platform {

struct DetectedEncoding {
  enum class Form { kUtf8, kUtf16LittleEndian, kUtf16BigEndian, kNamed };
  Form form = Form::kUtf8;
  std::size_t mark_bytes = 0;  // the byte-order mark, which is not text
  std::string name;            // kNamed: as declared, in ASCII lower case
};

DetectedEncoding DetectXmlEncoding(std::string_view bytes);

}  // namespace reelpost::platform
