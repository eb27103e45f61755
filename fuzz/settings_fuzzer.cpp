// The deployment settings as the environment gives them: host names, the
// developer key and REELPOST_CONNECT_TO entries. Whatever the value, a
// setting is either refused as a whole or usable as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace platform = reelpost::platform;
  using reelpost::fuzz::Require;
  // An environment value ends at its first NUL.
  std::string value(reinterpret_cast<const char*>(data), size);
  value = value.substr(0, value.find('\0'));

  for (platform::Setting setting :
       {platform::Setting::kLoginHost, platform::Setting::kDeveloperKey,
        platform::Setting::kConnectTo}) {
    ::setenv(platform::VariableName(setting), value.c_str(), 1);
    const bool refused = platform::FirstInvalidSetting({setting}).has_value();
    if (setting == platform::Setting::kLoginHost && !refused && !value.empty()) {
      Require(platform::IsValidHostName(platform::LoginHost()), "an accepted host is valid");
      Require(platform::LoginHost().find_first_of(":/ \r\n@") == std::string::npos,
              "an accepted host changes no other part of an address");
    }
    if (setting == platform::Setting::kConnectTo) {
      const auto entries = platform::ConnectTo();
      Require(entries.has_value() != refused, "CONNECT_TO parses exactly when it is accepted");
      if (entries) {
        for (const std::string& entry : *entries) {
          Require(entry.find_first_of(", \t\r\n") == std::string::npos,
                  "an entry holds no separator or blank");
        }
      }
    }
    ::unsetenv(platform::VariableName(setting));
  }
  return 0;
}
