// Deployment settings: build-time defaults, overridden by environment
// variables of the same names, read each time a value is needed. A value that
// is not valid for its setting is never replaced by the default: operations
// look for one with FirstInvalidSetting before they send anything, and a
// getter reached anyway returns the value as set, which then fails where it
// is used.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::platform {

std::string LoginHost();     // REELPOST_LOGIN_HOST: sign-in, HTTPS, port 443
std::string ApiHost();       // REELPOST_API_HOST: categories and playlists
std::string UploadHost();    // REELPOST_UPLOAD_HOST: uploads
std::string WatchHost();     // REELPOST_WATCH_HOST: host of watch-page addresses
std::string DeveloperKey();  // REELPOST_DEVELOPER_KEY: 98 of [A-Za-z0-9_-]
// REELPOST_USE_HTTPS: "1" puts the API and upload exchanges on HTTPS, port
// 443; "0" keeps them on plain HTTP, port 80. Any value but "0" reads as
// HTTPS, so a typo never sends the auth token in the clear.
bool UseHttps();

// REELPOST_UPLOAD_MODE: "resumable" makes uploads use the resumable
// protocol; "single" (the default) keeps the one multipart POST.
bool ResumableUploads();

// REELPOST_CONNECT_TO: entries "HOST:PORT:CONNECT_HOST:CONNECT_PORT"; empty
// when unset, nothing when any entry is malformed.
std::optional<std::vector<std::string>> ConnectTo();
// REELPOST_CA_FILE: PEM bundle to trust instead of the system store; empty
// when unset. Valid when it names a readable file of PEM certificates.
std::string CaFile();

enum class Setting {
  kLoginHost,
  kApiHost,
  kUploadHost,
  kWatchHost,
  kDeveloperKey,
  kConnectTo,
  kUseHttps,
  kUploadMode,
  kCaFile,
};

// A setting whose variable holds a value it cannot use, and why: the value
// (a secret's length only), what is wrong with it and the form accepted,
// bounded for a failure's detail.
struct SettingFault {
  Setting setting;
  std::string reason;
};

// The environment variable behind a setting.
const char* VariableName(Setting setting);
// The first of `settings` whose variable is set to a value it cannot use.
std::optional<SettingFault> FirstSettingFault(std::initializer_list<Setting> settings);
std::optional<Setting> FirstInvalidSetting(std::initializer_list<Setting> settings);

// The rules on a value's text, wherever the text comes from. An empty
// variable counts as unset before these are asked; an empty text itself is
// valid for no setting.
bool IsValidSettingValue(Setting setting, std::string_view value);
// Why the value breaks its setting's rule, as SettingFault's reason; empty
// when it keeps it.
std::string SettingValueProblem(Setting setting, std::string_view value);
// The entries of a REELPOST_CONNECT_TO value, blanks around each removed;
// nothing when any entry is malformed.
std::optional<std::vector<std::string>> ParseConnectTo(std::string_view value);

// True for a host name of letters, digits, "-" and "." (no port, no path).
bool IsValidHostName(std::string_view host);
bool IsValidDeveloperKey(std::string_view key);

}  // namespace reelpost::platform
