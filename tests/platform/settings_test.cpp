#include "platform/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_defaults.h"
#include "support/loopback_server.h"

namespace reelpost::platform {
namespace {

using reelpost::testing::ScopedEnv;

// Ties a variable to its getter, its built-in default and its enum value, so that both host tests
// run the same checks over every row.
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
    // Clears a value inherited from the shell that runs the tests, which would otherwise hide the
    // default.
    ScopedEnv unset(setting.variable, std::nullopt);
    EXPECT_EQ(setting.read(), setting.fallback) << setting.variable;
    // Letter case has to survive: "A-1.b2.TEST" is compared exactly, so a getter that lowercased
    // it would fail.
    for (const char* value : {"127.0.0.1", "localhost", "api.example.test", "A-1.b2.TEST"}) {
      ScopedEnv variable(setting.variable, value);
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
    const bool watch = setting.setting == Setting::kWatchHost;
    for (const std::string& value :
         {std::string(watch ? "host.test:0" : "host.test:8080"), std::string("http://host.test"),
          std::string("host.test/path"), std::string("a b"), std::string("host.test\r\nX: y"),
          std::string("-bad.test"), std::string("bad-.test"), std::string("a..b"),
          std::string(".lead"), std::string("trail."), std::string("under_score.test"),
          std::string("h\xC3\xA9.test"), std::string("[::1]"), long_label, long_name}) {
      ScopedEnv variable(setting.variable, value);
      EXPECT_EQ(setting.read(), value) << setting.variable << "=" << value;
      EXPECT_EQ(FirstInvalidSetting({Setting::kDeveloperKey, setting.setting}), setting.setting)
          << setting.variable << "=" << value;
      EXPECT_STREQ(VariableName(setting.setting), setting.variable);
    }
  }
}

// Only text of the watch-page address, so a port is fine there.
TEST(HostSettings, TheWatchHostMayNameAPort) {
  for (const char* value : {"127.0.0.1:8080", "watch.example.test:1", "localhost:65535"}) {
    ScopedEnv variable("REELPOST_WATCH_HOST", value);
    EXPECT_EQ(WatchHost(), value);
    EXPECT_EQ(FirstInvalidSetting({Setting::kWatchHost}), std::nullopt) << value;
  }
  for (const char* value : {"host.test:", "host.test:65536", ":8080", "host.test:80:81",
                            "host.test:8o", "[::1]:80"}) {
    ScopedEnv variable("REELPOST_WATCH_HOST", value);
    EXPECT_EQ(FirstInvalidSetting({Setting::kWatchHost}), Setting::kWatchHost) << value;
  }
}

TEST(DeveloperKey, AcceptsOnlyNinetyEightKeyCharacters) {
  ScopedEnv unset("REELPOST_DEVELOPER_KEY", std::nullopt);
  EXPECT_EQ(DeveloperKey(), defaults::kDeveloperKey);
  EXPECT_TRUE(IsValidDeveloperKey(defaults::kDeveloperKey));

  // 48 + 2 + 40 + 8 = 98 characters, with '-' and '_' accepted beside letters and digits.
  const std::string valid = std::string(48, 'A') + "-_" + std::string(40, 'z') + "01234567";
  ASSERT_EQ(valid.size(), 98u);
  {
    ScopedEnv variable("REELPOST_DEVELOPER_KEY", valid);
    EXPECT_EQ(DeveloperKey(), valid);
  }

  // The first two are 97 and 99 characters long. The others drop one character and add a bad one,
  // so the length stays 98 and only the character can cause the refusal.
  for (const std::string& invalid : {valid.substr(1), valid + "x", valid.substr(1) + "+",
                                     valid.substr(1) + " ", valid.substr(1) + "\n"}) {
    ScopedEnv variable("REELPOST_DEVELOPER_KEY", invalid);
    EXPECT_EQ(FirstInvalidSetting({Setting::kDeveloperKey}), Setting::kDeveloperKey) << invalid;
  }
}

TEST(ConnectTo, ParsesCommaSeparatedEntries) {
  {
    ScopedEnv unset("REELPOST_CONNECT_TO", std::nullopt);
    // Unset gives an empty list, which differs from the nullopt that marks an invalid value.
    EXPECT_EQ(ConnectTo(), std::vector<std::string>());
  }
  {
    ScopedEnv variable("REELPOST_CONNECT_TO", "api.reelpost.test:80:127.0.0.1:54321");
    EXPECT_EQ(ConnectTo(), std::vector<std::string>{"api.reelpost.test:80:127.0.0.1:54321"});
  }
  // Spaces around an entry are trimmed, and ports 1 and 65535 are the two ends of the accepted
  // range.
  ScopedEnv variable(
      "REELPOST_CONNECT_TO",
      " accounts.reelpost.test:443:127.0.0.1:1 ,uploads.reelpost.test:80:localhost:65535");
  EXPECT_EQ(ConnectTo(), (std::vector<std::string>{"accounts.reelpost.test:443:127.0.0.1:1",
                                                   "uploads.reelpost.test:80:localhost:65535"}));
}

TEST(ConnectTo, RefusesTheWholeValueWhenAnyEntryIsInvalid) {
  const std::string good = "api.reelpost.test:80:127.0.0.1:8080";
  // Covers too few and too many fields, empty or malformed hosts, and ports that are 0, 65536 or
  // not numeric. A stray comma makes an empty entry, which is refused rather than skipped, and a
  // good entry does not save the value.
  for (const std::string& value :
       {std::string("api.reelpost.test:80:127.0.0.1"),
        std::string("api.reelpost.test:80:127.0.0.1:8080:9"), std::string("::127.0.0.1:8080"),
        std::string("api.reelpost.test:0:127.0.0.1:8080"),
        std::string("api.reelpost.test:80:127.0.0.1:65536"),
        std::string("api.reelpost.test:http:127.0.0.1:8080"),
        std::string("api.reelpost.test:80:[::1]:8080"), std::string("bad_host:80:127.0.0.1:8080"),
        good + ",", "," + good, good + ",,", good + ",api.reelpost.test:80:127.0.0.1:x"}) {
    ScopedEnv variable("REELPOST_CONNECT_TO", value);
    EXPECT_EQ(ConnectTo(), std::nullopt) << value;
    EXPECT_EQ(FirstInvalidSetting({Setting::kConnectTo}), Setting::kConnectTo) << value;
  }
}

TEST(UseHttps, IsTheBuildDefaultUnlessSetToZeroOrOne) {
  {
    ScopedEnv unset("REELPOST_USE_HTTPS", std::nullopt);
    // Compared with the build's own default, so the test holds whichever way that is set.
    EXPECT_EQ(UseHttps(), std::string(defaults::kUseHttps) == "1");
  }
  {
    ScopedEnv empty("REELPOST_USE_HTTPS", "");  // empty counts as unset
    EXPECT_EQ(UseHttps(), std::string(defaults::kUseHttps) == "1");
    EXPECT_EQ(FirstInvalidSetting({Setting::kUseHttps}), std::nullopt);
  }
  {
    ScopedEnv zero("REELPOST_USE_HTTPS", "0");
    EXPECT_FALSE(UseHttps());
    EXPECT_EQ(FirstInvalidSetting({Setting::kUseHttps}), std::nullopt);
  }
  ScopedEnv one("REELPOST_USE_HTTPS", "1");
  EXPECT_TRUE(UseHttps());
  EXPECT_EQ(FirstInvalidSetting({Setting::kUseHttps}), std::nullopt);
  EXPECT_STREQ(VariableName(Setting::kUseHttps), "REELPOST_USE_HTTPS");
}

// Refused before anything is sent; a getter reached anyway never reads
// the value as plain HTTP.
TEST(UseHttps, AnyOtherValueIsReportedAndNeverMeansPlainHttp) {
  // "00" and "01" would pass a numeric parse, and " 1" would pass if spaces were trimmed as in the
  // connect-to list; the match is on the exact text. The last value is the letter O.
  for (const char* value :
       {"yes", "no", "true", "false", "on", "off", "2", "00", "01", "-1", " 1", "1 ", "0\n", "O"}) {
    ScopedEnv variable("REELPOST_USE_HTTPS", value);
    EXPECT_EQ(FirstInvalidSetting({Setting::kConnectTo, Setting::kUseHttps}), Setting::kUseHttps)
        << value;
    EXPECT_TRUE(UseHttps()) << value;
  }
}

TEST(CaFile, IsThePathWhenSet) {
  // Unset and empty are not told apart: both yield an empty path.
  for (const std::optional<std::string>& unset_or_empty :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv variable("REELPOST_CA_FILE", unset_or_empty);
    EXPECT_EQ(CaFile(), "");
  }
  // The space inside the path must be kept. The test creates no such file, so it checks only the
  // text returned.
  ScopedEnv variable("REELPOST_CA_FILE", "/tmp/test ca.pem");
  EXPECT_EQ(CaFile(), "/tmp/test ca.pem");
}

}  // namespace
}  // namespace reelpost::platform

