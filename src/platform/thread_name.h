// Names the calling thread, so a debugger or a test can tell it apart.
#pragma once

namespace reelpost::platform {

// Best effort; systems that cannot name threads ignore it. At most 15
// characters are kept on Linux.
void SetCurrentThreadName(const char* name);

}  // namespace reelpost::platform
