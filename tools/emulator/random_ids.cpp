#include "emulator/random_ids.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace reelpost::emulator {
namespace {

constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::vector<unsigned char> RandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random generator failed");
  }
  return bytes;
}

// Each character takes six bits of its own byte, so every one of the 64
// characters is equally likely.
std::string RandomCharacters(std::size_t count) {
  std::string text;
  text.reserve(count);
  for (unsigned char byte : RandomBytes(count)) text += kUrlSafeAlphabet[byte & 0x3f];
  return text;
}

}  // namespace

std::string RandomToken(std::size_t bytes) { return RandomCharacters((bytes * 4 + 2) / 3); }

std::string RandomVideoId() { return RandomCharacters(11); }

std::string RandomPlaylistId() {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string id;
  for (unsigned char byte : RandomBytes(8)) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0f];
  }
  return id;
}

// Bytes past the last whole multiple of the alphabet's size are drawn again,
// so the remainder favours no character.
std::string RandomCharactersFrom(std::string_view alphabet, std::size_t count) {
  if (alphabet.empty() || alphabet.size() > 256) {
    throw std::invalid_argument("an alphabet holds 1 to 256 characters");
  }
  const std::size_t usable = 256 - 256 % alphabet.size();
  std::string text;
  text.reserve(count);
  while (text.size() < count) {
    for (unsigned char byte : RandomBytes(count - text.size())) {
      if (byte < usable) text += alphabet[byte % alphabet.size()];
    }
  }
  return text;
}

}  // namespace reelpost::emulator
