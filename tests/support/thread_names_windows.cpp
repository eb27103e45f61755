/*
 * Counts this process's threads by walking a system-wide thread snapshot and asking Windows for
 * the description of each thread that belongs here. The count is missing when the description
 * function or the snapshot cannot be had, while a thread that cannot be opened just goes
 * uncounted.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <memory>
#include <string>

#include "support/thread_names.h"

namespace reelpost::testing {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Not in the mingw-w64 headers; Windows 10 and Wine have it.
using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetThreadDescriptionFunction FindGetThreadDescription() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  const FARPROC found = GetProcAddress(kernel, "GetThreadDescription");
  // Through the generic function type: a direct cast trips -Wcast-function-type.
  return reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
}

// Widens byte by byte, which is right for ASCII alone.
std::wstring Wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool IsNamed(GetThreadDescriptionFunction describe, DWORD thread_id, const std::wstring& name) {
  const Handle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread_id));
  if (!thread) return false;
  PWSTR description = nullptr;
  if (FAILED(describe(thread.get(), &description))) return false;
  const bool named = description != nullptr && name == description;
  // GetThreadDescription allocates the string and leaves it to the caller to free with LocalFree.
  LocalFree(description);
  return named;
}

}  // namespace

std::optional<int> CountThreadsNamed(std::string_view name) {
  const GetThreadDescriptionFunction describe = FindGetThreadDescription();
  if (describe == nullptr) return std::nullopt;
  HANDLE raw_snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  // Failure is INVALID_HANDLE_VALUE and not null, so it is ruled out before Handle, which takes
  // any non-null value for an open handle.
  if (raw_snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  const Handle snapshot(raw_snapshot);
  const std::wstring wide_name = Wide(name);
  const DWORD process = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == process && IsNamed(describe, entry.th32ThreadID, wide_name)) {
      ++count;
    }
  }
  return count;
}

}  // namespace reelpost::testing
