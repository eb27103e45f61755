// Reads the one flat JSON object reelpost --json prints: string, integer,
// true/false and null members. Anything else, or malformed text, is refused,
// so a test sees broken escaping as a parse failure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace reelpost::testing {

using JsonValue = std::variant<std::nullptr_t, std::string, int64_t, bool>;
using FlatJson = std::map<std::string, JsonValue>;

// nullopt for text that is not exactly one such object (blanks around it
// are allowed) or that repeats a key.
std::optional<FlatJson> ParseFlatJson(std::string_view text);

}  // namespace reelpost::testing
