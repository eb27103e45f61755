// A piece of a test run in a new copy of the test program, for what a
// process does on its own from its start (its first random draw, say),
// which a second call in the same process cannot show. It uses GoogleTest's
// re-executing death-test style, which both Linux and Windows have.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace reelpost::testing {

inline constexpr std::string_view kFreshProcessMarker = "fresh process says: ";

// Runs `say` in a fresh process and returns the text it returned there; an
// empty text (and a failed expectation) when the process did not end well.
template <typename Say>
std::string TextOfFreshProcess(Say&& say) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string text;
  const auto take = [&text](const std::string& output) {
    const auto at = output.rfind(kFreshProcessMarker);
    if (at == std::string::npos) return false;
    const auto start = at + kFreshProcessMarker.size();
    text = output.substr(start, output.find('\n', start) - start);
    return true;
  };
  EXPECT_EXIT(
      {
        const std::string said = say();
        std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kFreshProcessMarker.size()),
                     kFreshProcessMarker.data(), said.c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Truly(take));
  return text;
}

}  // namespace reelpost::testing
