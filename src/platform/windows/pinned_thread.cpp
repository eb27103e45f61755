#include "platform/windows/pinned_thread.h"

#include <windows.h>

#include <memory>

#include "platform/thread_name.h"

namespace reelpost::platform::windows {
namespace {

// What the thread starts with; it owns it from then on.
struct Launch {
  const char* name = nullptr;
  std::function<void()> body;
  HMODULE module = nullptr;
};

DWORD WINAPI PinnedMain(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
    module = launch->module;
    SetCurrentThreadName(launch->name);
    try {
      launch->body();
    } catch (...) {
      // A body reports its own failures; one that escapes must not end the
      // process.
    }
  }
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool StartPinnedThread(const char* name, std::function<void()> body) {
  auto launch = std::make_unique<Launch>(Launch{name, std::move(body), nullptr});
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&PinnedMain), &launch->module)) {
    return false;
  }
  const HMODULE module = launch->module;
  const HANDLE thread = CreateThread(nullptr, 0, &PinnedMain, launch.get(), 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return false;
  }
  (void)launch.release();  // the thread's now
  CloseHandle(thread);
  return true;
}

}  // namespace reelpost::platform::windows
