// The connection cache of sessions that opt in: what is reused, what is
// never reused, how far it grows and how a test empties it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "support/loopback_server.h"

namespace reelpost::platform {
namespace {

using testing::LoopbackServer;
using testing::ScopedEnv;

constexpr char kHost[] = "secure.reelpost.test";

// Sockets of this process connected to 127.0.0.1:port.
int SocketsTo(uint16_t port) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      ++count;
    }
  }
  return count;
}

// One whole exchange in a session of its own, as the account code makes
// them; the reply is read to its end, so the connection may be kept.
Status Exchange(bool shared, const char* host = kHost) {
  InternetSession session("Clipwright");
  session.SetSharedConnections(shared);
  HttpConnection connection(session, host, 443);
  HttpRequest request(connection, "GET", "/feed", /*secure=*/true);
  if (Status status = request.Send(); !status.ok()) return status;
  std::byte buffer[512];
  for (;;) {
    std::size_t read = 0;
    if (Status status = request.Read(buffer, read); !status.ok()) return status;
    if (read == 0) return Status::Ok();
  }
}

class SharedConnectionsTest : public ::testing::Test {
 protected:
  SharedConnectionsTest() {
    server_.SetReply({.status = 200, .body = "feed"});
    FlushSharedConnections();
  }
  ~SharedConnectionsTest() override { FlushSharedConnections(); }

  LoopbackServer server_{{.tls = true, .tls_host_name = kHost}};
  const std::string ca_file_ = server_.WriteCaFile();
  ScopedEnv ca_{"REELPOST_CA_FILE", ca_file_};
  ScopedEnv connect_to_{"REELPOST_CONNECT_TO", server_.ConnectToEntry(kHost, 443)};
  ScopedEnv no_proxy_{"no_proxy", "*"};
};

// The sockets are closed after the transfers that opened them are gone: a
// close callback left on the connection would point at freed memory (the
// sanitizer build catches that).
TEST_F(SharedConnectionsTest, SessionsReuseOneConnectionUntilFlushed) {
  ASSERT_EQ(Exchange(true), Status::Ok());
  ASSERT_EQ(Exchange(true), Status::Ok());
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(SocketsTo(server_.port()), 1);

  FlushSharedConnections();
  EXPECT_EQ(SocketsTo(server_.port()), 0);
  ASSERT_EQ(Exchange(true), Status::Ok());
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  ASSERT_TRUE(server_.WaitForRequests(3, std::chrono::seconds(10)));
}

TEST_F(SharedConnectionsTest, UnsharedAndStreamedRequestsKeepTheirOwn) {
  ASSERT_EQ(Exchange(false), Status::Ok());
  ASSERT_EQ(Exchange(false), Status::Ok());
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  EXPECT_EQ(SocketsTo(server_.port()), 0);

  ASSERT_EQ(Exchange(true), Status::Ok());
  {
    InternetSession session("Clipwright");
    session.SetSharedConnections(true);
    HttpConnection connection(session, kHost, 443);
    HttpRequest request(connection, "POST", "/upload", /*secure=*/true);
    const std::string body = "streamed";
    ASSERT_EQ(request.BeginSend(body.size()), Status::Ok());
    std::size_t written = 0;
    ASSERT_EQ(request.Write(std::as_bytes(std::span(body)), written), Status::Ok());
    ASSERT_EQ(request.End(), Status::Ok());
  }
  EXPECT_EQ(server_.ConnectionCount(), 4u);
  EXPECT_EQ(SocketsTo(server_.port()), 1);  // the shared one, not the stream's
}

// Each change comes after one exchange under the old settings; the next
// exchange must connect anew.
struct SettingsChange {
  const char* name;
  void (*change)(const std::string& ca_file, const std::string& connect_to,
                 std::vector<std::unique_ptr<ScopedEnv>>& scopes);
  friend void PrintTo(const SettingsChange& change, std::ostream* out) { *out << change.name; }
};

class ChangedSettingsTest : public SharedConnectionsTest,
                            public ::testing::WithParamInterface<SettingsChange> {};

TEST_P(ChangedSettingsTest, NeverMeetAConnectionMadeUnderTheOldOnes) {
  ASSERT_EQ(Exchange(true), Status::Ok());
  std::vector<std::unique_ptr<ScopedEnv>> scopes;
  GetParam().change(ca_file_, server_.ConnectToEntry(kHost, 443), scopes);
  ASSERT_EQ(Exchange(true), Status::Ok());
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedSettingsTest,
    ::testing::Values(
        SettingsChange{"CaFileElsewhere",
                       [](const std::string& ca_file, const std::string&, auto& scopes) {
                         const std::string other = ca_file + ".copy";
                         std::ofstream(other, std::ios::binary) << Contents(ca_file);
                         scopes.push_back(std::make_unique<ScopedEnv>("REELPOST_CA_FILE", other));
                       }},
        SettingsChange{"CaFileReplacedInPlace",
                       [](const std::string& ca_file, const std::string&, auto&) {
                         const std::string fresh = ca_file + ".new";
                         std::ofstream(fresh, std::ios::binary) << Contents(ca_file);
                         std::filesystem::rename(fresh, ca_file);
                       }},
        SettingsChange{"ConnectToWithAnotherEntry",
                       [](const std::string&, const std::string& connect_to, auto& scopes) {
                         scopes.push_back(std::make_unique<ScopedEnv>(
                             "REELPOST_CONNECT_TO",
                             connect_to + ",spare.reelpost.test:80:127.0.0.1:9"));
                       }},
        SettingsChange{"ProxyVariable",
                       [](const std::string&, const std::string&, auto& scopes) {
                         // no_proxy=* keeps the route direct; only the setting differs.
                         scopes.push_back(
                             std::make_unique<ScopedEnv>("https_proxy", "http://127.0.0.1:9"));
                       }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(SharedConnectionsTest, AtMostEightSettingsKeepAConnection) {
  const std::string entry = server_.ConnectToEntry(kHost, 443);
  for (int i = 0; i < 10; ++i) {
    ScopedEnv connect_to("REELPOST_CONNECT_TO",
                         entry + ",spare" + std::to_string(i) + ".reelpost.test:80:127.0.0.1:9");
    ASSERT_EQ(Exchange(true), Status::Ok());
  }
  EXPECT_EQ(server_.ConnectionCount(), 10u);
  EXPECT_EQ(SocketsTo(server_.port()), 8);
}

// A share serves one transfer at a time: concurrent exchanges under the
// same settings each get one, never more than there are threads.
TEST_F(SharedConnectionsTest, ConcurrentExchangesNeverShareAConnectionAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < kEach; ++i) {
        if (!Exchange(true).ok()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(server_.WaitForRequests(kThreads * kEach, std::chrono::seconds(10)));
  EXPECT_GE(server_.ConnectionCount(), 1u);
  EXPECT_LE(server_.ConnectionCount(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace reelpost::platform
