/*
 * Names a short-lived thread, has that same thread read its name back from Windows, and compares
 * the two after the join.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/thread_name.h"

namespace reelpost::platform {
namespace {

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

TEST(SetCurrentThreadName, NamesTheThreadForDebuggers) {
  // Looked up at run time, since a direct import would keep the test program from starting on a
  // Windows without this function.
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  if (found == nullptr) GTEST_SKIP() << "this Windows names no threads";
  const auto get_description =
      reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));

  std::wstring name;
  std::thread worker([&] {
    SetCurrentThreadName("reelpost-probe");
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(GetCurrentThread(), &description))) {
      name = description;
      // GetThreadDescription allocates the string, and its caller must free it with LocalFree.
      LocalFree(description);
    }
  });
  worker.join();
  EXPECT_EQ(name, L"reelpost-probe");
}

}  // namespace
}  // namespace reelpost::platform
