#include "platform/windows/win32_path.h"

#include <windows.h>

namespace reelpost::platform::windows {
namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The absolute, normalised form, or an empty text when the system cannot
// make one.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size it needs, terminator included
  }
}

}  // namespace

std::wstring Win32Path(std::u16string_view path) {
  std::wstring wide(path.begin(), path.end());
  if (wide.size() < MAX_PATH || StartsWith(wide, kExtendedPrefix) ||
      StartsWith(wide, kDevicePrefix)) {
    return wide;
  }
  const std::wstring full = FullPath(wide);
  if (full.empty()) return wide;
  // "\\server\share\..." is reached as "\\?\UNC\server\share\...".
  if (StartsWith(full, L"\\\\")) return std::wstring(kExtendedUncPrefix) + full.substr(2);
  return std::wstring(kExtendedPrefix) + full;
}

}  // namespace reelpost::platform::windows
