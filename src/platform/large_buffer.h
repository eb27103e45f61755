// Memory for a large buffer that is filled and drained many times over (an
// upload's chunk). Where the system backs memory with large pages on
// request, a buffer of a few large pages or more asks for them: copying
// into and out of it then no longer walks page tables for every 4 KiB.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace reelpost::platform {

struct LargeBufferDeleter {
  std::align_val_t alignment{alignof(std::max_align_t)};
  void operator()(std::byte* bytes) const;
};
using LargeBuffer = std::unique_ptr<std::byte[], LargeBufferDeleter>;

// `size` bytes, uninitialised; null when memory is exhausted.
LargeBuffer AllocateLargeBuffer(std::size_t size);

namespace detail {

inline constexpr std::size_t kLargePageBytes = 2u << 20;

// Per backend: asks for large pages under `bytes`, whose start is aligned to
// kLargePageBytes and whose size is a multiple of it. Only a hint.
void AdviseLargePages(std::byte* bytes, std::size_t size);

}  // namespace detail

}  // namespace reelpost::platform
