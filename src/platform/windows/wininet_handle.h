// Owners of the WinInet and kernel handles the HTTP backend holds.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <type_traits>

namespace reelpost::platform::windows {

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetHandleCloser>;

// The three handles of one exchange. Members close in reverse order of
// declaration: request, connection, session.
struct InternetHandles {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;

  bool empty() const { return !session && !connection && !request; }
};

struct KernelHandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using KernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleCloser>;

// An auto-reset event; null when the system had none to give.
inline KernelHandle MakeEvent() {
  return KernelHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

// A slim reader/writer lock used as a plain mutex: it needs no per-thread
// state, so threads that outlive the library's unloading never own any.
class SlimLock {
 public:
  SlimLock() = default;
  SlimLock(const SlimLock&) = delete;
  SlimLock& operator=(const SlimLock&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace reelpost::platform::windows
