// A document file's bytes as UTF-8 text: read from the disk, decoded by the
// rules libxml2 reads a file with (xml_encoding_detection.h), with the
// Windows code pages for the encodings a language file comes in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelpost::platform::windows {

// The bytes of a disk file of at most kMaxXmlFileBytes; nullopt for any
// other file, or when reading fails.
std::optional<std::string> ReadSmallFile(std::u16string_view path);

// The file's text in UTF-8, without its byte-order mark; nullopt for an
// encoding not known here and for bytes that are not in theirs. UTF-8 comes
// back as it is, for the markup scan to check.
std::optional<std::string> DecodeDocument(std::string_view bytes);

}  // namespace reelpost::platform::windows
