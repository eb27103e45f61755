// The deployment settings' rules on any value text: host names, the
// developer key and REELPOST_CONNECT_TO entries. Whatever the value, a
// setting is either refused as a whole or usable as it is. The rules are
// asked directly: setting the variable for every input would grow the
// environment without bound (the C library keeps each replaced value).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/http_client.h"
#include "platform/http_header_block.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace {

namespace platform = reelpost::platform;
using reelpost::fuzz::Require;

void CheckHost(std::string_view value) {
  for (const platform::Setting setting :
       {platform::Setting::kLoginHost, platform::Setting::kApiHost, platform::Setting::kUploadHost,
        platform::Setting::kWatchHost}) {
    if (!platform::IsValidSettingValue(setting, value)) continue;
    // Put where the library puts it, the host must come back alone.
    platform::UrlParts parts;
    const std::string url = "https://" + std::string(value) + "/feeds";
    Require(platform::CrackUrl(platform::Utf8ToUtf16(url), parts), "an accepted host makes a URL");
    Require(parts.host == platform::Utf8ToUtf16(value) && parts.port == 0 &&
                parts.path == u"/feeds" && parts.user.empty() && parts.extra.empty(),
            "an accepted host changes no other part of an address");
  }
}

void CheckDeveloperKey(std::string_view value) {
  if (!platform::IsValidSettingValue(platform::Setting::kDeveloperKey, value)) return;
  std::vector<std::string> lines;
  const std::string header = "X-GData-Key: key=" + std::string(value);
  Require(platform::detail::SplitHeaderBlock(header, lines).ok() && lines.size() == 1 &&
              platform::detail::HeaderValue(lines[0]) == "key=" + std::string(value),
          "an accepted key is one header value as it is");
}

void CheckConnectTo(std::string_view value) {
  const auto entries = platform::ParseConnectTo(value);
  Require(
      entries.has_value() == platform::IsValidSettingValue(platform::Setting::kConnectTo, value),
      "CONNECT_TO parses exactly when it is accepted");
  if (!entries) return;
  Require(!entries->empty(), "an accepted value has an entry");
  std::string joined;
  for (const std::string& entry : *entries) {
    Require(entry.find_first_of(", \t\r\n") == std::string::npos,
            "an entry holds no separator or blank");
    std::size_t colons = 0;
    for (const char c : entry) colons += c == ':' ? 1 : 0;
    Require(colons == 3, "an entry has four parts");
    if (!joined.empty()) joined += ',';
    joined += entry;
  }
  Require(platform::ParseConnectTo(joined) == entries, "the entries read back as they are");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // An environment value ends at its first NUL, and an empty one is unset.
  std::string_view value(reinterpret_cast<const char*>(data), size);
  value = value.substr(0, value.find('\0'));
  if (value.empty()) return 0;
  CheckHost(value);
  CheckDeveloperKey(value);
  CheckConnectTo(value);
  return 0;
}
