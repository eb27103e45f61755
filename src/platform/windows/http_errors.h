// The one mapping of what WinInet, Winsock and the certificate checks
// report onto the Windows errors both backends give (result_codes.h).
#pragma once

#include <cstdint>

namespace reelpost::platform::windows {

// A WinInet call's GetLastError: WinInet's own numbers pass through, the
// Winsock numbers Wine lets out become WinInet's, and every TLS failure
// becomes one of the four TLS results.
uint32_t Win32ErrorFromWinInet(uint32_t error);

}  // namespace reelpost::platform::windows
