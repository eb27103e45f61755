// reelpost-emulator: the service side of the protocol on 127.0.0.1, in one
// object. Five listeners: account login over TLS (with a certificate
// authority made at start), the API (categories, playlists, the watch pages
// and the emulator's own /emulator/ paths) and uploads, both plain HTTP, and
// the API's categories and playlists and the uploads once more over TLS, for
// hosts set to REELPOST_USE_HTTPS=1. One server certificate names the login,
// API and upload hosts.
//
//   Emulator emulator({.data_dir = folder});
//   emulator.Start();                 // listening when it returns
//   for (auto& [name, value] : emulator.Environment()) setenv(...);
//   ...                               // a host signs in, uploads, ...
//   emulator.Stop();                  // or let the destructor do it
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelpost::emulator {

class Emulator {
 public:
  struct Options {
    // Where ca.pem, server.pem, server.key, videos/ and sessions/ go; empty:
    // a new folder under the system's temporary folder, removed again when
    // the emulator is destroyed. A new emulator on the folder of an earlier
    // one carries on with its resumable upload sessions; one emulator at a
    // time holds a folder (DATA/emulator.lock), from Start() to Stop().
    std::filesystem::path data_dir;
    uint16_t login_port = 0;  // 0: a free port
    uint16_t api_port = 0;
    uint16_t upload_port = 0;
    uint16_t api_tls_port = 0;
    uint16_t upload_tls_port = 0;
    // More accounts besides the demo one (see accounts.h); empty: none.
    std::filesystem::path accounts_file;
    std::string developer_key;  // empty: the build's default key
    std::string login_host;     // empty: the build's default names
    std::string api_host;
    std::string upload_host;
    // The host of the watch-page addresses, a port allowed; empty:
    // 127.0.0.1:<API port>, where the API listener serves the pages, so an
    // address a host prints opens in a browser on this machine.
    std::string watch_host;
    std::vector<std::string> faults;  // fault lines armed at start (faults.h)
    // How long a body read may wait for the peer before the request fails.
    std::chrono::milliseconds body_read_timeout{10'000};
    // How long a resumable upload session lives after it was opened.
    std::chrono::seconds session_lifetime{24 * 60 * 60};
    // Receives one line per request; null: quiet.
    std::function<void(const std::string&)> log;
  };

  explicit Emulator(Options options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Creates the data folder and the TLS credentials and starts listening.
  // From then on the process ignores SIGPIPE. Throws std::runtime_error
  // (std::invalid_argument for a bad option), also when another emulator
  // holds the data folder, before anything in it is written.
  void Start();
  // Stops listening, waits for the requests in progress to end and lets go
  // of the data folder.
  void Stop();

  uint16_t login_port() const;
  uint16_t api_port() const;
  uint16_t upload_port() const;
  uint16_t api_tls_port() const;
  uint16_t upload_tls_port() const;
  const std::filesystem::path& data_dir() const;

  // The REELPOST_* settings that point a host at this emulator, with routes
  // for the API and upload hosts on port 80 and on 443, so they serve a host
  // whichever way its REELPOST_USE_HTTPS is set. The login route comes first.
  // A watch host by name gets a route on port 80 to the API listener too.
  std::vector<std::pair<std::string, std::string>> Environment() const;
  // The same as "export NAME=value" lines for a shell.
  std::string ExportLines() const;
  // Where a browser on this machine opens the watch page of a video: this
  // text followed by the video id.
  std::string WatchPageAddress() const;

  // The JSON listing of accounts (without passwords), playlists, uploads
  // and resumable upload sessions.
  std::string StateJson() const;
  // Expires every resumable upload session now, as POST
  // /emulator/expire-sessions does; how many there were.
  std::size_t ExpireSessions();
  // Arms or clears a fault switch, as POST /emulator/faults does. Throws
  // std::invalid_argument for a line that is not on the menu.
  void SetFault(std::string_view line);
  // For tests only: the answer of the outstanding CAPTCHA challenge with this
  // CaptchaToken, which a person would read off its picture. nullopt once it
  // is answered or dropped.
  std::optional<std::string> CaptchaAnswer(std::string_view token) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace reelpost::emulator
