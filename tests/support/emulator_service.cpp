/*
 * Carries the part of the emulator handle that does not depend on where the emulator runs. Apply
 * puts the settings into the environment and takes the API port from them; the requests then go to
 * that port over plain HTTP, so Apply has to come first. Exchange turns a failed request into an
 * empty text, and the methods built on it read empty as failure or absence.
 */
#include "support/emulator_service.h"

#include "support/loopback_client.h"

namespace reelpost::testing {
namespace {

// The port the API host's plain route leads to: "api.HOST:80:127.0.0.1:PORT".
uint16_t ApiPortOf(const std::string& connect_to) {
  std::size_t start = 0;
  while (start < connect_to.size()) {
    // The last entry has no comma, so find gives npos and min cuts it to the text's length; start
    // then lands past the end and the loop stops.
    const std::size_t end = std::min(connect_to.find(',', start), connect_to.size());
    const std::string entry = connect_to.substr(start, end - start);
    // Asking for port 80 passes over entries that route the same host's other ports, such as a TLS
    // one.
    if (entry.starts_with("api.") && entry.find(":80:") != std::string::npos) {
      return static_cast<uint16_t>(std::stoi(entry.substr(entry.rfind(':') + 1)));
    }
    start = end + 1;
  }
  return 0;
}

}  // namespace

void EmulatorService::Apply(const std::vector<std::pair<std::string, std::string>>& settings) {
  // The earlier ScopedEnv objects are destroyed before new ones are made for the same names, so
  // their cleanup cannot disturb the new values when Apply runs again after a restart.
  environment_.clear();
  settings_ = settings;
  for (const auto& [name, value] : settings) {
    environment_.push_back(std::make_unique<ScopedEnv>(name, value));
    if (name == "REELPOST_CONNECT_TO") api_port_ = ApiPortOf(value);
  }
}

std::string EmulatorService::Exchange(std::string_view method, std::string_view path,
                                      std::string_view body) {
  // Each request has its own connection: with "Connection: close" the server's closing marks the
  // end of the reply, so no length needs to be parsed.
  LoopbackClient client(api_port_);
  const std::string request = std::string(method) + " " + std::string(path) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  if (!client.Send(request)) return {};
  const std::string reply = client.ReadUntilClosed();
  if (!reply.starts_with("HTTP/1.1 200")) return {};
  const std::size_t body_start = reply.find("\r\n\r\n");
  return body_start == std::string::npos ? std::string() : reply.substr(body_start + 4);
}

bool EmulatorService::SetFault(std::string_view line) {
  // The exchange stands on the left so that "off" is sent too, before its result is accepted even
  // with an empty reply.
  return !Exchange("POST", "/emulator/faults", std::string(line) + "\n").empty() || line == "off";
}

std::string EmulatorService::StateJson() { return Exchange("GET", "/emulator/state", ""); }

std::string EmulatorService::Setting(std::string_view name) const {
  for (const auto& [setting, value] : settings_) {
    if (setting == name) return value;
  }
  return {};
}

// The emulator serves its watch pages on the API port.
std::string EmulatorService::WatchPageAddress() const {
  return "http://127.0.0.1:" + std::to_string(api_port_) + "/watch?v=";
}

bool EmulatorService::ExpireSessions() {
  return !Exchange("POST", "/emulator/expire-sessions", "").empty();
}

std::string EmulatorService::StoredSha256(std::string_view video_id) {
  const std::string state = StateJson();
  // This is a text search, not JSON parsing: it relies on the state's exact spacing and on "id"
  // being the object's first key.
  const std::size_t video = state.find("{\"id\": \"" + std::string(video_id) + "\"");
  if (video == std::string::npos) return {};
  const std::string key = "\"sha256\": \"";
  const std::size_t sha = state.find(key, video);
  const std::size_t end = state.find('}', video);
  // The first closing brace after the id ends this video's entry, so a hash found beyond it
  // belongs to a later video. This holds while no nested object comes before the hash.
  if (sha == std::string::npos || sha > end) return {};
  // A SHA-256 is 32 bytes, hence 64 hex digits.
  return state.substr(sha + key.size(), 64);
}

std::string VideoIdOf(const std::u16string& watch_url) {
  const std::size_t at = watch_url.find(u"v=");
  if (at == std::u16string::npos) return {};
  // Takes everything after "v=", so the id must come last in the address. Each UTF-16 unit is
  // narrowed to a char, which keeps ASCII ids intact.
  return std::string(watch_url.begin() + static_cast<std::ptrdiff_t>(at + 2), watch_url.end());
}

}  // namespace reelpost::testing
