// Paths as the wide-character Win32 calls take them.
#pragma once

#include <string>
#include <string_view>

namespace reelpost::platform::windows {

// The UTF-16 path as a zero-terminated wide text for CreateFileW and its
// kin. A path too long for MAX_PATH becomes its full "\\?\" form (made
// absolute, "/" turned into "\", "." and ".." resolved), which the calls
// take at any length; shorter paths pass unchanged.
std::wstring Win32Path(std::u16string_view path);

}  // namespace reelpost::platform::windows
