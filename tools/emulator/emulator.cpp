#include "emulator/emulator.h"

#include <httplib.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "emulator/accounts.h"
#include "emulator/captcha_challenges.h"
#include "emulator/catalog_service.h"
#include "emulator/emulator_defaults.h"
#include "emulator/fault_server.h"
#include "emulator/faults.h"
#include "emulator/folder_lock.h"
#include "emulator/login_service.h"
#include "emulator/playlist_service.h"
#include "emulator/resumable_upload_service.h"
#include "emulator/state.h"
#include "emulator/text.h"
#include "emulator/upload_service.h"
#include "emulator/upload_sessions.h"
#include "emulator/video_store.h"
#include "emulator/watch_page.h"
#include "tls/certificate_authority.h"

namespace reelpost::emulator {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr size_t kMaxLoginBody = 64 << 10;
constexpr size_t kMaxApiBody = 1 << 20;
constexpr time_t kKeepAliveSeconds = 2;
constexpr auto kLoginReadTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(10);
// As long as the fault streams of the plain listeners linger after a reply.
constexpr auto kTlsDrainTime = std::chrono::seconds(2);
// Ten years: far beyond any test, well inside the clock's arithmetic.
constexpr auto kLongestSessionLifetime = std::chrono::seconds(10LL * 366 * 24 * 60 * 60);

// A colon or comma in a host name would break the entries that Environment joins with those
// characters.
bool IsHostName(std::string_view host) {
  return !host.empty() && host.size() <= 253 && IsAlphanumericOr(host, "-.");
}

// A host name, or one with a port: the watch host only builds the text of
// an address, nothing connects to it.
bool IsWatchHost(std::string_view host) {
  const std::size_t colon = host.find(':');
  if (colon == std::string_view::npos) return IsHostName(host);
  const auto port = ParseDecimal(host.substr(colon + 1));
  return IsHostName(host.substr(0, colon)) && port && *port >= 1 && *port <= 65535 &&
         host.size() - colon - 1 <= 5;
}

// Authorize trims spaces from the header before it compares, so a key that began or ended with one
// could not match.
bool IsDeveloperKey(std::string_view key) {
  return !key.empty() && key.size() <= 1024 && IsAlphanumericOr(key, "-_");
}

void Default(std::string& value, const char* fallback) {
  if (value.empty()) value = fallback;
}

// Fills the defaults and refuses options a host could not use.
void Resolve(Emulator::Options& options) {
  Default(options.login_host, defaults::kLoginHost);
  Default(options.api_host, defaults::kApiHost);
  Default(options.upload_host, defaults::kUploadHost);
  Default(options.developer_key, defaults::kDeveloperKey);
  for (const std::string* host : {&options.login_host, &options.api_host, &options.upload_host}) {
    if (!IsHostName(*host)) throw std::invalid_argument("invalid host name '" + *host + "'");
  }
  if (!options.watch_host.empty() && !IsWatchHost(options.watch_host)) {
    throw std::invalid_argument("invalid watch host '" + options.watch_host + "'");
  }
  if (options.api_host == options.upload_host) {
    throw std::invalid_argument(
        "the API and upload hosts must differ: both are reached on port 80 (and 443)");
  }
  if (options.upload_host == options.watch_host) {
    throw std::invalid_argument("the upload and watch hosts must differ");
  }
  if (!IsDeveloperKey(options.developer_key)) {
    throw std::invalid_argument("the developer key must be letters, digits, '-' and '_'");
  }
  if (options.session_lifetime.count() <= 0 || options.session_lifetime > kLongestSessionLifetime) {
    throw std::invalid_argument("the session lifetime must be 1 second to 10 years");
  }
}

std::filesystem::path MakeTemporaryFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "reelpost-emulator-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so name holds the real folder once it returns.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create " + name);
  return name;
}

