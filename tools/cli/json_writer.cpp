#include "json_writer.h"

#include <cstdio>

#include "text_conversion.h"

namespace reelpost::cli {

std::string JsonString(std::string_view text) {
  // The round trip through UTF-16 replaces what is not UTF-8.
  const std::string utf8 = ToUtf8(ToWide(text));
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (const char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The value goes in as it is and must already be valid JSON; the key is escaped here. Repeated
// keys are not detected.
JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  if (!members_.empty()) members_ += ",";
  members_ += JsonString(key);
  members_ += ":";
  members_ += json;
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value) {
  return AddRaw(key, JsonString(value));
}

JsonObject& JsonObject::Add(std::string_view key, int64_t value) {
  return AddRaw(key, std::to_string(value));
}

JsonObject& JsonObject::AddOrNull(std::string_view key, const std::optional<std::string>& value) {
  return value ? Add(key, std::string_view(*value)) : AddNull(key);
}

JsonObject& JsonObject::AddOrNull(std::string_view key, const std::optional<int64_t>& value) {
  return value ? Add(key, *value) : AddNull(key);
}

JsonObject& JsonObject::AddOrNull(std::string_view key, const std::optional<bool>& value) {
  if (!value) return AddNull(key);
  return AddRaw(key, *value ? "true" : "false");
}

JsonObject& JsonObject::AddNull(std::string_view key) { return AddRaw(key, "null"); }

}  // namespace reelpost::cli
