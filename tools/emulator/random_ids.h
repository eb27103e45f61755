// Unpredictable identifiers from the OpenSSL generator: sign-in tokens, video
// and playlist ids in the shapes the service uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelpost::emulator {

// `bytes` random bytes as URL-safe base64 without padding.
std::string RandomToken(std::size_t bytes);
// 11 characters of letters, digits, "-" and "_".
std::string RandomVideoId();
// 16 upper-case hexadecimal digits.
std::string RandomPlaylistId();
// `count` characters, each equally likely any of `alphabet` (1 to 256 of them).
std::string RandomCharactersFrom(std::string_view alphabet, std::size_t count);

}  // namespace reelpost::emulator
