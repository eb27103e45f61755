/*
 * Pins how Win32 error numbers become names, with one fixed text for unknown numbers, and how they
 * become HRESULT values.
 */
#include "platform/result_codes.h"

#include <gtest/gtest.h>

namespace reelpost::platform {
namespace {

TEST(Win32ErrorName, NamesKnownErrors) {
  EXPECT_EQ(Win32ErrorName(kErrorInternetNameNotResolved), "ERROR_INTERNET_NAME_NOT_RESOLVED");
  EXPECT_EQ(Win32ErrorName(kErrorFileNotFound), "ERROR_FILE_NOT_FOUND");
  EXPECT_EQ(Win32ErrorName(424242), "unknown error");
}

TEST(HresultFromWin32, FollowsTheWindowsRule) {
  EXPECT_EQ(HresultFromWin32(kErrorSuccess), 0);
  // The code goes into the low 16 bits under 0x8007: 12007 is 0x2EE7, giving 0x80072EE7.
  EXPECT_EQ(static_cast<uint32_t>(HresultFromWin32(kErrorInternetNameNotResolved)), 0x80072EE7u);
  EXPECT_EQ(static_cast<uint32_t>(HresultFromWin32(kErrorFileNotFound)), 0x80070002u);
  // With the top bit set it is already an HRESULT, so it passes unchanged.
  EXPECT_EQ(static_cast<uint32_t>(HresultFromWin32(0x80040301u)), 0x80040301u);
}

}  // namespace
}  // namespace reelpost::platform
