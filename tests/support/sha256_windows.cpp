/*
 * Computes SHA-256 with CNG. The constructor opens the algorithm provider and creates a hash on
 * it, Update feeds that hash in pieces, and Hex finishes it and formats the bytes. Each failing
 * CNG call on this path throws.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "support/sha256.h"

namespace reelpost::testing {
namespace {

constexpr ULONG kDigestBytes = 32;

// Negative NTSTATUS values are warnings and errors; zero and above mean success or information.
bool Succeeded(NTSTATUS status) { return status >= 0; }

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};

}  // namespace

struct Sha256::State {
  // Declared before hash so that it is destroyed after it: the hash goes first, then the provider
  // it was created from.
  std::unique_ptr<void, AlgorithmCloser> algorithm;
  std::unique_ptr<void, HashDestroyer> hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  // Handed over at once, so the provider is closed if creating the hash throws below.
  state_->algorithm.reset(algorithm);
  // With no object buffer given, CNG keeps the hash state itself.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  state_->hash.reset(hash);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB fit a ULONG: 2.5 GiB is fed as 1, 1 and 0.5 GiB.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    // The API takes a non-const pointer for input it only reads.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!Succeeded(BCryptHashData(state_->hash.get(), data, static_cast<ULONG>(piece), 0))) {
      throw std::runtime_error("SHA-256 update failed");
    }
    bytes.remove_prefix(piece);
  }
}

std::string Sha256::Hex() {
  unsigned char digest[kDigestBytes];
  if (!Succeeded(BCryptFinishHash(state_->hash.get(), digest, kDigestBytes, 0))) {
    throw std::runtime_error("SHA-256 finish failed");
  }
  return detail::HexDigits(digest, kDigestBytes);
}

}  // namespace reelpost::testing
