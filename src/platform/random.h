// Unpredictable bytes from the operating system's own generator, never from
// a seeded one: two processes, or two calls, do not repeat each other.
#pragma once

#include <cstddef>
#include <span>

#include "platform/result_codes.h"

namespace reelpost::platform {

// Fills every byte of `out`, or fails with the system's error; a failed
// call leaves no partial result worth using.
Status FillRandom(std::span<std::byte> out);

}  // namespace reelpost::platform
