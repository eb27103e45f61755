/*
 * Wraps an OpenSSL digest context that the constructor prepares, Update feeds and Hex finishes.
 */
#include "emulator/sha256_digest.h"

#include <stdexcept>

namespace reelpost::emulator {

Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

bool Sha256Digest::Update(std::string_view bytes) {
  return EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
}

// Finalising ends the context's use, so no Update may follow.
std::string Sha256Digest::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3a becomes "3a", and 32 digest bytes become 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace reelpost::emulator
