#include "platform/reply_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/http_transfer.h"

namespace reelpost::platform::detail {

std::size_t ReplyBuffer::Take(std::span<std::byte> out) {
  const std::size_t count = std::min(out.size(), size());
  if (count == 0) return 0;
  std::memcpy(out.data(), bytes_.data() + offset_, count);
  offset_ += count;
  if (offset_ == bytes_.size()) {
    bytes_.clear();
    offset_ = 0;
  } else if (offset_ >= kReplyBufferLimit / 4 && offset_ * 2 >= bytes_.size()) {
    // Read in small pieces, the front is dropped now and then, not each time.
    bytes_.erase(0, offset_);
    offset_ = 0;
  }
  return count;
}

}  // namespace reelpost::platform::detail