namespace reelpost::platform {
namespace {

// The one rule that refuses a value also says why, and what it takes
// instead; a secret is named by its length only.
TEST(SettingFaults, SayWhichValueIsWrongWhyAndWhatIsAccepted) {
  const std::string key_with_space = std::string(60, 'k') + " " + std::string(37, 'k');
  struct Case {
    const char* variable;
    std::string value;
    Setting setting;
    std::vector<std::string> reason_holds;
  };
  const Case cases[] = {
      {"REELPOST_LOGIN_HOST", "accounts reelpost.test", Setting::kLoginHost,
       {"'accounts reelpost.test' holds a space; give a host name, and use REELPOST_CONNECT_TO "
        "for a port"}},
      {"REELPOST_API_HOST", "api.test:8080", Setting::kApiHost,
       {"'api.test:8080' holds ':'", "REELPOST_CONNECT_TO"}},
      {"REELPOST_UPLOAD_HOST", "a..b", Setting::kUploadHost, {"'a..b' has an empty label"}},
      {"REELPOST_UPLOAD_HOST", "bad-.test", Setting::kUploadHost, {"ending in '-'"}},
      {"REELPOST_LOGIN_HOST", "h\x1b[2J.test", Setting::kLoginHost,
       {"'h?[2J.test' holds a control character"}},
      {"REELPOST_WATCH_HOST", "watch.test:99999", Setting::kWatchHost,
       {"port '99999', not 1 to 65535", "with :PORT"}},
      {"REELPOST_CONNECT_TO", "api.test:80:127.0.0.1", Setting::kConnectTo,
       {"entry 'api.test:80:127.0.0.1' has 3 of 4 parts",
        "HOST:PORT:CONNECT_HOST:CONNECT_PORT"}},
      {"REELPOST_CONNECT_TO", "a.test:80:127.0.0.1:1, b.test:http:127.0.0.1:2", Setting::kConnectTo,
       {"entry 'b.test:http:127.0.0.1:2' has port 'http', not 1 to 65535"}},
      {"REELPOST_USE_HTTPS", "yes", Setting::kUseHttps, {"'yes' is neither 0 nor 1"}},
      {"REELPOST_UPLOAD_MODE", "chunked", Setting::kUploadMode,
       {"'chunked' is neither single nor resumable"}},
      {"REELPOST_DEVELOPER_KEY", "secret-key", Setting::kDeveloperKey,
       {"the key is 10 characters long", "98-character"}},
      {"REELPOST_DEVELOPER_KEY", key_with_space, Setting::kDeveloperKey,
       {"the key of 98 characters holds a space"}},
      {"REELPOST_LOGIN_HOST", std::string(300, 'x'), Setting::kLoginHost,
       {"...' is 300 characters long, more than 253"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    ScopedEnv variable(c.variable, c.value);
    const auto fault = FirstSettingFault({c.setting});
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->setting, c.setting);
    for (const std::string& part : c.reason_holds) {
      EXPECT_NE(fault->reason.find(part), std::string::npos) << fault->reason;
    }
    EXPECT_LT(fault->reason.size(), 256u) << fault->reason;
    if (c.setting == Setting::kDeveloperKey) {
      EXPECT_EQ(fault->reason.find("secret"), std::string::npos) << fault->reason;
      EXPECT_EQ(fault->reason.find("kkkk"), std::string::npos) << fault->reason;
    }
  }
}

// REELPOST_CA_FILE is usable only as a readable file of PEM certificates:
// anything else is a bad setting, found before a connection is made.
TEST(SettingFaults, ACaFileMustBeAReadableBundleOfCertificates) {
  reelpost::testing::TempDir folder;
  reelpost::testing::LoopbackServer tls_server({.tls = true});
  const std::string good = tls_server.WriteCaFile();
  const std::string authority = tls_server.ca_certificate_pem();
  const std::string not_a_certificate =
      "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string path;
    const char* reason;  // nullptr: usable
  };
  const Case cases[] = {
      {"a bundle", good, nullptr},
      {"missing", folder.path() + "/missing.pem", "does not exist"},
      {"no certificate", folder.WriteFile("empty.pem", "# nothing here\n"),
       "holds no PEM certificate"},
      {"a key, not a certificate",
       folder.WriteFile("key.pem", "-----BEGIN PRIVATE KEY-----\nMAMCAQE=\n-----END PRIVATE KEY-----\n"),
       "holds no PEM certificate"},
      {"cut short", folder.WriteFile("cut.pem", authority.substr(0, authority.size() / 2)),
       "holds a damaged certificate block"},
      {"not shaped as a certificate", folder.WriteFile("shape.pem", authority + not_a_certificate),
       "holds a damaged certificate block"},
      {"a folder", folder.path(), "cannot be"},
      {"unreadable", folder.WriteFile("locked.pem", authority), "cannot be read (access denied)"},
  };
  std::filesystem::permissions(cases[std::size(cases) - 1].path, std::filesystem::perms::none);
  // Root reads it all the same, and Wine cannot take the right away.
  const bool can_lock = !std::ifstream(cases[std::size(cases) - 1].path).is_open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "unreadable" && !can_lock) continue;
    ScopedEnv variable("REELPOST_CA_FILE", c.path);
    const auto fault = FirstSettingFault({Setting::kConnectTo, Setting::kCaFile});
    if (c.reason == nullptr) {
      EXPECT_EQ(fault, std::nullopt);
      continue;
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_STREQ(VariableName(fault->setting), "REELPOST_CA_FILE");
    EXPECT_NE(fault->reason.find(c.reason), std::string::npos) << fault->reason;
    EXPECT_NE(fault->reason.find("; give a PEM file of certificates"), std::string::npos)
        << fault->reason;
  }
}

}  // namespace
}  // namespace reelpost::platform
