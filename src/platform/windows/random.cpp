#include "platform/random.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>

namespace reelpost::platform {

// The system-preferred generator needs no algorithm handle; ULONG counts
// cap a single request, so larger buffers go in pieces.
Status FillRandom(std::span<std::byte> out) {
  constexpr std::size_t kMaxPiece = 1u << 30;
  for (std::size_t filled = 0; filled < out.size();) {
    const std::size_t piece = std::min(out.size() - filled, kMaxPiece);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled),
                        static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Only a bad argument fails it: the code Linux gives an unexpected failure.
    if (status < 0) return Status(kErrorInternetInternalError);
    filled += piece;
  }
  return Status::Ok();
}

}  // namespace reelpost::platform
