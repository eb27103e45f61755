/*
 * Holds a usage of COM's multithreaded apartment and checks what the holding thread is in, and
 * that releasing leaves it as before. An empty MtaUsageCalls forces the fallback, which joins the
 * apartment on the acquiring thread unless a host already gave it one. Each scenario runs on new
 * threads, which start in no apartment, and CurrentApartment must probe from inside them.
 */
#include "platform/windows/mta_usage.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>

namespace reelpost::platform::windows {
namespace {

enum class Apartment { kNone, kMulti, kSingle };

// What the calling thread is in, found by trying to join the multithreaded
// apartment and undoing it.
Apartment CurrentApartment() {
  // S_OK means the thread was in nothing until this call, and S_FALSE that it had already joined.
  // Only a successful call is undone, since CoUninitialize after RPC_E_CHANGED_MODE would take
  // away the host's own count.
  const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (result == RPC_E_CHANGED_MODE) return Apartment::kSingle;
  if (SUCCEEDED(result)) CoUninitialize();
  return result == S_OK ? Apartment::kNone : Apartment::kMulti;
}

TEST(MtaUsage, ThisSystemHasTheThreadFreeCalls) { EXPECT_TRUE(MtaUsageCalls::System().present()); }

TEST(MtaUsage, HoldsTheApartmentWithOrWithoutTheSystemCalls) {
  struct Case {
    const char* name;
    bool system_calls;
    bool host_single_threaded;
    Apartment while_held;
  };
  const Case cases[] = {
      {"system calls: the thread joins nothing", true, false, Apartment::kNone},
      {"fallback: the thread joins the apartment", false, false, Apartment::kMulti},
      {"fallback: a host's own apartment serves", false, true, Apartment::kSingle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Apartment before = c.host_single_threaded ? Apartment::kSingle : Apartment::kNone;
    bool held = false;
    Apartment while_held = Apartment::kNone;
    Apartment after = Apartment::kNone;
    std::thread worker([&] {
      if (c.host_single_threaded)
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
      {
        // Scoped so that the release comes before the second probe and before the host's
        // CoUninitialize.
        const MtaUsage usage =
            MtaUsage::Acquire(c.system_calls ? MtaUsageCalls::System() : MtaUsageCalls{});
        held = static_cast<bool>(usage);
        while_held = CurrentApartment();
      }
      after = CurrentApartment();
      if (c.host_single_threaded) CoUninitialize();
    });
    worker.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(while_held, c.while_held);
    EXPECT_EQ(after, before);
  }
}

// The joining thread cannot be made to leave from elsewhere; the releasing
// thread must not leave an apartment it never joined.
TEST(MtaUsage, FallbackReleasedOnAnotherThreadLeavesThatThreadAlone) {
  std::optional<MtaUsage> usage;
  std::thread loader([&] { usage.emplace(MtaUsage::Acquire(MtaUsageCalls{})); });
  loader.join();
  ASSERT_TRUE(usage && *usage);
  std::thread releaser([&] {
    // The releaser joins once itself: a stray CoUninitialize in reset() would drop that count to
    // zero, and the probe would answer kNone.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    usage.reset();
    EXPECT_EQ(CurrentApartment(), Apartment::kMulti);
    CoUninitialize();
    EXPECT_EQ(CurrentApartment(), Apartment::kNone);
  });
  releaser.join();
}

}  // namespace
}  // namespace reelpost::platform::windows