// Lets a port be bound again soon after an earlier run has closed it. SO_REUSEPORT stays off, so a
// port on which another process listens makes the bind fail instead of being shared.
void ReuseAddressOnly(int socket) {
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// Every refusal carries a body that says what was refused.
void DescribeErrors(httplib::Server& server) {
  const httplib::Server::HandlerWithResponse describe = [](const httplib::Request& request,
                                                           httplib::Response& response) {
    // A handler that wrote its own reason keeps it. Just an empty body is filled in, so an unknown
    // path "/x" answers "404: GET /x is not served here".
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    response.set_content(std::to_string(response.status) + ": " + request.method + " " +
                             request.path + " is not served here\n",
                         "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(describe);
}

uint16_t BindPort(httplib::Server& server, uint16_t port, std::string_view name) {
  server.set_socket_options(ReuseAddressOnly);
  if (port == 0) {
    const int bound = server.bind_to_any_port(kLoopback);
    if (bound > 0) return static_cast<uint16_t>(bound);
  } else if (server.bind_to_port(kLoopback, port)) {
    return port;
  }
  throw std::runtime_error("cannot listen for " + std::string(name) +
                           " on 127.0.0.1:" + std::to_string(port));
}

}  // namespace

struct Emulator::Parts {
  explicit Parts(Options given) : options(std::move(given)) {}

  Options options;
  std::filesystem::path data_dir;
  Accounts accounts;
  CaptchaChallenges challenges;
  State state;
  FaultBoard faults;
  std::optional<FolderLock> folder_lock;
  std::unique_ptr<VideoStore> store;
  std::unique_ptr<UploadSessions> sessions;
  std::unique_ptr<FaultInjectingServer> login;
  std::unique_ptr<FaultInjectingServer> api;
  std::unique_ptr<FaultInjectingServer> upload;
  // The API and upload routes once more over TLS. No fault switch reaches
  // them: how a host copes with a bad link shows on the plain listeners, and
  // with a bad TLS link on the login listener. Their streams are the fault
  // streams all the same, so that a stop ends every wait on a peer.
  std::unique_ptr<FaultInjectingServer> api_tls;
  std::unique_ptr<FaultInjectingServer> upload_tls;
  uint16_t login_port = 0;
  uint16_t api_port = 0;
  uint16_t upload_port = 0;
  uint16_t api_tls_port = 0;
  uint16_t upload_tls_port = 0;
  // As hosts should print it: the option, or this machine's way to the API
  // listener, where a browser finds the pages.
  std::string watch_host;
  std::vector<std::thread> listeners;
  std::mutex log_mutex;
  bool started = false;
  // Set when data_dir is a temporary folder, which the destructor then removes. A folder the
  // caller named is left in place.
  bool owns_data_dir = false;

  // Replies are logged from several threads. The lock passes lines to the callback one at a time.
  void Log(const std::string& line) {
    if (!options.log) return;
    std::lock_guard lock(log_mutex);
    options.log(line);
  }

  void Prepare();
  void MakeListeners();
  void RegisterRoutes();
  void RegisterOwnRoutes();
  void RegisterUploadListener(httplib::Server& server, const UploadListener& listener);
  void Bind();
  void Listen();
  std::string StateJson() const {
    return state.ToJson(accounts.List(),
                        sessions ? sessions->Summaries() : std::vector<SessionSummary>());
  }
  std::vector<httplib::Server*> Servers() const {
    return {login.get(), api.get(), upload.get(), api_tls.get(), upload_tls.get()};
  }
};

void Emulator::Parts::Prepare() {
  Resolve(options);
  std::vector<FaultSetting> settings;
  for (const std::string& line : options.faults) settings.push_back(ParseFaultSetting(line));
  for (const FaultSetting& setting : settings) faults.Apply(setting);

  if (!options.accounts_file.empty()) accounts.LoadFile(options.accounts_file);

  owns_data_dir = options.data_dir.empty();
  data_dir = owns_data_dir ? MakeTemporaryFolder() : options.data_dir;
  std::filesystem::create_directories(data_dir);
  data_dir = std::filesystem::absolute(data_dir).lexically_normal();
  folder_lock.emplace(data_dir);  // before anything in the folder is written
  store = std::make_unique<VideoStore>(data_dir / "videos");
  sessions = std::make_unique<UploadSessions>(data_dir / "sessions", options.session_lifetime,
                                              [this](const std::string& line) { Log(line); });
  tls::WriteCredentials(
      tls::MakeServerCredentials({options.login_host, options.api_host, options.upload_host}),
      data_dir);
}

void Emulator::Parts::MakeListeners() {
  const TlsCredentialFiles credentials{data_dir / "server.pem", data_dir / "server.key"};
  login = std::make_unique<FaultInjectingServer>(
      faults, FaultTarget::kLogin, FaultStream::Timeouts{kLoginReadTimeout, kWriteTimeout},
      credentials);
  login->set_payload_max_length(kMaxLoginBody);

  const FaultStream::Timeouts timeouts{options.body_read_timeout, kWriteTimeout};
  api = std::make_unique<FaultInjectingServer>(faults, FaultTarget::kApi, timeouts);
  api->set_payload_max_length(kMaxApiBody);
  upload = std::make_unique<FaultInjectingServer>(faults, FaultTarget::kUpload, timeouts);

  api_tls = std::make_unique<FaultInjectingServer>(faults, std::nullopt, timeouts, credentials);
  api_tls->set_payload_max_length(kMaxApiBody);
  upload_tls = std::make_unique<FaultInjectingServer>(faults, std::nullopt, timeouts, credentials);
  // Its handlers do not ask for a close (see RegisterRoutes), so the unread
  // rest of a refused body must not be parsed as the next request.
  upload_tls->set_keep_alive_max_count(1);

  const std::pair<httplib::Server*, std::string> named[] = {{login.get(), "login"},
                                                            {api.get(), "api"},
                                                            {upload.get(), "upload"},
                                                            {api_tls.get(), "api-tls"},
                                                            {upload_tls.get(), "upload-tls"}};
  for (const auto& [server, name] : named) {
    // Replies go out in several writes; without this each exchange waits
    // out the peer's delayed acknowledgement.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_timeout(kKeepAliveSeconds);
    DescribeErrors(*server);
    server->set_logger([this, name = name](const httplib::Request& request,
                                           const httplib::Response& response) {
      Log(name + " " + request.method + " " + request.path + " " + std::to_string(response.status));
    });
  }
}

void Emulator::Parts::RegisterRoutes() {
  RegisterLoginRoutes(*login, accounts, challenges, options.login_host);
  // The watch pages and the emulator's own paths stay on the plain API
  // listener: a browser opens them, not a host.
  for (httplib::Server* server :
       {static_cast<httplib::Server*>(api.get()), static_cast<httplib::Server*>(api_tls.get())}) {
    RegisterCatalogRoutes(*server);
    RegisterPlaylistRoutes(*server, accounts, state, options.developer_key, options.api_host);
  }
  RegisterWatchRoutes(*api, state);
  RegisterOwnRoutes();
  FaultInjectingServer* plain = upload.get();
  RegisterUploadListener(
      *upload,
      UploadListener{[plain](const httplib::Request& request, httplib::Response& response) {
                       plain->CloseAfterReply(request, response);
                     },
                     std::chrono::milliseconds(0), "http",
                     [plain](const httplib::Request& request) { return plain->FaultOf(request); }});
  // Each TLS connection carries one request (see MakeListeners), so every
  // reply is its last already.
  RegisterUploadListener(
      *upload_tls, UploadListener{[](const httplib::Request&, httplib::Response&) {}, kTlsDrainTime,
                                  "https", nullptr});
}

void Emulator::Parts::RegisterUploadListener(httplib::Server& server,
                                             const UploadListener& listener) {
  const UploadSettings settings{
      options.developer_key, EntryHosts{options.api_host, watch_host}, options.upload_host};
  RegisterUploadRoutes(server, listener, accounts, state, *store, settings);
  RegisterResumableUploadRoutes(server, listener, accounts, state, *store, *sessions, settings);
}

void Emulator::Parts::RegisterOwnRoutes() {
  const auto list_faults = [this](httplib::Response& response) {
    std::string lines;
    for (const std::string& line : faults.Describe()) lines += line + "\n";
    response.set_content(lines, "text/plain; charset=utf-8");
  };
  api->Get("/emulator/state", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(StateJson(), "application/json");
  });
  api->Post("/emulator/expire-sessions",
            [this](const httplib::Request&, httplib::Response& response) {
              response.set_content(std::to_string(sessions->ExpireAll()) + " expired\n",
                                   "text/plain; charset=utf-8");
            });
  api->Get("/emulator/faults", [list_faults](const httplib::Request&, httplib::Response& response) {
    list_faults(response);
  });
  api->Post("/emulator/faults",
            [this, list_faults](const httplib::Request& request, httplib::Response& response) {
              std::vector<FaultSetting> settings;
              std::string_view body = request.body;
              try {
                while (!body.empty()) {
                  const std::size_t end = body.find('\n');
                  const std::string_view line = TrimSpaces(body.substr(0, end));
                  body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
                  if (!line.empty() && line != "\r") settings.push_back(ParseFaultSetting(line));
                }
              } catch (const std::invalid_argument& error) {
                response.status = 400;
                response.set_content(std::string(error.what()) + "\n", "text/plain; charset=utf-8");
                return;
              }
              for (const FaultSetting& setting : settings) faults.Apply(setting);
              list_faults(response);
            });
}

void Emulator::Parts::Bind() {
  login_port = BindPort(*login, options.login_port, "login");
  api_port = BindPort(*api, options.api_port, "api");
  upload_port = BindPort(*upload, options.upload_port, "upload");
  api_tls_port = BindPort(*api_tls, options.api_tls_port, "api over TLS");
  upload_tls_port = BindPort(*upload_tls, options.upload_tls_port, "upload over TLS");
  watch_host = options.watch_host.empty()
                   ? std::string(kLoopback) + ":" + std::to_string(api_port)
                   : options.watch_host;
}

void Emulator::Parts::Listen() {
  for (httplib::Server* server : Servers()) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    listeners.emplace_back([server, finished] {
      server->listen_after_bind();
      finished->store(true);
    });
    // Stop() only reaches a server that runs, so wait for that here.
    while (!server->is_running() && !finished->load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server->is_running()) throw std::runtime_error("a listener failed to start");
  }
}

