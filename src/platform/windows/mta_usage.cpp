#include "platform/windows/mta_usage.h"

#include <utility>

namespace reelpost::platform::windows {
namespace {

template <typename Function>
Function FindInOle32(const char* name) {
  const HMODULE ole32 = GetModuleHandleW(L"ole32.dll");
  if (ole32 == nullptr) return nullptr;
  // Through the generic function type: a direct cast trips -Wcast-function-type.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(ole32, name)));
}

MtaUsageCalls FindSystemCalls() {
  MtaUsageCalls calls;
  calls.increment = FindInOle32<MtaUsageCalls::Increment>("CoIncrementMTAUsage");
  calls.decrement = FindInOle32<MtaUsageCalls::Decrement>("CoDecrementMTAUsage");
  if (!calls.present()) calls = {};
  return calls;
}

}  // namespace

const MtaUsageCalls& MtaUsageCalls::System() {
  static const MtaUsageCalls calls = FindSystemCalls();
  return calls;
}

MtaUsage::MtaUsage(MtaUsage&& other) noexcept
    : held_(std::exchange(other.held_, false)),
      decrement_(std::exchange(other.decrement_, nullptr)),
      cookie_(std::exchange(other.cookie_, nullptr)),
      joined_thread_(std::exchange(other.joined_thread_, 0)) {}

MtaUsage::~MtaUsage() {
  if (cookie_ != nullptr) decrement_(cookie_);
  if (joined_thread_ != 0 && joined_thread_ == GetCurrentThreadId()) CoUninitialize();
}

MtaUsage MtaUsage::Acquire(const MtaUsageCalls& calls) {
  MtaUsage usage;
  if (calls.present()) {
    if (FAILED(calls.increment(&usage.cookie_)) || usage.cookie_ == nullptr) return {};
    usage.decrement_ = calls.decrement;
    usage.held_ = true;
    return usage;
  }
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (joined == S_OK || joined == S_FALSE) {
    usage.joined_thread_ = GetCurrentThreadId();
  } else if (joined != RPC_E_CHANGED_MODE) {
    return {};
  }
  usage.held_ = true;
  return usage;
}

}  // namespace reelpost::platform::windows
