// The emulator's reader of the Atom documents clients send, first on the
// input as it is, then on an entry built from it. Promises: a document is
// parsed or refused with a reason that fits a plain-text UTF-8 reply line;
// what is read is UTF-8; elements match by namespace whatever their prefix,
// and escaped text and attribute values read back as they were written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "emulator/text.h"
#include "emulator/video_entry.h"
#include "emulator/xml_reader.h"
#include "fuzz_check.h"

namespace {

namespace emulator = reelpost::emulator;
using reelpost::fuzz::Require;

void RequireReplyLine(const std::string& reason) {
  Require(!reason.empty(), "a refusal says why");
  Require(reason.find_first_of("\r\n") == std::string::npos, "a refusal is one line");
  Require(emulator::ValidUtf8(reason) == reason, "a refusal is UTF-8");
}

void CheckAsItIs(std::string_view text) {
  std::string error;
  const auto document = emulator::XmlDocument::Parse(text, error);
  if (!document) {
    RequireReplyLine(error);
  } else {
    const std::string content = document->Root().Text();
    Require(emulator::ValidUtf8(content) == content, "text is UTF-8");
  }
  const auto entry = emulator::ParseUploadEntry(text);
  if (const auto* reason = std::get_if<std::string>(&entry)) {
    RequireReplyLine(*reason);
  } else {
    Require(document != nullptr, "an upload entry is a document");
  }
}

// A prefix made of the input's letters, never "xml".
std::string PrefixFrom(std::string_view text, char fallback) {
  std::string prefix;
  for (const char c : text) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && prefix.size() < 8) prefix += c;
  }
  if (prefix.empty() || emulator::ToLowerAscii(prefix).starts_with("xml"))
    prefix = fallback + prefix;
  return prefix;
}

// Characters XML can carry as they are: valid UTF-8 without C0 controls
// (a reader turns CR into LF, and attribute values' tabs and line feeds
// into spaces, so those stay out too) and without U+FFFE and U+FFFF.
std::string XmlCharacters(std::string_view text) {
  std::string kept;
  for (const char c : emulator::ValidUtf8(text)) {
    if (static_cast<unsigned char>(c) >= 0x20) kept += c;
  }
  for (const std::string_view noncharacter : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
    for (auto at = kept.find(noncharacter); at != std::string::npos; at = kept.find(noncharacter)) {
      kept.erase(at, noncharacter.size());
    }
  }
  return kept;
}

void CheckBuiltEntry(std::string_view text) {
  const auto half = text.size() / 2;
  const std::string atom = PrefixFrom(text.substr(0, half), 'a');
  const std::string media = PrefixFrom(text.substr(half), 'm');
  const std::string title = XmlCharacters(text.substr(0, half));
  const std::string scheme = XmlCharacters(text.substr(half));
  const std::string document =
      "<?xml version='1.0' encoding='UTF-8'?><" + atom + ":entry xmlns:" + atom + "='" +
      emulator::kAtomNamespace + "'><" + media + ":group xmlns:" + media + "='" +
      emulator::kMediaNamespace + "'><" + media + ":title>" + emulator::EscapeMarkup(title) + "</" +
      media + ":title><" + media + ":category scheme=\"" + emulator::EscapeMarkup(scheme) +
      "\">Film</" + media + ":category></" + media + ":group></" + atom + ":entry>";
  std::string error;
  const auto parsed = emulator::XmlDocument::Parse(document, error);
  Require(parsed != nullptr, "a built entry parses");
  const emulator::XmlElement root = parsed->Root();
  Require(root.Is(emulator::kAtomNamespace, "entry"), "the root matches by namespace");
  const auto group = root.Child(emulator::kMediaNamespace, "group");
  Require(group.has_value(), "a child matches by namespace");
  const auto title_element = group->Child(emulator::kMediaNamespace, "title");
  const auto category = group->Child(emulator::kMediaNamespace, "category");
  Require(title_element && category, "every child is found");
  Require(title_element->Text() == title, "escaped text reads back as written");
  Require(category->Attribute("scheme") == scheme, "an escaped attribute reads back as written");
  Require(!root.Child(emulator::kAtomNamespace, "group"), "another namespace does not match");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckAsItIs(text);
  CheckBuiltEntry(text);
  return 0;
}
