#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/sha256.h"

namespace reelpost::testing {
namespace {

using namespace std::chrono_literals;

// A raw client, for checking the exact bytes in both directions.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  void Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Everything until the server closes; `error` gets the errno that ended it (0 for a FIN).
  std::string ReadUntilClosed(int* error = nullptr) {
    std::string received;
    char buffer[4096];
    for (;;) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (error != nullptr) *error = got == 0 ? 0 : errno;
        return received;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Reads exactly `size` bytes (fewer if the stream ends).
  std::string Read(std::size_t size) {
    std::string received;
    char buffer[4096];
    while (received.size() < size) {
      ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, size - received.size()), 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
  }

 private:
  int fd_;
  bool connected_ = false;
};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

LoopbackServer::Options TlsOptions(std::string host_name) {
  LoopbackServer::Options options;
  options.tls = true;
  options.tls_host_name = std::move(host_name);
  return options;
}

LoopbackServer::Options StoreLimitOptions(std::size_t limit) {
  LoopbackServer::Options options;
  options.body_store_limit = limit;
  return options;
}

Reply BodyReply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

Faults NeverAnswer() {
  Faults faults;
  faults.never_answer = true;
  return faults;
}

Faults CloseAfterHead() {
  Faults faults;
  faults.close_after_head = true;
  return faults;
}

Faults ResetAfter(uint64_t bytes) {
  Faults faults;
  faults.reset_after_body_bytes = bytes;
  return faults;
}

Faults ReplyAfter(uint64_t bytes) {
  Faults faults;
  faults.reply_after_body_bytes = bytes;
  return faults;
}

Faults StallAfter(uint64_t bytes, std::chrono::milliseconds duration) {
  Faults faults;
  faults.stall_after_body_bytes = bytes;
  faults.stall_for = duration;
  return faults;
}

Faults Throttle(uint32_t bytes_per_second) {
  Faults faults;
  faults.read_bytes_per_second = bytes_per_second;
  return faults;
}

struct Exchange {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
};

// A body made on the fly so a huge upload needs no memory; byte i is a
// function of i, so the expected digest can be computed the same way.
class PatternBody {
 public:
  explicit PatternBody(uint64_t size) : size_(size) {}
  static char ByteAt(uint64_t index) {
    return static_cast<char>((index * 131 + index / 4099) & 0xff);
  }
  std::size_t Fill(char* buffer, std::size_t capacity) {
    std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(capacity, size_ - offset_));
    for (std::size_t i = 0; i < count; ++i) buffer[i] = ByteAt(offset_ + i);
    offset_ += count;
    return count;
  }
  uint64_t size() const { return size_; }

 private:
  uint64_t size_;
  uint64_t offset_ = 0;
};

struct CurlRequest {
  std::string url;
  std::string connect_to;
  std::string ca_file = {};
  PatternBody* upload = nullptr;
};

Exchange Perform(const CurlRequest& request) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  Exchange exchange;
  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  std::unique_ptr<curl_slist, SlistDeleter> connect_to(
      curl_slist_append(nullptr, request.connect_to.c_str()));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_TO, connect_to.get());
  if (!request.ca_file.empty())
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, request.ca_file.c_str());
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  if (request.upload != nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.upload->size()));
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, request.upload);
    curl_easy_setopt(
        curl.get(), CURLOPT_READFUNCTION,
        +[](char* buffer, std::size_t size, std::size_t count, void* body) {
          return static_cast<PatternBody*>(body)->Fill(buffer, size * count);
        });
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &exchange.body);
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
      });
  exchange.result = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &exchange.status);
  return exchange;
}

