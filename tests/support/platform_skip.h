// For test cases that are Linux-only by nature (signals, /proc, file names
// that Windows cannot hold): skipped on Windows with the reason, never left
// out, so the report shows what did not run there.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#define REELPOST_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "Linux only: " << (reason)
#else
#define REELPOST_SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif

// For a case the Windows backend does not pass yet, while the change that
// makes it pass is under way: skipped there with what it waits for. Remove
// the mark with that change.
#if defined(_WIN32)
#define REELPOST_PENDING_ON_WINDOWS(reason) GTEST_SKIP() << "pending on Windows: " << (reason)
#else
#define REELPOST_PENDING_ON_WINDOWS(reason) static_cast<void>(reason)
#endif

namespace reelpost::testing {

// For a table whose expected outcome differs on Windows where it cannot be
// helped: the row says so itself, with the reason.
#if defined(_WIN32)
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

// WinInet checks a chain against REELPOST_CA_FILE (and a name under
// REELPOST_CONNECT_TO) only after the request head went out, so a refused
// peer sees the head, never the body. libcurl refuses before sending.
#if defined(_WIN32)
inline constexpr bool kHeadPrecedesOwnTlsCheck = true;
// WinInet reads no reply before the whole body is written.
inline constexpr bool kReplySeenOnlyAfterTheBody = true;
#else
inline constexpr bool kHeadPrecedesOwnTlsCheck = false;
inline constexpr bool kReplySeenOnlyAfterTheBody = false;
#endif

}  // namespace reelpost::testing
