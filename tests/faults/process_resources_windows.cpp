#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <memory>
#include <type_traits>

#include "faults/process_resources.h"

namespace reelpost::testing {
namespace {

// Wine's GetProcessHandleCount says 0 whatever the process holds, so under
// Wine only the threads are checked. Its system handle table would tell
// (NtQuerySystemInformation), but asking it while other test programs ran
// was followed by wineserver crashes in two full runs.
std::size_t HandleCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::size_t ThreadCount() {
  const HANDLE taken = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (taken == INVALID_HANDLE_VALUE) return 0;
  const OwnedHandle snapshot(taken);
  const DWORD process = GetCurrentProcessId();
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == process) ++count;
  }
  return count;
}

}  // namespace

// Wine's WinInet keeps a few handles for half a minute and more after an
// exchange, whatever its outcome (measured: two after a refused connectivity
// check at 64 bits, three after one that outlasted a stall at 32). They are
// gone by the time the next run is counted, so they never add up over
// repeated runs. Threads are counted exactly.
const std::size_t kHandlesTheSystemKeeps = 3;

// The threads first, so the snapshot's own handle is closed when the
// handles are counted.
ProcessResources CountProcessResources() {
  const std::size_t threads = ThreadCount();
  return {HandleCount(), threads};
}

}  // namespace reelpost::testing
