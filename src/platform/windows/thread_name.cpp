#include "platform/thread_name.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace reelpost::platform {
namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later (and Wine) have it; older systems do not, so it
// is looked up rather than imported.
SetThreadDescriptionFunction FindSetThreadDescription() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  const FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
  // Through the generic function type: a direct cast trips -Wcast-function-type.
  return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

void SetCurrentThreadName(const char* name) {
  static const SetThreadDescriptionFunction set_description = FindSetThreadDescription();
  if (set_description == nullptr || name == nullptr) return;
  const std::u16string name16 = Utf8ToUtf16(name);
  const std::wstring wide(name16.begin(), name16.end());
  set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace reelpost::platform
