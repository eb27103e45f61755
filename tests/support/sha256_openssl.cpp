/*
 * Computes SHA-256 with OpenSSL's EVP interface: the constructor prepares one context, Update
 * feeds it, and Hex finalises and formats it.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "support/sha256.h"

namespace reelpost::testing {

struct Sha256::State {
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size());
}

std::string Sha256::Hex() {
  // Sized for the largest EVP digest; size comes back as 32 here, which gives 64 hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest, &size);
  return detail::HexDigits(digest, size);
}

}  // namespace reelpost::testing