Emulator::Emulator(Options options) : parts_(std::make_unique<Parts>(std::move(options))) {}

// The threads are joined before the folder is removed, so no listener is still using it. The
// error_code form of remove_all reports a failure instead of throwing, which would end the process
// if it left a destructor.
Emulator::~Emulator() {
  Stop();
  if (parts_->owns_data_dir) {
    std::error_code ignored;
    std::filesystem::remove_all(parts_->data_dir, ignored);
  }
}

void Emulator::Start() {
  if (parts_->started) throw std::logic_error("the emulator runs already");
  parts_->started = true;
  // OpenSSL writes with write(2): a peer that leaves in the middle of a TLS
  // reply would otherwise end the whole process with SIGPIPE.
  static std::once_flag ignore_broken_pipes;
  std::call_once(ignore_broken_pipes, [] { std::signal(SIGPIPE, SIG_IGN); });
  try {
    parts_->Prepare();
    parts_->MakeListeners();
    parts_->Bind();  // the watch host may name the API port, and the routes use it
    parts_->RegisterRoutes();
    parts_->Listen();
  } catch (...) {
    Stop();
    throw;
  }
}

void Emulator::Stop() {
  for (httplib::Server* server : parts_->Servers()) {
    if (server != nullptr) server->stop();
  }
  for (std::thread& listener : parts_->listeners) listener.join();
  parts_->listeners.clear();
  parts_->folder_lock.reset();
}

