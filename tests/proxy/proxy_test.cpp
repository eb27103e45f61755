// The account and upload exchanges through real proxies on loopback: an HTTP
// proxy (tinyproxy) without and with Basic authentication, a SOCKS5 proxy
// (microsocks) without and with a user and password, names resolved by the
// proxy (socks5h://), and no_proxy exceptions. Each proxy is started here
// and stopped when its test ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reelpost/reelpost.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"
#include "support/service_hosts.h"

// Passed to posix_spawnp, so the proxy inherits the environment as it is at that moment.
extern char** environ;

namespace reelpost::testing {
namespace {

using namespace std::chrono_literals;

// Binds to port 0, so the system picks a free port, and reads the choice back. The socket is
// closed before returning so that the proxy can bind the port itself.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Makes a real connection and drops it without sending a byte.
bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A proxy program in the foreground, its output in a log file; stopped and
// reaped by the destructor.
class ProxyProcess {
 public:
  // Returns once the port accepts, the start has failed or ten seconds have passed. It reports
  // none of these itself, so callers must ask running() afterwards.
  ProxyProcess(std::vector<std::string> arguments, std::string log, uint16_t port)
      : log_(std::move(log)), port_(port) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must come after the open: it copies whatever descriptor 1 is by then, which sends both
    // output streams to the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    // The pointers reach into the by-value arguments, which live until the constructor returns.
    // The list has to end in a null pointer.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pid_ > 0 && !Accepts(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
  ~ProxyProcess() {
    // The guard matters because kill with a pid of -1 signals every process the caller is allowed
    // to signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would stop and reap the same process a second time.
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  bool running() const { return pid_ > 0 && Accepts(port_); }
  std::string Log() const { return ReadFile(log_); }

 private:
  std::string log_;
  uint16_t port_;
  pid_t pid_ = -1;
};

enum class Proxy { kHttp, kSocks5 };

// One row of the test table; the defaults describe an open proxy reached over http that works.
// What the proxy demands and what the URL offers are separate fields, so a row can offer the wrong
// password.
struct Case {
  const char* name;
  Proxy proxy;
  bool with_credentials = false;  // the proxy requires a user and password
  const char* given = "";         // what the proxy URL carries: "" or "user:password@"
  const char* scheme = "http";
  bool bypassed = false;  // no_proxy names the service hosts
  bool works = true;
};

// These must agree with the "editor:s3cret-pass@" written out in kCases, or the cases with the
// right password would fail.
constexpr char kUser[] = "editor";
constexpr char kPassword[] = "s3cret-pass";

// Runs each case against three loopback service hosts, with a freshly started proxy in between.
// The library is not told about the proxy directly; it has to pick it up from the environment.
class ProxyTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    const char* program = c.proxy == Proxy::kHttp ? "tinyproxy" : "microsocks";
    // The shell's "command -v" fails if the program is not on the path. Skipping here also keeps
    // the test body from running, where proxy_ would be null.
    if (::system((std::string("command -v ") + program + " >/dev/null").c_str()) != 0) {
      GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
    }
    port_ = FreePort();
    proxy_ = c.proxy == Proxy::kHttp ? StartTinyproxy(c) : StartMicrosocks(c);
    ASSERT_TRUE(proxy_->running()) << program << " did not start: " << proxy_->Log();

    const std::string url =
        std::string(c.scheme) + "://" + c.given + "127.0.0.1:" + std::to_string(port_);
    // The test runner says no_proxy=*; each case decides for itself here.
    settings_.emplace_back("no_proxy", c.bypassed ? "reelpost.test" : "");
    settings_.emplace_back("NO_PROXY", c.bypassed ? "reelpost.test" : "");
    // Set only after the proxy was started, so the proxy does not inherit settings that point at
    // itself.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
      settings_.emplace_back(name, url);
    }
  }

  std::unique_ptr<ProxyProcess> StartTinyproxy(const Case& c) {
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                         "LogLevel Connect\nLogFile \"" +
                         folder_.path() + "/proxy.log\"\n";
    // Once tinyproxy has a ConnectPort line it allows CONNECT tunnels to the listed ports only, so
    // every service port has to be named.
    for (uint16_t port : {hosts_.login.port(), hosts_.api.port(), hosts_.upload.port()}) {
      config += "ConnectPort " + std::to_string(port) + "\n";
    }
    if (c.with_credentials) config += std::string("BasicAuth ") + kUser + " " + kPassword + "\n";
    const std::string path = folder_.WriteFile("tinyproxy.conf", config);
    // The -d option keeps tinyproxy in the foreground. If it detached, pid_ would no longer be the
    // process to stop.
    return std::make_unique<ProxyProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", path}, folder_.path() + "/stdout.log",
        port_);
  }

  std::unique_ptr<ProxyProcess> StartMicrosocks(const Case& c) {
    std::vector<std::string> arguments{"microsocks", "-i", "127.0.0.1", "-p",
                                       std::to_string(port_)};
    if (c.with_credentials) {
      arguments.insert(arguments.end(), {"-u", kUser, "-P", kPassword});
    }
    return std::make_unique<ProxyProcess>(arguments, folder_.path() + "/proxy.log", port_);
  }

  // tinyproxy writes the LogFile named in its configuration, apart from its captured output; for
  // microsocks the captured output is the log.
  std::string ProxyLog() const {
    return GetParam().proxy == Proxy::kHttp ? ReadFile(folder_.path() + "/proxy.log")
                                            : proxy_->Log();
  }

  // Destruction runs from the bottom up: the settings go first, then the proxy is stopped while
  // the folder with its log and the service hosts still exist.
  ServiceHosts hosts_;
  TempDir folder_;
  uint16_t port_ = 0;
  std::unique_ptr<ProxyProcess> proxy_;
  std::list<ScopedEnv> settings_;
};

