// The account entry points as a host reaches them: through the shared
// library and a slot table compiled on the host's side.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "reelpost/reelpost.h"
#include "support/host_text.h"

namespace host {

// A host's own copy of the account interface, declared as the header
// documents it: 15 slots in this order, no destructor slot, no data. Outside
// an anonymous namespace: there, the optimiser would know that no object of
// it can exist and drop the calls.
class HostAccountTable {
 public:
  virtual int32_t LoadCategoryLanguage(const ReelpostChar*) = 0;
  virtual int32_t SetSourceName(const char*) = 0;
  virtual int32_t SetClientId(const char*) = 0;
  virtual int32_t SetDeveloperKey(const char*) = 0;
  virtual int32_t Login(const ReelpostChar*, const ReelpostChar*) = 0;
  virtual int32_t GetAuthToken(ReelpostChar*) = 0;
  virtual int32_t GetUserName(ReelpostChar*) = 0;
  virtual int32_t FetchCategories() = 0;
  virtual int32_t SetVideoInfo(const ReelpostChar*, const ReelpostChar*, const ReelpostChar*,
                               const ReelpostChar*, const ReelpostChar*) = 0;
  virtual int32_t CheckConnection(const ReelpostChar*) = 0;
  virtual int32_t GetCategoryCount() = 0;
  virtual int32_t GetCategoryTerm(int32_t, ReelpostChar*) = 0;
  virtual int32_t GetCategoryLabel(int32_t, ReelpostChar*) = 0;
  virtual int32_t CreatePlaylist(const ReelpostChar*, const ReelpostChar*,
                                 const ReelpostChar**) = 0;
  virtual int32_t AddVideoToPlaylist(const ReelpostChar*, const ReelpostChar*) = 0;

 protected:
  ~HostAccountTable() = default;
};

}  // namespace host

namespace {

using host::HostAccountTable;
using reelpost::testing::HostText;

constexpr ReelpostChar kUntouched = '#';

static_assert(sizeof(IYouTubeInfo) == sizeof(void*), "the interface holds only its table");

TEST(AccountSurfaceTest, CreateAndReleaseThroughTheLibrary) {
  IYouTubeInfo* account = CreateYouTubeInfo();
  ASSERT_NE(account, nullptr);
  IYouTubeInfo* other = CreateYouTubeInfo();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(account, other);

  std::array<ReelpostChar, REELPOST_MAX_AUTH_TOKEN> token{kUntouched};
  EXPECT_EQ(account->GetAuthToken(token.data()), 0);
  EXPECT_EQ(token[0], kUntouched);
  EXPECT_EQ(account->GetCategoryCount(), 0);
  EXPECT_EQ(account->SetVideoInfo(nullptr, nullptr, nullptr, nullptr, nullptr), 1);

  ReleaseYouTubeInfo(other);
  ReleaseYouTubeInfo(account);
  ReleaseYouTubeInfo(nullptr);
}

// The table is the host's own declaration, not the library's class: the
// dynamic type check of the undefined-behaviour sanitizer cannot know that
// the two agree slot for slot, which is what this test proves.
__attribute__((no_sanitize("vptr"))) void CallThroughHostTable(HostAccountTable& table) {
  const std::string longest(REELPOST_MAX_SOURCE_NAME, 'n');
  const std::string too_long(REELPOST_MAX_SOURCE_NAME + 1, 'n');
  EXPECT_EQ(table.SetSourceName(longest.c_str()), 1);
  EXPECT_EQ(table.SetSourceName(too_long.c_str()), 0);
  EXPECT_EQ(table.SetClientId(nullptr), 0);
  EXPECT_EQ(table.SetDeveloperKey("key"), 1);

  std::array<ReelpostChar, REELPOST_MAX_USER_NAME> user{kUntouched};
  EXPECT_EQ(table.GetAuthToken(user.data()), 0);
  EXPECT_EQ(table.GetUserName(user.data()), 0);
  EXPECT_EQ(user[0], kUntouched);
  EXPECT_EQ(table.SetVideoInfo(HostText(u"t"), HostText(u"d"), HostText(u"k"), HostText(u"c"),
                               HostText(u"private")),
            1);
  EXPECT_EQ(table.CheckConnection(HostText(u"")), 0);
  EXPECT_EQ(table.GetCategoryCount(), 0);
  EXPECT_EQ(table.GetCategoryTerm(0, user.data()), 0);
  EXPECT_EQ(table.GetCategoryLabel(0, user.data()), 0);
  EXPECT_EQ(table.LoadCategoryLanguage(HostText(u"/nonexistent/reelpost/language.xml")), 0);
}

TEST(AccountSurfaceTest, HostSlotTableReachesTheOperations) {
  IYouTubeInfo* account = CreateYouTubeInfo();
  ASSERT_NE(account, nullptr);
  CallThroughHostTable(*reinterpret_cast<HostAccountTable*>(account));
  ReleaseYouTubeInfo(account);
}

}  // namespace
