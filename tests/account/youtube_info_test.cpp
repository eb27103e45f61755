#include "account/youtube_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "support/host_text.h"
#include "support/loopback_server.h"

namespace reelpost::account {
namespace {

using ::testing::ElementsAre;
using ::testing::Key;
using ::testing::Pair;

// An object from CreateYouTubeInfo has to go back through ReleaseYouTubeInfo, not through delete.
// unique_ptr does not call this for a null pointer.
struct AccountDeleter {
  void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
};
using AccountPtr = std::unique_ptr<IYouTubeInfo, AccountDeleter>;

AccountPtr MakeAccount() { return AccountPtr(CreateYouTubeInfo()); }

// A caller buffer that shows whether anything was written into it.
template <std::size_t N>
struct Sentinel {
  // Every unit is marked, so a single terminator written at the front is enough to make
  // untouched() false.
  Sentinel() { units.fill(ReelpostChar{'#'}); }
  bool untouched() const {
    for (ReelpostChar unit : units) {
      if (unit != ReelpostChar{'#'}) return false;
    }
    return true;
  }
  std::array<ReelpostChar, N> units;
};

TEST(YouTubeInfoTest, FreshObjectIsSignedOutWithDefaultIdentity) {
  const std::string key(98, 'k');
  // Has to be in place before the account is made, because the new object takes its developer key
  // from this setting.
  testing::ScopedEnv developer_key("REELPOST_DEVELOPER_KEY", key);
  AccountPtr account = MakeAccount();
  ASSERT_NE(account, nullptr);
  const YouTubeInfo& info = *YouTubeInfo::FromInterface(account.get());

  Sentinel<REELPOST_MAX_AUTH_TOKEN> token;
  Sentinel<REELPOST_MAX_USER_NAME> user;
  // The buffers are checked as well as the results: a refused getter must not even write an empty
  // string, so a host's earlier contents survive.
  EXPECT_EQ(account->GetAuthToken(token.units.data()), 0);
  EXPECT_TRUE(token.untouched());
  EXPECT_EQ(account->GetUserName(user.units.data()), 0);
  EXPECT_TRUE(user.untouched());
  EXPECT_FALSE(info.signed_in());

  EXPECT_EQ(info.source_name(), "Clipwright");
  EXPECT_EQ(info.client_id(), "defae-xdxpwnelav-pncxjpuhkf");
  EXPECT_EQ(info.developer_key(), key);
  EXPECT_EQ(info.upload_url(), "");
  EXPECT_TRUE(info.upload_parameters().empty());
  EXPECT_TRUE(info.connectivity_check().handles_empty());
}

TEST(YouTubeInfoTest, FreshObjectHasNoCategories) {
  AccountPtr account = MakeAccount();
  EXPECT_EQ(account->GetCategoryCount(), 0);
  // With no categories, index 0 is already past the end; -1 and 1 cover the two sides of it.
  for (int32_t index : {-1, 0, 1}) {
    Sentinel<REELPOST_MAX_CATEGORY_TERM> term;
    Sentinel<REELPOST_MAX_CATEGORY_LABEL> label;
    EXPECT_EQ(account->GetCategoryTerm(index, term.units.data()), 0) << index;
    EXPECT_EQ(account->GetCategoryLabel(index, label.units.data()), 0) << index;
    EXPECT_TRUE(term.untouched());
    EXPECT_TRUE(label.untouched());
  }
}

TEST(YouTubeInfoTest, ObjectsAreIndependent) {
  AccountPtr first = MakeAccount();
  AccountPtr second = MakeAccount();
  ASSERT_NE(first.get(), second.get());
  // Changing one object must leave the other at its default, which would fail if the identity were
  // held in shared state.
  ASSERT_EQ(first->SetClientId("changed"), 1);
  EXPECT_EQ(YouTubeInfo::FromInterface(second.get())->client_id(), "defae-xdxpwnelav-pncxjpuhkf");
}

// Called directly because AccountPtr would skip its deleter for null and never reach this case.
TEST(YouTubeInfoTest, ReleaseIgnoresNull) { ReleaseYouTubeInfo(nullptr); }

// Each identity setter: null refuses and keeps the value, empty is accepted.
TEST(YouTubeInfoTest, IdentitySetters) {
  using Setter = int32_t (IYouTubeInfo::*)(const char*);
  using Getter = const std::string& (YouTubeInfo::*)() const;
  // Pairs each interface setter with the getter on the concrete class, so one loop puts all three
  // through the same steps.
  const std::vector<std::pair<Setter, Getter>> setters = {
      {&IYouTubeInfo::SetSourceName, &YouTubeInfo::source_name},
      {&IYouTubeInfo::SetClientId, &YouTubeInfo::client_id},
      {&IYouTubeInfo::SetDeveloperKey, &YouTubeInfo::developer_key},
  };
  for (std::size_t i = 0; i < setters.size(); ++i) {
    SCOPED_TRACE(i);
    // A new account for each setter, so no value carries over from the turn before.
    AccountPtr account = MakeAccount();
    const YouTubeInfo& info = *YouTubeInfo::FromInterface(account.get());
    const auto [set, get] = setters[i];
    // unique_ptr has no ->* operator, so the object is dereferenced first and the member pointer
    // applied to it.
    EXPECT_EQ(((*account).*set)("value one"), 1);
    EXPECT_EQ((info.*get)(), "value one");
    EXPECT_EQ(((*account).*set)(nullptr), 0);
    EXPECT_EQ((info.*get)(), "value one");
    EXPECT_EQ(((*account).*set)(""), 1);
    EXPECT_EQ((info.*get)(), "");
  }
}

TEST(YouTubeInfoTest, SourceNameTakesAtMost779Bytes) {
  AccountPtr account = MakeAccount();
  const YouTubeInfo& info = *YouTubeInfo::FromInterface(account.get());
  const std::string longest(REELPOST_MAX_SOURCE_NAME, 'n');
  EXPECT_EQ(account->SetSourceName(longest.c_str()), 1);
  EXPECT_EQ(info.source_name(), longest);

  ASSERT_EQ(account->SetSourceName("Editor"), 1);
  // The limit itself is accepted and one byte more is refused. The long name is not cut to fit,
  // and the name set before stays.
  const std::string too_long(REELPOST_MAX_SOURCE_NAME + 1, 'n');
  EXPECT_EQ(account->SetSourceName(too_long.c_str()), 0);
  EXPECT_EQ(info.source_name(), "Editor");
}

class SetVideoInfoTest : public ::testing::Test {
 protected:
  // The parameters are in a different order from SetVideoInfo, with those the tests vary most at
  // the front and defaults for the others. The result refers to the account's own set, so a later
  // call changes what an earlier reference shows.
  const UploadParameters& Describe(const char16_t* title, const char16_t* privacy = u"public",
                                   const char16_t* category = u"Film",
                                   const char16_t* description = u"d",
                                   const char16_t* keywords = u"k") {
    EXPECT_EQ(account_->SetVideoInfo(testing::HostText(title), testing::HostText(description),
                                     testing::HostText(keywords), testing::HostText(category),
                                     testing::HostText(privacy)),
              1);
    return info().upload_parameters();
  }
  const YouTubeInfo& info() const { return *YouTubeInfo::FromInterface(account_.get()); }

