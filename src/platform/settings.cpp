#include "platform/settings.h"

#include <optional>
#include <string_view>

#include "platform/environment.h"
#include "platform/settings_defaults.h"

namespace reelpost::platform {
namespace {

constexpr std::size_t kMaxHostNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kDeveloperKeyLength = 98;

bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The variable's value when it is set and not empty.
std::optional<std::string> Environment(const char* name) {
  auto value = EnvironmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string SettingOrDefault(const char* name, const char* fallback) {
  return Environment(name).value_or(std::string(fallback));
}

bool IsValidPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  return port >= 1 && port <= 65535;
}

// "HOST:PORT:CONNECT_HOST:CONNECT_PORT" with every part present; an IPv4
// CONNECT_HOST passes the host-name rule as it is.
bool IsValidConnectToEntry(std::string_view entry) {
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos) return false;
    parts[i] = entry.substr(0, colon);
    entry.remove_prefix(colon + 1);
  }
  parts[3] = entry;
  return IsValidHostName(parts[0]) && IsValidPort(parts[1]) && IsValidHostName(parts[2]) &&
         IsValidPort(parts[3]);
}

// The watch host only builds the address text, so it may name a port
// ("127.0.0.1:8080"): nothing connects to it.
bool IsValidWatchHost(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return IsValidHostName(value);
  return IsValidHostName(value.substr(0, colon)) && IsValidPort(value.substr(colon + 1));
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string LoginHost() { return SettingOrDefault("REELPOST_LOGIN_HOST", defaults::kLoginHost); }
std::string ApiHost() { return SettingOrDefault("REELPOST_API_HOST", defaults::kApiHost); }
std::string UploadHost() { return SettingOrDefault("REELPOST_UPLOAD_HOST", defaults::kUploadHost); }
std::string WatchHost() { return SettingOrDefault("REELPOST_WATCH_HOST", defaults::kWatchHost); }
std::string DeveloperKey() {
  return SettingOrDefault("REELPOST_DEVELOPER_KEY", defaults::kDeveloperKey);
}

bool UseHttps() { return SettingOrDefault("REELPOST_USE_HTTPS", defaults::kUseHttps) != "0"; }

bool ResumableUploads() {
  return SettingOrDefault("REELPOST_UPLOAD_MODE", defaults::kUploadMode) == "resumable";
}

std::optional<std::vector<std::string>> ConnectTo() {
  const auto value = Environment("REELPOST_CONNECT_TO");
  if (!value) return std::vector<std::string>();
  return ParseConnectTo(*value);
}

const char* VariableName(Setting setting) {
  switch (setting) {
    case Setting::kLoginHost:
      return "REELPOST_LOGIN_HOST";
    case Setting::kApiHost:
      return "REELPOST_API_HOST";
    case Setting::kUploadHost:
      return "REELPOST_UPLOAD_HOST";
    case Setting::kWatchHost:
      return "REELPOST_WATCH_HOST";
    case Setting::kDeveloperKey:
      return "REELPOST_DEVELOPER_KEY";
    case Setting::kConnectTo:
      return "REELPOST_CONNECT_TO";
    case Setting::kUseHttps:
      return "REELPOST_USE_HTTPS";
    case Setting::kUploadMode:
      return "REELPOST_UPLOAD_MODE";
  }
  return "";
}

std::optional<Setting> FirstInvalidSetting(std::initializer_list<Setting> settings) {
  for (const Setting setting : settings) {
    const auto value = Environment(VariableName(setting));
    if (value && !IsValidSettingValue(setting, *value)) return setting;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> ParseConnectTo(std::string_view value) {
  std::vector<std::string> entries;
  while (true) {
    const auto comma = value.find(',');
    const std::string_view entry = TrimSpaces(value.substr(0, comma));
    if (!IsValidConnectToEntry(entry)) return std::nullopt;
    entries.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return entries;
}

bool IsValidSettingValue(Setting setting, std::string_view value) {
  switch (setting) {
    case Setting::kLoginHost:
    case Setting::kApiHost:
    case Setting::kUploadHost:
      return IsValidHostName(value);
    case Setting::kWatchHost:
      return IsValidWatchHost(value);
    case Setting::kDeveloperKey:
      return IsValidDeveloperKey(value);
    case Setting::kConnectTo:
      return ParseConnectTo(value).has_value();
    case Setting::kUseHttps:
      return value == "0" || value == "1";
    case Setting::kUploadMode:
      return value == "single" || value == "resumable";
  }
  return false;
}

std::string CaFile() { return Environment("REELPOST_CA_FILE").value_or(std::string()); }

bool IsValidHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostNameLength) return false;
  std::size_t label_length = 0;
  char previous = '.';
  for (const char c : host) {
    if (c == '.') {
      if (label_length == 0 || previous == '-') return false;
      label_length = 0;
    } else if (IsAsciiAlnum(c) || c == '-') {
      if (c == '-' && label_length == 0) return false;
      if (++label_length > kMaxLabelLength) return false;
    } else {
      return false;
    }
    previous = c;
  }
  return label_length != 0 && previous != '-';
}

bool IsValidDeveloperKey(std::string_view key) {
  if (key.size() != kDeveloperKeyLength) return false;
  for (const char c : key) {
    if (!IsAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace reelpost::platform