TEST(LoopbackServerTest, RecordsRequestsByteExactAndKeepsTheConnection) {
  LoopbackServer server;
  server.SetHandler([](const RecordedRequest& request) {
    Reply reply;
    reply.status = 201;
    reply.headers = {{"X-Echo", request.target}};
    reply.body = request.body;
    return reply;
  });
  const std::string first_head =
      "POST /feeds/x?a=1&b=%20 HTTP/1.1\r\nHost: api.reelpost.test\r\nX-Empty:\r\n"
      "Content-Type: text/plain\r\nX-Spaced:   two words  \r\nContent-Length: 5\r\n\r\n";
  const std::string second_head = "GET /second HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.Send(first_head + "hello");
  const std::string first_reply =
      "HTTP/1.1 201 Created\r\nX-Echo: /feeds/x?a=1&b=%20\r\nContent-Length: 5\r\n\r\nhello";
  EXPECT_EQ(client.Read(first_reply.size()), first_reply);
  client.Send(second_head);
  EXPECT_EQ(client.ReadUntilClosed(),
            "HTTP/1.1 201 Created\r\nX-Echo: /second\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");

  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].head, first_head);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/feeds/x?a=1&b=%20");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(requests[0].headers, (Headers{{"Host", "api.reelpost.test"},
                                          {"X-Empty", ""},
                                          {"Content-Type", "text/plain"},
                                          {"X-Spaced", "two words"},
                                          {"Content-Length", "5"}}));
  EXPECT_EQ(requests[0].Header("content-type"), "text/plain");
  EXPECT_EQ(requests[0].Header("Missing"), std::nullopt);
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[0].body_sha256, Sha256Hex("hello"));
  EXPECT_TRUE(requests[0].body_complete);
  EXPECT_EQ(requests[1].head, second_head);
  EXPECT_EQ(requests[1].body_bytes, 0u);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(LoopbackServerTest, RefusesAMalformedHead) {
  LoopbackServer server;
  RawClient client(server.port());
  client.Send("NOT A REQUEST\r\n\r\n");
  EXPECT_TRUE(client.ReadUntilClosed().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  EXPECT_EQ(server.Requests()[0].head, "NOT A REQUEST\r\n\r\n");
}

TEST(LoopbackServerTest, TlsChainIsAcceptedForTheCertificateNameOnly) {
  LoopbackServer server(TlsOptions("login.reelpost.test"));
  server.SetReply(BodyReply("Auth=token\n"));
  ASSERT_FALSE(server.ca_certificate_pem().empty());
  const std::string ca_file = server.WriteCaFile();

  Exchange good = Perform({.url = "https://login.reelpost.test/accounts/ClientLogin",
                           .connect_to = server.ConnectToEntry("login.reelpost.test", 443),
                           .ca_file = ca_file});
  EXPECT_EQ(good.result, CURLE_OK) << curl_easy_strerror(good.result);
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, "Auth=token\n");

  Exchange wrong_name = Perform({.url = "https://other.reelpost.test/",
                                 .connect_to = server.ConnectToEntry("other.reelpost.test", 443),
                                 .ca_file = ca_file});
  EXPECT_EQ(wrong_name.result, CURLE_PEER_FAILED_VERIFICATION);

  LoopbackServer stranger(TlsOptions("login.reelpost.test"));
  Exchange wrong_ca = Perform({.url = "https://login.reelpost.test/",
                               .connect_to = server.ConnectToEntry("login.reelpost.test", 443),
                               .ca_file = stranger.WriteCaFile()});
  EXPECT_EQ(wrong_ca.result, CURLE_PEER_FAILED_VERIFICATION);

  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/accounts/ClientLogin");
}

TEST(LoopbackServerTest, HashesAHugeBodyButStoresOnlyItsStart) {
  constexpr uint64_t kSize = 64ull << 20;
  constexpr std::size_t kStored = 1000;
  LoopbackServer server(StoreLimitOptions(kStored));
  PatternBody body(kSize);
  Exchange exchange = Perform({.url = "http://uploads.reelpost.test/upload",
                               .connect_to = server.ConnectToEntry("uploads.reelpost.test", 80),
                               .upload = &body});
  ASSERT_EQ(exchange.result, CURLE_OK) << curl_easy_strerror(exchange.result);

  Sha256 digest;
  PatternBody replay(kSize);
  std::string piece(1 << 20, '\0');
  std::string start;
  while (std::size_t count = replay.Fill(piece.data(), piece.size())) {
    digest.Update(std::string_view(piece.data(), count));
    if (start.empty()) start = piece.substr(0, kStored);
  }
  const std::string hex = digest.Hex();

  ASSERT_EQ(server.Requests().size(), 1u);
  const RecordedRequest request = server.Requests()[0];
  EXPECT_EQ(request.body_bytes, kSize);
  EXPECT_TRUE(request.body_complete);
  EXPECT_EQ(request.body_sha256, hex);
  EXPECT_EQ(request.body, start);
}

TEST(LoopbackServerTest, ResetMidBodyIsAnErrorForTheClient) {
  LoopbackServer server;
  server.SetFaults(ResetAfter(64 * 1024));
  PatternBody body(8u << 20);
  Exchange exchange = Perform({.url = "http://uploads.reelpost.test/upload",
                               .connect_to = server.ConnectToEntry("uploads.reelpost.test", 80),
                               .upload = &body});
  EXPECT_NE(exchange.result, CURLE_OK);
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  EXPECT_EQ(server.Requests()[0].body_bytes, 64u * 1024);
  EXPECT_FALSE(server.Requests()[0].body_complete);
}