  AccountPtr account_ = MakeAccount();
};

TEST_F(SetVideoInfoTest, FreshObjectGivesDefaultsInKeyOrder) {
  const UploadParameters& set = Describe(u"Title", u"private", u"Music", u"About", u"a, b");
  // ElementsAre demands exactly these nine entries in this order, so an extra key fails the test
  // as surely as a missing one. The privacy value is a flag: "private" is stored as "true".
  EXPECT_THAT(set,
              ElementsAre(Pair("auth_token", ""),
                          Pair("category_scheme", info().category_catalog().scheme()),
                          Pair("client_id", "defae-xdxpwnelav-pncxjpuhkf"),
                          Pair("developer_key", platform::DeveloperKey()), Pair("privacy", "true"),
                          Pair("video_category", "Music"), Pair("video_description", "About"),
                          Pair("video_tags", "a, b"), Pair("video_title", "Title")));
  EXPECT_EQ(info().category_catalog().scheme(),
            "http://" + platform::ApiHost() + "/schemas/2007/categories.cat");
}

TEST_F(SetVideoInfoTest, EscapesTitleDescriptionAndKeywordsButNotTheCategory) {
  struct Case {
    const char16_t* text;
    std::string stored;
  };
  // Only the ampersand and the angle brackets are escaped; quotes stay. Text that already looks
  // escaped is escaped again, so "&amp;" becomes "&amp;amp;" and the viewer sees what the user
  // typed. The film symbol is two UTF-16 units and must come out as one four-byte UTF-8 sequence.
  // Null counts as empty text.
  const Case cases[] = {
      {u"Cats & Dogs", "Cats &amp; Dogs"},
      {u"Tom &amp; Jerry", "Tom &amp;amp; Jerry"},
      {u"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {u"\"quotes\" and 'apostrophes'", "\"quotes\" and 'apostrophes'"},
      {u"caf\u00e9", "caf\xC3\xA9"},
      {u"\U0001F3AC", "\xF0\x9F\x8E\xAC"},
      {u"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const UploadParameters& set = Describe(c.text, u"public", c.text, c.text, c.text);
    EXPECT_EQ(set.at("video_title"), c.stored);
    EXPECT_EQ(set.at("video_description"), c.stored);
    EXPECT_EQ(set.at("video_tags"), c.stored);
  }
  // The category is converted to UTF-8 but otherwise stored as given.
  EXPECT_EQ(Describe(u"t", u"public", u"Cars & Bikes <2>").at("video_category"),
            "Cars & Bikes <2>");
  EXPECT_EQ(Describe(u"t", u"public", u"Caf\u00e9").at("video_category"), "Caf\xC3\xA9");
}

TEST_F(SetVideoInfoTest, PrivacyIsPrivateInAnyCase) {
  // The whole word has to match, ignoring case. Blanks are not trimmed, and a shorter or longer
  // word is not accepted. Whatever does not match, null included, is stored as "false", which
  // means public.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"private", "true"},   {u"PRIVATE", "true"},   {u"PriVaTe", "true"}, {u"public", "false"},
      {u"", "false"},         {nullptr, "false"},     {u"privat", "false"}, {u"private ", "false"},
      {u" private", "false"}, {u"privatee", "false"},
  };
  for (const auto& [privacy, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(Describe(u"t", privacy).at("privacy"), expected);
  }
}

// The title, description, keywords and category go into the upload's XML
// entry, which such a character would make unreadable; the privacy is
// only compared.
TEST_F(SetVideoInfoTest, RefusesTextsHoldingAControlCharacterXmlForbids) {
  const auto failure_kind = [this] {
    ReelpostFailure failure{};
    failure.size = sizeof failure;
    return ReelpostGetLastFailure(account_.get(), &failure) == 1 ? failure.kind : -1;
  };
  const auto set = [this](std::array<const char16_t*, 5> texts) {
    return account_->SetVideoInfo(testing::HostText(texts[0]), testing::HostText(texts[1]),
                                  testing::HostText(texts[2]), testing::HostText(texts[3]),
                                  testing::HostText(texts[4]));
  };
  for (const char16_t* bad :
       {u"a\u0001", u"\u0008", u"\u000B", u"b\u000Cc", u"\u000E", u"x\u001F"}) {
    for (std::size_t field = 0; field < 4; ++field) {
      SCOPED_TRACE(field);
      std::array<const char16_t*, 5> texts = {u"t", u"d", u"k", u"Film", u"public"};
      texts[field] = bad;
      EXPECT_EQ(set(texts), 0);
      EXPECT_EQ(failure_kind(), REELPOST_FAILURE_BAD_ARGUMENT);
    }
  }
  // An accepted call leaves the last failure as every earlier release did.
  EXPECT_EQ(set({u"tab\there", u"line\r\nnext\n", u"k", u"Film", u"pub\u0001lic"}), 1);
  EXPECT_EQ(failure_kind(), REELPOST_FAILURE_BAD_ARGUMENT);
  EXPECT_EQ(info().upload_parameters().at("video_title"), "tab\there");
  EXPECT_EQ(info().upload_parameters().at("video_description"), "line\r\nnext\n");
  EXPECT_EQ(info().upload_parameters().at("privacy"), "false");
}

TEST_F(SetVideoInfoTest, SecondCallReplacesEveryValue) {
  Describe(u"first", u"private", u"Film", u"first text", u"one");
  ASSERT_EQ(account_->SetClientId("client-2"), 1);
  ASSERT_EQ(account_->SetDeveloperKey("key-2"), 1);
  // Identity changes reach only a set built afterwards.
  EXPECT_EQ(info().upload_parameters().at("client_id"), "defae-xdxpwnelav-pncxjpuhkf");

  // Null for the description and keywords has to overwrite the first call's text with empty
  // values, not leave it standing.
  const UploadParameters& set = Describe(u"second", u"public", u"Music", nullptr, nullptr);
  EXPECT_THAT(set, ElementsAre(Pair("auth_token", ""), Key("category_scheme"),
                               Pair("client_id", "client-2"), Pair("developer_key", "key-2"),
                               Pair("privacy", "false"), Pair("video_category", "Music"),
                               Pair("video_description", ""), Pair("video_tags", ""),
                               Pair("video_title", "second")));
}

}  // namespace
}  // namespace reelpost::account