// The ports read 0 until Listen has bound them, then give the real number even where the options
// asked for any free port.
uint16_t Emulator::login_port() const { return parts_->login_port; }
uint16_t Emulator::api_port() const { return parts_->api_port; }
uint16_t Emulator::upload_port() const { return parts_->upload_port; }
uint16_t Emulator::api_tls_port() const { return parts_->api_tls_port; }
uint16_t Emulator::upload_tls_port() const { return parts_->upload_tls_port; }
const std::filesystem::path& Emulator::data_dir() const { return parts_->data_dir; }

std::vector<std::pair<std::string, std::string>> Emulator::Environment() const {
  const Options& options = parts_->options;
  const auto route = [](const std::string& host, int port, uint16_t to) {
    return host + ":" + std::to_string(port) + ":" + kLoopback + ":" + std::to_string(to) + ",";
  };
  const std::string& watch_host = parts_->watch_host;
  // Only a watch host by name gets a route, for tools that fetch its pages:
  // one with a port is reached as it is.
  const std::string watch_route =
      watch_host.find(':') == std::string::npos ? route(watch_host, 80, parts_->api_port) : "";
  std::string routes = route(options.login_host, 443, parts_->login_port) +
                       route(options.api_host, 80, parts_->api_port) +
                       route(options.upload_host, 80, parts_->upload_port) + watch_route +
                       route(options.api_host, 443, parts_->api_tls_port) +
                       route(options.upload_host, 443, parts_->upload_tls_port);
  routes.pop_back();
  return {
      {"REELPOST_LOGIN_HOST", options.login_host},
      {"REELPOST_API_HOST", options.api_host},
      {"REELPOST_UPLOAD_HOST", options.upload_host},
      {"REELPOST_WATCH_HOST", watch_host},
      {"REELPOST_CONNECT_TO", routes},
      {"REELPOST_CA_FILE", (parts_->data_dir / "ca.pem").string()},
      {"REELPOST_DEVELOPER_KEY", options.developer_key},
  };
}

std::string Emulator::ExportLines() const {
  std::string lines;
  // Values are quoted because a data folder, and so the certificate path, may contain spaces.
  for (const auto& [name, value] : Environment()) {
    lines += "export " + name + "=" + ShellQuote(value) + "\n";
  }
  return lines;
}

// Uses the loopback address rather than the watch host, so a browser can open it without the
// routes from Environment. The caller appends the video id.
std::string Emulator::WatchPageAddress() const {
  return std::string("http://") + kLoopback + ":" + std::to_string(parts_->api_port) + "/watch?v=";
}

std::string Emulator::StateJson() const { return parts_->StateJson(); }

std::size_t Emulator::ExpireSessions() {
  return parts_->sessions ? parts_->sessions->ExpireAll() : 0;
}

// A malformed line throws while it is parsed, before any fault changes.
void Emulator::SetFault(std::string_view line) { parts_->faults.Apply(ParseFaultSetting(line)); }

// Gives nullopt for an unknown token, and also once the challenge has been answered or pushed out
// by newer ones.
std::optional<std::string> Emulator::CaptchaAnswer(std::string_view token) const {
  return parts_->challenges.AnswerForToken(token);
}

}  // namespace reelpost::emulator
