#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_defaults.h"

namespace reelpost::platform {
namespace {

// Sets (or unsets) one variable for the scope of a test and puts the old
// value back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

  void Set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct HostSetting {
  const char* variable;
  std::function<std::string()> read;
  const char* fallback;
  Setting setting;
};

const std::vector<HostSetting>& HostSettings() {
  static const std::vector<HostSetting> settings = {
      {"REELPOST_LOGIN_HOST", LoginHost, defaults::kLoginHost, Setting::kLoginHost},
      {"REELPOST_API_HOST", ApiHost, defaults::kApiHost, Setting::kApiHost},
      {"REELPOST_UPLOAD_HOST", UploadHost, defaults::kUploadHost, Setting::kUploadHost},
      {"REELPOST_WATCH_HOST", WatchHost, defaults::kWatchHost, Setting::kWatchHost},
  };
  return settings;
}

TEST(HostSettings, UseAValidValueAndReadItEachTime) {
  for (const HostSetting& setting : HostSettings()) {
    ScopedVariable variable(setting.variable, std::nullopt);
    EXPECT_EQ(setting.read(), setting.fallback) << setting.variable;
    for (const char* value : {"127.0.0.1", "localhost", "api.example.test", "A-1.b2.TEST"}) {
      variable.Set(value);
      EXPECT_EQ(setting.read(), value) << setting.variable;
      EXPECT_EQ(FirstInvalidSetting({setting.setting}), std::nullopt) << setting.variable;
    }
  }
}

// A typo must not send the sign-in to the default host: the value is kept
// as set, and operations find it before they send anything.
TEST(HostSettings, AnInvalidValueIsReportedNeverReplacedByTheDefault) {
  const std::string long_label(64, 'a');
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(62, 'd');  // 254
  for (const HostSetting& setting : HostSettings()) {
    ScopedVariable variable(setting.variable, std::nullopt);
    for (const std::string& value :
         {std::string("host.test:8080"), std::string("http://host.test"),
          std::string("host.test/path"), std::string("a b"), std::string("host.test\r\nX: y"),
          std::string("-bad.test"), std::string("bad-.test"), std::string("a..b"),
          std::string(".lead"), std::string("trail."), std::string("under_score.test"),
          std::string("h\xC3\xA9.test"), std::string("[::1]"), long_label, long_name}) {
      variable.Set(value);
      EXPECT_EQ(setting.read(), value) << setting.variable << "=" << value;
      EXPECT_EQ(FirstInvalidSetting({Setting::kDeveloperKey, setting.setting}), setting.setting)
          << setting.variable << "=" << value;
      EXPECT_STREQ(VariableName(setting.setting), setting.variable);
    }
  }
}

TEST(DeveloperKey, AcceptsOnlyNinetyEightKeyCharacters) {
  ScopedVariable variable("REELPOST_DEVELOPER_KEY", std::nullopt);
  EXPECT_EQ(DeveloperKey(), defaults::kDeveloperKey);
  EXPECT_TRUE(IsValidDeveloperKey(defaults::kDeveloperKey));

  const std::string valid = std::string(48, 'A') + "-_" + std::string(40, 'z') + "01234567";
  ASSERT_EQ(valid.size(), 98u);
  variable.Set(valid);
  EXPECT_EQ(DeveloperKey(), valid);

  for (const std::string& invalid : {valid.substr(1), valid + "x", valid.substr(1) + "+",
                                     valid.substr(1) + " ", valid.substr(1) + "\n"}) {
    variable.Set(invalid);
    EXPECT_EQ(FirstInvalidSetting({Setting::kDeveloperKey}), Setting::kDeveloperKey) << invalid;
  }
}

TEST(ConnectTo, ParsesCommaSeparatedEntries) {
  ScopedVariable variable("REELPOST_CONNECT_TO", std::nullopt);
  EXPECT_EQ(ConnectTo(), std::vector<std::string>());

  variable.Set("api.reelpost.test:80:127.0.0.1:54321");
  EXPECT_EQ(ConnectTo(), std::vector<std::string>{"api.reelpost.test:80:127.0.0.1:54321"});

  variable.Set(" accounts.reelpost.test:443:127.0.0.1:1 ,uploads.reelpost.test:80:localhost:65535");
  EXPECT_EQ(ConnectTo(), (std::vector<std::string>{"accounts.reelpost.test:443:127.0.0.1:1",
                                                   "uploads.reelpost.test:80:localhost:65535"}));
}

TEST(ConnectTo, RefusesTheWholeValueWhenAnyEntryIsInvalid) {
  ScopedVariable variable("REELPOST_CONNECT_TO", std::nullopt);
  const std::string good = "api.reelpost.test:80:127.0.0.1:8080";
  for (const std::string& value :
       {std::string("api.reelpost.test:80:127.0.0.1"),
        std::string("api.reelpost.test:80:127.0.0.1:8080:9"), std::string("::127.0.0.1:8080"),
        std::string("api.reelpost.test:0:127.0.0.1:8080"),
        std::string("api.reelpost.test:80:127.0.0.1:65536"),
        std::string("api.reelpost.test:http:127.0.0.1:8080"),
        std::string("api.reelpost.test:80:[::1]:8080"), std::string("bad_host:80:127.0.0.1:8080"),
        good + ",", "," + good, good + ",,", good + ",api.reelpost.test:80:127.0.0.1:x"}) {
    variable.Set(value);
    EXPECT_EQ(ConnectTo(), std::nullopt) << value;
    EXPECT_EQ(FirstInvalidSetting({Setting::kConnectTo}), Setting::kConnectTo) << value;
  }
}

TEST(UseHttps, IsTheBuildDefaultUnlessSetToZeroOrOne) {
  ScopedVariable variable("REELPOST_USE_HTTPS", std::nullopt);
  EXPECT_EQ(UseHttps(), std::string(defaults::kUseHttps) == "1");
  variable.Set("");  // empty counts as unset
  EXPECT_EQ(UseHttps(), std::string(defaults::kUseHttps) == "1");
  EXPECT_EQ(FirstInvalidSetting({Setting::kUseHttps}), std::nullopt);
  variable.Set("0");
  EXPECT_FALSE(UseHttps());
  EXPECT_EQ(FirstInvalidSetting({Setting::kUseHttps}), std::nullopt);
  variable.Set("1");
  EXPECT_TRUE(UseHttps());
  EXPECT_EQ(FirstInvalidSetting({Setting::kUseHttps}), std::nullopt);
  EXPECT_STREQ(VariableName(Setting::kUseHttps), "REELPOST_USE_HTTPS");
}

// Refused before anything is sent; a getter reached anyway never reads
// the value as plain HTTP.
TEST(UseHttps, AnyOtherValueIsReportedAndNeverMeansPlainHttp) {
  ScopedVariable variable("REELPOST_USE_HTTPS", std::nullopt);
  for (const char* value :
       {"yes", "no", "true", "false", "on", "off", "2", "00", "01", "-1", " 1", "1 ", "0\n", "O"}) {
    variable.Set(value);
    EXPECT_EQ(FirstInvalidSetting({Setting::kConnectTo, Setting::kUseHttps}), Setting::kUseHttps)
        << value;
    EXPECT_TRUE(UseHttps()) << value;
  }
}

TEST(CaFile, IsThePathWhenSet) {
  ScopedVariable variable("REELPOST_CA_FILE", std::nullopt);
  EXPECT_EQ(CaFile(), "");
  variable.Set("");
  EXPECT_EQ(CaFile(), "");
  variable.Set("/tmp/test ca.pem");
  EXPECT_EQ(CaFile(), "/tmp/test ca.pem");
}

}  // namespace
}  // namespace reelpost::platform
