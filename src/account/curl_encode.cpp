/*
 * Percent-encodes text one byte at a time, so a multi-byte character becomes several escapes.
 */
#include "account/curl_encode.h"

namespace reelpost::account {
namespace {

bool StaysUnencoded(unsigned char byte) {
  return byte >= 0x21 && byte <= 0x7A &&
         CURLEncode::kUnsafeCharacters.find(static_cast<char>(byte)) == std::string_view::npos;
}

}  // namespace

std::string CURLEncode::Encode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (StaysUnencoded(byte)) {
      encoded.push_back(c);
    } else {
      encoded += EscapeByte(byte);
    }
  }
  return encoded;
}

std::string CURLEncode::EscapeByte(unsigned char byte) { return "%" + ByteToHex(byte); }

std::string CURLEncode::ByteToHex(unsigned char byte) {
  // For the byte 0x2F the shift gives 2 and the mask gives 15, so the result is "2F".
  return {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
}

}  // namespace reelpost::account
