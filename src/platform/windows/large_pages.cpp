#include "platform/large_buffer.h"

namespace reelpost::platform::detail {

// Large pages on Windows need the lock-pages privilege, which a desktop user
// does not hold; the buffer keeps ordinary pages.
void AdviseLargePages(std::byte*, std::size_t) {}

}  // namespace reelpost::platform::detail
