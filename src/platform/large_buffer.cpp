/*
 * Allocates raw bytes with an alignment chosen by size and keeps that alignment in the deleter,
 * because aligned delete needs the value given to new.
 */
#include "platform/large_buffer.h"

namespace reelpost::platform {

void LargeBufferDeleter::operator()(std::byte* bytes) const {
  ::operator delete[](bytes, alignment);
}

LargeBuffer AllocateLargeBuffer(std::size_t size) {
  using detail::kLargePageBytes;
  // Of 5 MiB, 4 MiB are advised below and the last 1 MiB is left out.
  const bool large = size >= kLargePageBytes;
  const std::align_val_t alignment{large ? kLargePageBytes : alignof(std::max_align_t)};
  auto* bytes = static_cast<std::byte*>(::operator new[](size, alignment, std::nothrow));
  if (bytes == nullptr) return LargeBuffer(nullptr, LargeBufferDeleter{alignment});
  // Without large pages the buffer works the same, only slower.
  if (large) detail::AdviseLargePages(bytes, size - size % kLargePageBytes);
  return LargeBuffer(bytes, LargeBufferDeleter{alignment});
}

}  // namespace reelpost::platform
