// SHA-256 fed in pieces, as lower-case hex: what the emulator records of
// every stored video.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace reelpost::emulator {

class Sha256Digest {
 public:
  Sha256Digest();  // throws std::runtime_error when SHA-256 is not available

  bool Update(std::string_view bytes);
  // The digest of everything fed so far; call once.
  std::string Hex();

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

}  // namespace reelpost::emulator
