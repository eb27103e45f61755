/*
 * Asks Linux for huge pages behind a buffer and ignores failure.
 */
#include <sys/mman.h>

#include "platform/large_buffer.h"

namespace reelpost::platform::detail {

void AdviseLargePages(std::byte* bytes, std::size_t size) {
  (void)madvise(bytes, size, MADV_HUGEPAGE);
}

}  // namespace reelpost::platform::detail
