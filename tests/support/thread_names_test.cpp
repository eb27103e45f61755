/*
 * Checks the thread count before, during and after the life of one named worker, which two
 * promises hold in place while it is counted.
 */
#include "support/thread_names.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace reelpost::testing {
namespace {

// As the library names its workers.
void NameThisThread(const char* name) {
#if defined(_WIN32)
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  ASSERT_NE(found, nullptr);
  const std::string narrow(name);
  const std::wstring wide(narrow.begin(), narrow.end());
  reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found))(
      GetCurrentThread(), wide.c_str());
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

TEST(ThreadNamesTest, CountsLiveThreadsOfTheName) {
  // Fourteen characters: Linux takes at most 15 before the terminator, and pthread_setname_np
  // fails on a longer name without setting it.
  constexpr char kName[] = "reelpost-named";
  ASSERT_EQ(CountThreadsNamed(kName), 0);
  std::promise<void> named;
  std::promise<void> release;
  std::thread worker([&] {
    NameThisThread(kName);
    named.set_value();
    release.get_future().wait();
  });
  // The worker must have named itself before the count, or the result would depend on timing.
  named.get_future().wait();
  EXPECT_EQ(CountThreadsNamed(kName), 1);
  EXPECT_EQ(CountThreadsNamed("reelpost-other"), 0);
  release.set_value();
  worker.join();
  EXPECT_EQ(CountThreadsNamed(kName), 0);
}

}  // namespace
}  // namespace reelpost::testing
