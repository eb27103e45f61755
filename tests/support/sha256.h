// SHA-256 as lower-case hex, fed in pieces, for checking bodies of any size
// without holding them. The system's implementation: OpenSSL on Linux, CNG
// (BCrypt) on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace reelpost::testing {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything fed so far; call once.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string Sha256Hex(std::string_view bytes);

namespace detail {
std::string HexDigits(const unsigned char* bytes, std::size_t size);
}  // namespace detail

}  // namespace reelpost::testing
