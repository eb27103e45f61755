#include "platform/environment.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace reelpost::platform {

// Read from the process's own block, which SetEnvironmentVariableW (and the
// C runtime's _putenv) change; a variable set to an empty text is set.
std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::u16string name16 = Utf8ToUtf16(NarrowView(name));
  const std::wstring wide_name(name16.begin(), name16.end());
  std::wstring value(64, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      return Utf16ToUtf8(std::u16string(value.begin(), value.begin() + length));
    }
    // Too small: `length` is the size needed, terminator included. The value
    // may grow again before the next call, hence the loop.
    value.resize(length);
  }
}

}  // namespace reelpost::platform
