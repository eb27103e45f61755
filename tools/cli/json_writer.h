// The one JSON object that --json prints: keys in the order they are added,
// strings escaped so that any text (a title, a reply from the service) comes
// through as valid JSON.
#ifndef REELPOST_CLI_JSON_WRITER_H
#define REELPOST_CLI_JSON_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelpost::cli {

// `text` as a JSON string, quotes included. Malformed UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view text);

class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view value);
  JsonObject& Add(std::string_view key, int64_t value);
  // null when absent.
  JsonObject& AddOrNull(std::string_view key, const std::optional<std::string>& value);
  JsonObject& AddOrNull(std::string_view key, const std::optional<int64_t>& value);
  JsonObject& AddOrNull(std::string_view key, const std::optional<bool>& value);
  JsonObject& AddNull(std::string_view key);

  // "{...}" on one line.
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string members_;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_JSON_WRITER_H
