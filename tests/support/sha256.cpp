/*
 * Formats digest bytes as lower-case hex and offers a one-call hash on top of Sha256.
 */
#include "support/sha256.h"

namespace reelpost::testing {

std::string detail::HexDigits(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xa7 becomes "a7".
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes);
  return digest.Hex();
}

}  // namespace reelpost::testing
