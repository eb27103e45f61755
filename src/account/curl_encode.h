// Percent-encoding of the sign-in form fields.
#pragma once

#include <string>
#include <string_view>

namespace reelpost::account {

// The form encoding the account-login service expects: every byte outside
// "!" to "z", and every byte of kUnsafeCharacters, becomes "%" and two
// upper-case hex digits. What stays is letters, digits and '()*-._ ; a space
// becomes %20, never "+".
class CURLEncode {
 public:
  static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  static constexpr std::string_view kUnsafeCharacters = "\"<>%\\^[]`+$,@:;/!#?=&";

  static std::string Encode(std::string_view text);
  // "%" followed by ByteToHex(byte).
  static std::string EscapeByte(unsigned char byte);
  // Exactly two upper-case hex digits, high nibble first.
  static std::string ByteToHex(unsigned char byte);
};

}  // namespace reelpost::account
