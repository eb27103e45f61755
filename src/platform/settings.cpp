/*
 * Reads the deployment settings from the environment and judges whether a value keeps its
 * setting's rule. The rule checks return a problem as a piece of text, and an empty string means
 * the value is good; SettingValueProblem chooses the check for a setting and yields the full
 * reason. The yes-or-no checks and ParseConnectTo ask the same functions, so a verdict and its
 * explanation cannot disagree. Apart from ConnectTo, the getters do not validate, so
 * FirstSettingFault or FirstInvalidSetting has to run before their values are relied on. Nothing
 * is cached here.
 */
#include "platform/settings.h"

#include <optional>
#include <string_view>

#include "platform/environment.h"
#include "platform/pem_certificates.h"
#include "platform/settings_defaults.h"
#include "platform/shown_text.h"

namespace reelpost::platform {
namespace {

// The messages below spell out 253, 63 and 98 as text, so a changed limit needs its message
// changed too.
constexpr std::size_t kMaxHostNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kDeveloperKeyLength = 98;
// Values are quoted only this far, so that a reason fits a failure's detail.
constexpr std::size_t kMaxQuotedBytes = 60;
constexpr std::size_t kMaxQuotedPathBytes = 120;

// These are appended straight after a problem, which is why each begins with "; ".
constexpr std::string_view kHostForm = "; give a host name, and use REELPOST_CONNECT_TO for a port";
constexpr std::string_view kWatchHostForm = "; give a host name, with :PORT if needed";
constexpr std::string_view kConnectToForm =
    "; give HOST:PORT:CONNECT_HOST:CONNECT_PORT entries separated by ','";

bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The variable's value when it is set and not empty.
std::optional<std::string> Environment(const char* name) {
  auto value = EnvironmentVariable(name);
  // Set but empty counts as unset, so getters fall back and FirstSettingFault skips the variable.
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string SettingOrDefault(const char* name, const char* fallback) {
  return Environment(name).value_or(std::string(fallback));
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Quoted(std::string_view value, std::size_t max_bytes = kMaxQuotedBytes) {
  return "'" + ShownText(value, max_bytes) + "'";
}

std::string CharacterName(char c) {
  // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
  // without this cast.
  const auto byte = static_cast<unsigned char>(c);
  if (c == ' ') return "a space";
  if (c == '\t') return "a tab";
  if (byte < 0x20 || byte == 0x7F) return "a control character";
  if (byte >= 0x80) return "a character outside ASCII";
  return std::string("'") + c + "'";
}

// What breaks the port rule (1 to 65535 in decimal); empty when none does.
std::string PortProblem(std::string_view text) {
  if (text.empty()) return "no port";
  const std::string wrong = "port " + Quoted(text) + ", not 1 to 65535";
  // Five digits reach at most 99999, so the sum below cannot overflow. Leading zeros count as
  // digits: "00080" passes as 80, "000080" is refused.
  if (text.size() > 5) return wrong;
  unsigned port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return wrong;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  return port >= 1 && port <= 65535 ? std::string() : wrong;
}

// Letters, digits, "-" and "." (no port, no path); empty when it keeps that.
std::string HostNameProblem(std::string_view host) {
  if (host.empty()) return "is empty";
  if (host.size() > kMaxHostNameLength) {
    return "is " + std::to_string(host.size()) + " characters long, more than 253";
  }
  // label_length counts the characters since the last dot and previous holds the character before
  // c. In "a..b" the second dot finds a length of 0; in "a-.b" the dot finds a previous '-'.
  std::size_t label_length = 0;
  char previous = '.';
  for (const char c : host) {
    if (c == '.') {
      if (label_length == 0) return "has an empty label";
      if (previous == '-') return "has a label ending in '-'";
      label_length = 0;
    } else if (IsAsciiAlnum(c) || c == '-') {
      if (c == '-' && label_length == 0) return "has a label beginning with '-'";
      if (++label_length > kMaxLabelLength) return "has a label longer than 63 characters";
    } else {
      return "holds " + CharacterName(c);
    }
    previous = c;
  }
  // No dot follows the last label, so its end is checked here. This also refuses a name with a
  // trailing dot, such as "host.".
  if (label_length == 0) return "has an empty label";
  if (previous == '-') return "has a label ending in '-'";
  return {};
}

// "HOST:PORT:CONNECT_HOST:CONNECT_PORT" with every part present; an IPv4
// CONNECT_HOST passes the host-name rule as it is.
std::string ConnectToEntryProblem(std::string_view entry) {
  const std::string quoted = "entry " + Quoted(entry) + " ";
  std::string_view parts[4];
  std::string_view rest = entry;
  // Cuts off three parts and leaves the rest as the fourth. "a:443:b" runs out of colons at i = 2
  // and is reported as having 3 of 4 parts. An IPv6 address cannot be given, since its colons
  // would split it.
  for (int i = 0; i < 3; ++i) {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return quoted + "has " + std::to_string(i + 1) + " of 4 parts";
    parts[i] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  parts[3] = rest;
  if (parts[3].find(':') != std::string_view::npos) return quoted + "has more than 4 parts";
  // A null name marks a port part: it selects PortProblem and the wording without a name.
  static constexpr const char* kHostNames[] = {"HOST", nullptr, "CONNECT_HOST", nullptr};
  for (int i = 0; i < 4; ++i) {
    const std::string problem = kHostNames[i] != nullptr ? HostNameProblem(parts[i])
                                                         : PortProblem(parts[i]);
    if (problem.empty()) continue;
    if (kHostNames[i] == nullptr) return quoted + "has " + problem;
    return quoted + "has a " + kHostNames[i] + " that " + problem;
  }
  return {};
}

// The watch host only builds the address text, so it may name a port
// ("127.0.0.1:8080"): nothing connects to it.
std::string WatchHostProblem(std::string_view value) {
  // Splits at the first colon. A second one lands in the port text and fails there as a non-digit,
  // and "host:" is reported as having no port.
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return HostNameProblem(value);
  if (const std::string host = HostNameProblem(value.substr(0, colon)); !host.empty()) {
    return "has a host that " + host;
  }
  const std::string port = PortProblem(value.substr(colon + 1));
  return port.empty() ? port : "has " + port;
}

std::string DeveloperKeyProblem(std::string_view key) {
  // Only its length and what is wrong: the key itself is a secret.
  const std::string length = std::to_string(key.size()) + " characters";
  const std::string form = "; give the 98-character key of letters, digits, '-' and '_'";
  // Characters are checked before the length, so a good key with a stray line break is reported
  // for the control character and not just as 99 characters long.
  for (const char c : key) {
    if (!IsAsciiAlnum(c) && c != '-' && c != '_') {
      return "the key of " + length + " holds " + CharacterName(c) + form;
    }
  }
  if (key.size() != kDeveloperKeyLength) return "the key is " + length + " long" + form;
  return {};
}

std::string ConnectToProblem(std::string_view value) {
  while (true) {
    const auto comma = value.find(',');
    // Without a comma, substr takes the whole remainder. A trailing comma leaves an empty last
    // entry, which has 1 of 4 parts and so fails the whole value.
    const std::string problem = ConnectToEntryProblem(TrimSpaces(value.substr(0, comma)));
    if (!problem.empty()) return problem + std::string(kConnectToForm);
    if (comma == std::string_view::npos) return {};
    value.remove_prefix(comma + 1);
  }
}

// Unlike the other rules, this one depends on the file named, so the same text can pass at one
// time and fail at another.
std::string CaFileProblem(std::string_view path) {
  const std::string problem = PemBundleProblem(std::string(path));
  if (problem.empty()) return problem;
  return Quoted(path, kMaxQuotedPathBytes) + " " + problem + "; give a PEM file of certificates";
}

// The value quoted, then what is wrong and `form`; empty when `problem` is.
std::string Reason(std::string_view value, const std::string& problem, std::string_view form) {
  if (problem.empty()) return problem;
  return Quoted(value) + " " + problem + std::string(form);
}

}  // namespace

// VariableName repeats the names used by these getters. Both must change together, or the checks
// would examine a different variable from the one read.
std::string LoginHost() { return SettingOrDefault("REELPOST_LOGIN_HOST", defaults::kLoginHost); }
std::string ApiHost() { return SettingOrDefault("REELPOST_API_HOST", defaults::kApiHost); }
std::string UploadHost() { return SettingOrDefault("REELPOST_UPLOAD_HOST", defaults::kUploadHost); }
std::string WatchHost() { return SettingOrDefault("REELPOST_WATCH_HOST", defaults::kWatchHost); }
std::string DeveloperKey() {
  return SettingOrDefault("REELPOST_DEVELOPER_KEY", defaults::kDeveloperKey);
}

bool UseHttps() { return SettingOrDefault("REELPOST_USE_HTTPS", defaults::kUseHttps) != "0"; }

bool ResumableUploads() {
  // The comparison is exact: "Resumable" gives false here, and SettingValueProblem refuses it.
  return SettingOrDefault("REELPOST_UPLOAD_MODE", defaults::kUploadMode) == "resumable";
}

std::optional<std::vector<std::string>> ConnectTo() {
  const auto value = Environment("REELPOST_CONNECT_TO");
  // Unset gives an engaged but empty list, while a malformed value gives nullopt, so callers must
  // test the optional before the list.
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
    case Setting::kCaFile:
      return "REELPOST_CA_FILE";
  }
  // Reached only by a number that matches no enumerator. With no default case, compilers can warn
  // about a setting added to the enum but not here.
  return "";
}

std::optional<SettingFault> FirstSettingFault(std::initializer_list<Setting> settings) {
  for (const Setting setting : settings) {
    const auto value = Environment(VariableName(setting));
    // Unset variables are skipped, so build-time defaults are not checked. The order of the list
    // decides which of several faults is reported.
    if (!value) continue;
    std::string reason = SettingValueProblem(setting, *value);
    if (!reason.empty()) return SettingFault{setting, std::move(reason)};
  }
  return std::nullopt;
}

std::optional<Setting> FirstInvalidSetting(std::initializer_list<Setting> settings) {
  const auto fault = FirstSettingFault(settings);
  if (!fault) return std::nullopt;
  return fault->setting;
}

std::optional<std::vector<std::string>> ParseConnectTo(std::string_view value) {
  // The whole value is checked first, so the loop can split without testing again. It must split
  // and trim just as ConnectToProblem does: "a:443:b:8443, c:80:d:8080" gives two entries, the
  // second without its leading blank.
  if (!ConnectToProblem(value).empty()) return std::nullopt;
  std::vector<std::string> entries;
  while (true) {
    const auto comma = value.find(',');
    entries.emplace_back(TrimSpaces(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return entries;
}

bool IsValidSettingValue(Setting setting, std::string_view value) {
  return SettingValueProblem(setting, value).empty();
}

// Host values go through Reason, so "my host" yields the quoted value, "holds a space" and the
// accepted form. The developer key must not, because Reason would quote the secret.
std::string SettingValueProblem(Setting setting, std::string_view value) {
  switch (setting) {
    case Setting::kLoginHost:
    case Setting::kApiHost:
    case Setting::kUploadHost:
      return Reason(value, HostNameProblem(value), kHostForm);
    case Setting::kWatchHost:
      return Reason(value, WatchHostProblem(value), kWatchHostForm);
    case Setting::kDeveloperKey:
      return DeveloperKeyProblem(value);
    case Setting::kConnectTo:
      return ConnectToProblem(value);
    case Setting::kUseHttps:
      if (value == "0" || value == "1") return {};
      return Quoted(value) + " is neither 0 nor 1; give 1 for HTTPS or 0 for plain HTTP";
    case Setting::kUploadMode:
      if (value == "single" || value == "resumable") return {};
      return Quoted(value) + " is neither single nor resumable; give one of the two";
    case Setting::kCaFile:
      return CaFileProblem(value);
  }
  // Not empty, so a value for an unknown setting counts as invalid.
  return "is not known";
}

// There is no build-time default, and a path is returned without looking at the file.
std::string CaFile() { return Environment("REELPOST_CA_FILE").value_or(std::string()); }

bool IsValidHostName(std::string_view host) { return HostNameProblem(host).empty(); }

bool IsValidDeveloperKey(std::string_view key) { return DeveloperKeyProblem(key).empty(); }

}  // namespace reelpost::platform