// How each fault looks to a raw client that sends a head and 100 body bytes.
struct FaultCase {
  const char* name;
  Faults faults;
  int expected_errno;          // of the read that ends the stream
  const char* expected_reply;  // prefix of what the client reads
  uint64_t expected_body_bytes;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, ClientSeesTheFault) {
  const FaultCase& fault = GetParam();
  LoopbackServer server;
  Reply too_large;
  too_large.status = 413;
  server.SetReply(too_large);
  server.SetFaults(fault.faults);
  RawClient client(server.port());
  client.Send("PUT /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" +
              std::string(100, 'b'));
  int error = -1;
  std::string received = client.ReadUntilClosed(&error);
  EXPECT_TRUE(received.starts_with(fault.expected_reply)) << received;
  EXPECT_EQ(error, fault.expected_errno);
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  EXPECT_EQ(server.Requests()[0].body_bytes, fault.expected_body_bytes);
  EXPECT_EQ(server.Requests()[0].body_complete, fault.expected_body_bytes == 100);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Values(FaultCase{"CloseAfterHead", CloseAfterHead(), 0, "", 0},
                                           FaultCase{"ResetAfterBodyBytes", ResetAfter(10),
                                                     ECONNRESET, "", 10},
                                           FaultCase{"ReplyAfterBodyBytes", ReplyAfter(40), 0,
                                                     "HTTP/1.1 413 Content Too Large\r\n", 40},
                                           FaultCase{"StallThenAnswer", StallAfter(50, 50ms), 0,
                                                     "HTTP/1.1 413 Content Too Large\r\n", 100}),
                         [](const ::testing::TestParamInfo<FaultCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(LoopbackServerTest, ThrottledReadsKeepTheAverageRate) {
  LoopbackServer server;
  server.SetFaults(Throttle(64 * 1024));
  PatternBody body(32 * 1024);
  auto start = std::chrono::steady_clock::now();
  Exchange exchange = Perform({.url = "http://uploads.reelpost.test/upload",
                               .connect_to = server.ConnectToEntry("uploads.reelpost.test", 80),
                               .upload = &body});
  ASSERT_EQ(exchange.result, CURLE_OK);
  // The limit itself, not a speed target: 32 KiB at 64 KiB/s cannot take less than half a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(server.Requests()[0].body_bytes, 32u * 1024);
}

// A server stuck in a fault still stops at once, and its client is let go.
class StuckServerTest : public ::testing::TestWithParam<Faults> {};

TEST_P(StuckServerTest, DestructorReturnsPromptly) {
  auto server = std::make_unique<LoopbackServer>();
  server->SetFaults(GetParam());
  const std::string connect_to = server->ConnectToEntry("api.reelpost.test", 80);
  auto client = std::async(std::launch::async, [connect_to] {
    PatternBody body(1000);
    return Perform({.url = "http://api.reelpost.test/", .connect_to = connect_to, .upload = &body});
  });
  if (GetParam().never_answer) {
    ASSERT_TRUE(server->WaitForRequests(1, 10s));
  } else {
    while (server->ConnectionCount() == 0) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
  }
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_EQ(client.wait_for(30s), std::future_status::ready);
  EXPECT_NE(client.get().result, CURLE_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, StuckServerTest,
                         ::testing::Values(NeverAnswer(), StallAfter(10, std::chrono::hours(1))));

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<X509, decltype(&X509_free)> ParseCertificate(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free};
}

TEST(CertificateAuthorityTest, SignsEveryNameAndWritesTheKeyPrivately) {
  const tls::ServerCredentials credentials =
      tls::MakeServerCredentials({"accounts.reelpost.test", "localhost"});
  auto ca = ParseCertificate(credentials.ca_certificate_pem);
  auto server = ParseCertificate(credentials.server_certificate_pem);
  ASSERT_TRUE(ca && server);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(server.get()), 0);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ca_key(X509_get_pubkey(ca.get()),
                                                             EVP_PKEY_free);
  EXPECT_EQ(X509_verify(server.get(), ca_key.get()), 1);
  for (const char* name : {"accounts.reelpost.test", "localhost"}) {
    EXPECT_EQ(X509_check_host(server.get(), name, 0, 0, nullptr), 1) << name;
  }
  EXPECT_EQ(X509_check_host(server.get(), "other.reelpost.test", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);

  TempDir folder;
  const std::filesystem::path target = std::filesystem::path(folder.path()) / "tls";
  tls::WriteCredentials(credentials, target);
  EXPECT_EQ(ReadText(target / "ca.pem"), credentials.ca_certificate_pem);
  EXPECT_EQ(ReadText(target / "server.pem"), credentials.server_certificate_pem);
  EXPECT_EQ(ReadText(target / "server.key"), credentials.server_private_key_pem);
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(target / "server.key").permissions() & perms::all,
            perms::owner_read | perms::owner_write);
}

TEST(ScopedEnvTest, RestoresThePreviousValueOrAbsence) {
  ::unsetenv("REELPOST_SUPPORT_TEST");
  {
    ScopedEnv outer("REELPOST_SUPPORT_TEST", "outer");
    {
      ScopedEnv inner("REELPOST_SUPPORT_TEST", "inner");
      EXPECT_STREQ(std::getenv("REELPOST_SUPPORT_TEST"), "inner");
    }
    EXPECT_STREQ(std::getenv("REELPOST_SUPPORT_TEST"), "outer");
  }
  EXPECT_EQ(std::getenv("REELPOST_SUPPORT_TEST"), nullptr);
}

TEST(TempDirTest, RemovesItsFolderWithContent) {
  std::string path;
  {
    TempDir folder;
    path = folder.path();
    std::string file = folder.WriteFile("a.txt", std::string("x\0y", 3));
    EXPECT_EQ(std::filesystem::file_size(file), 3u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace reelpost::testing