// Signs in, fetches the categories and uploads a 3 MiB file, then reads the proxy's log to see
// which way the traffic went. Where the proxy refuses the password, the account calls must fail
// with a network error instead.
TEST_P(ProxyTest, SignInCategoriesAndUploadGoThroughTheProxy) {
  const Case& c = GetParam();
  hosts_.login.SetReply({.status = 200, .body = "Auth=token\nYouTubeUser=alice\n"});
  hosts_.api.SetReply({.body = "<app:categories xmlns:app='http://www.w3.org/2007/app'/>"});
  hosts_.upload.SetReply(
      {.status = 201,
       .body = "<entry xmlns='http://www.w3.org/2005/Atom'><id>tag:x:videos/V1</id></entry>"});

  IYouTubeInfo* account = CreateYouTubeInfo();
  const int32_t signed_in = account->Login(u"alice@example.com", u"secret");
  EXPECT_EQ(signed_in, c.works ? 1 : 0);
  EXPECT_EQ(account->FetchCategories(), c.works ? 1 : 0);
  if (!c.works) {
    ReelpostFailure failure{};
    failure.size = sizeof failure;
    ASSERT_EQ(ReelpostGetLastFailure(account, &failure), 1);
    EXPECT_EQ(failure.kind, REELPOST_FAILURE_NETWORK);
    // The refusal came from the proxy, so the sign-in with its password must not have reached the
    // service.
    EXPECT_TRUE(hosts_.login.Requests().empty());
  }
  if (signed_in == 1) {
    account->SetVideoInfo(u"Cut", u"", u"", u"Film", u"public");
    const std::string path = folder_.WriteFile("cut.mp4", std::string(3u << 20, 'v'));
    // Turns each byte into one UTF-16 unit, which is right for an ASCII path only.
    const std::u16string wide(path.begin(), path.end());
    RecordingSink sink;
    IGDataUploadThread* job = CreateGDataUploadThread(&sink, account, wide.c_str());
    ASSERT_TRUE(job->Start());
    EXPECT_EQ(job->Wait(), 0u);
    EXPECT_EQ(job->GetHttpStatus(), 201);
    // The job was created on the account, so it is released first.
    ReleaseGDataUploadThread(job);
    ASSERT_TRUE(hosts_.upload.WaitForRequests(1, 30s));
    EXPECT_TRUE(hosts_.upload.Requests().at(0).body_complete);
  }
  ReleaseYouTubeInfo(account);

  const std::string log = ProxyLog();
  // The port tells the sign-in apart in the log, as each service host listens on its own.
  const std::string login_port = std::to_string(hosts_.login.port());
  if (c.bypassed) {
    EXPECT_EQ(log.find(login_port), std::string::npos) << "no_proxy hosts went through it";
  } else if (c.works) {
    EXPECT_NE(log.find(login_port), std::string::npos) << "the proxy saw no sign-in:\n" << log;
  }
  // Checked in every case, including those where the proxy turned the user away.
  EXPECT_EQ(log.find(kPassword), std::string::npos) << "a credential reached the log";
}

// The bypassed case still has a live proxy behind it, so a no_proxy setting that is ignored shows
// up in the log and not as a failed connection. Both wrong-password rows keep the right user name,
// so the password alone is refused.
const Case kCases[] = {
    {.name = "HttpProxy", .proxy = Proxy::kHttp},
    {.name = "HttpProxyWithBasicAuth",
     .proxy = Proxy::kHttp,
     .with_credentials = true,
     .given = "editor:s3cret-pass@"},
    {.name = "HttpProxyWithWrongPassword",
     .proxy = Proxy::kHttp,
     .with_credentials = true,
     .given = "editor:wrong@",
     .works = false},
    {.name = "HttpProxyBypassedByNoProxy", .proxy = Proxy::kHttp, .bypassed = true},
    {.name = "Socks5", .proxy = Proxy::kSocks5, .scheme = "socks5"},
    {.name = "Socks5ResolvingNames", .proxy = Proxy::kSocks5, .scheme = "socks5h"},
    {.name = "Socks5WithPassword",
     .proxy = Proxy::kSocks5,
     .with_credentials = true,
     .given = "editor:s3cret-pass@",
     .scheme = "socks5h"},
    {.name = "Socks5WithWrongPassword",
     .proxy = Proxy::kSocks5,
     .with_credentials = true,
     .given = "editor:wrong@",
     .scheme = "socks5h",
     .works = false},
};

// Uses the row's name as the test's suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(RealProxies, ProxyTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace reelpost::testing
