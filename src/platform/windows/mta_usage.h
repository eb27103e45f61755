// A reference on the process's multithreaded apartment that keeps COM, and
// the servers it loaded, alive for as long as a document lives.
#pragma once

// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

namespace reelpost::platform::windows {

// CoIncrementMTAUsage and CoDecrementMTAUsage: Windows 8 and later (and Wine)
// have them, Windows 7 and Debian's 32-bit ole32 import library do not, so
// they are looked up rather than imported.
struct MtaUsageCalls {
  using Increment = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE*);
  using Decrement = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE);
  Increment increment = nullptr;
  Decrement decrement = nullptr;

  // This process's ole32 ones, looked up once; both null where it lacks them.
  static const MtaUsageCalls& System();
  bool present() const { return increment != nullptr && decrement != nullptr; }
};

// With the calls present the reference is not tied to a thread: it may be
// released from any. Without them the calling thread joins the
// multithreaded apartment itself (unless it is in an apartment already,
// which then serves) and leaves it when released on that thread; released on
// another, the thread cannot be made to leave and stays in it.
class MtaUsage {
 public:
  MtaUsage() = default;
  MtaUsage(MtaUsage&& other) noexcept;
  MtaUsage& operator=(MtaUsage&&) = delete;
  MtaUsage(const MtaUsage&) = delete;
  ~MtaUsage();

  static MtaUsage Acquire(const MtaUsageCalls& calls = MtaUsageCalls::System());
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
  MtaUsageCalls::Decrement decrement_ = nullptr;
  CO_MTA_USAGE_COOKIE cookie_ = nullptr;
  // The thread whose own CoInitializeEx is to be balanced, else 0.
  DWORD joined_thread_ = 0;
};

}  // namespace reelpost::platform::windows
