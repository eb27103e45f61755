// The process environment, as the backend's system reads it: variables are
// narrow UTF-8 text on every platform.
#pragma once

#include <optional>
#include <string>

namespace reelpost::platform {

// The value of the variable, or nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace reelpost::platform
