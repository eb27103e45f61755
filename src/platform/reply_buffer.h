// The reply bytes a transfer has received and its caller not yet read, for
// both backends' HttpTransfer.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace reelpost::platform::detail {

class ReplyBuffer {
 public:
  std::size_t size() const { return bytes_.size() - offset_; }

  void Append(const char* data, std::size_t count) { bytes_.append(data, count); }

  // Moves the first bytes, as many as fit, into `out`; returns how many.
  std::size_t Take(std::span<std::byte> out);

 private:
  std::string bytes_;
  std::size_t offset_ = 0;  // bytes_ before it are read
};

}  // namespace reelpost::platform::detail
