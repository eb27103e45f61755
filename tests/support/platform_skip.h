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
