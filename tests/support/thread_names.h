// The names threads of this process carry, for tests that check a worker
// is gone.
#pragma once

#include <optional>
#include <string_view>

namespace reelpost::testing {

// Threads of this process named `name`; nothing where the system cannot
// list thread names.
std::optional<int> CountThreadsNamed(std::string_view name);

}  // namespace reelpost::testing
