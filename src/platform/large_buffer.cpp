#include "platform/large_buffer.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace reelpost::platform {
namespace {

constexpr std::size_t kLargePageBytes = 2u << 20;

}  // namespace

void LargeBufferDeleter::operator()(std::byte* bytes) const {
  ::operator delete[](bytes, alignment);
}

LargeBuffer AllocateLargeBuffer(std::size_t size) {
  const bool large = size >= kLargePageBytes;
  const std::align_val_t alignment{large ? kLargePageBytes : alignof(std::max_align_t)};
  auto* bytes = static_cast<std::byte*>(::operator new[](size, alignment, std::nothrow));
  if (bytes == nullptr) return LargeBuffer(nullptr, LargeBufferDeleter{alignment});
#ifdef MADV_HUGEPAGE
  // A hint: without large pages the buffer works the same, only slower.
  if (large) (void)madvise(bytes, size - size % kLargePageBytes, MADV_HUGEPAGE);
#endif
  return LargeBuffer(bytes, LargeBufferDeleter{alignment});
}

}  // namespace reelpost::platform
