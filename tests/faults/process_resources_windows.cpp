#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#include <winternl.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "faults/process_resources.h"

namespace reelpost::testing {
namespace {

// The system's handle table, as Wine lays it out (the owner's id whole).
constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
struct HandleEntry {
  ULONG owner;
  UCHAR type;
  UCHAR flags;
  USHORT value;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

std::size_t HandlesInTheSystemTable() {
  std::vector<char> buffer(1u << 20);
  NTSTATUS status = kInfoLengthMismatch;
  while (status == kInfoLengthMismatch && buffer.size() <= (1u << 28)) {
    status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), nullptr);
    if (status == kInfoLengthMismatch) buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return 0;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const DWORD process = GetCurrentProcessId();
  std::size_t count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->entries[i].owner == process) ++count;
  }
  return count;
}

// Wine's GetProcessHandleCount says 0 whatever the process holds; its
// system handle table is true.
std::size_t HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  return HandlesInTheSystemTable();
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
