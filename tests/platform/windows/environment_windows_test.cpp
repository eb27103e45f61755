// The process environment as Win32 holds it: a variable set to an empty
// text is set, and values are UTF-16 of any length.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/environment.h"

namespace reelpost::platform {
namespace {

constexpr char kName[] = "REELPOST_ENVIRONMENT_TEST";
constexpr wchar_t kWideName[] = L"REELPOST_ENVIRONMENT_TEST";

class EnvironmentWindowsTest : public ::testing::Test {
 protected:
  ~EnvironmentWindowsTest() override { SetEnvironmentVariableW(kWideName, nullptr); }
};

TEST_F(EnvironmentWindowsTest, TellsUnsetFromEmpty) {
  ASSERT_TRUE(SetEnvironmentVariableW(kWideName, nullptr) ||
              GetLastError() == ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(EnvironmentVariable(kName), std::nullopt);
  ASSERT_TRUE(SetEnvironmentVariableW(kWideName, L""));
  EXPECT_EQ(EnvironmentVariable(kName), std::optional<std::string>(""));
  ASSERT_TRUE(SetEnvironmentVariableW(kWideName, L"api.reelpost.test"));
  EXPECT_EQ(EnvironmentVariable(kName), std::optional<std::string>("api.reelpost.test"));
}

TEST_F(EnvironmentWindowsTest, GivesUtf8OfValuesOfAnyLength) {
  ASSERT_TRUE(SetEnvironmentVariableW(kWideName, L"C:\\Zertifikate\\caf\u00E9 \U0001F3AC.pem"));
  EXPECT_EQ(EnvironmentVariable(kName), "C:\\Zertifikate\\caf\xC3\xA9 \xF0\x9F\x8E\xAC.pem");

  const std::wstring long_value(20'000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(kWideName, long_value.c_str()));
  EXPECT_EQ(EnvironmentVariable(kName), std::string(20'000, 'x'));
}

}  // namespace
}  // namespace reelpost::platform
