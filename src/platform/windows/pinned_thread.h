// A thread that holds a reference on the module it runs in for as long as it
// runs, and leaves through FreeLibraryAndExitThread: a host that unloads the
// library while the thread still blocks in the system never runs unmapped
// code, and the library really goes once the last such thread is done.
#pragma once

#include <functional>

namespace reelpost::platform::windows {

// Runs `body` on a new thread named `name`. False when the system gives no
// thread or no reference; `body` is then dropped unrun. Everything `body`
// owns is released before the module reference is.
bool StartPinnedThread(const char* name, std::function<void()> body);

}  // namespace reelpost::platform::windows
