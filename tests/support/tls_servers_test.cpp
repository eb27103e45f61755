// TLS test servers on Linux: terminated in the test process, and through
// the native relay exactly as the Windows tests use it.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/loopback_server.h"
#include "support/socket.h"
#include "support/tls_relay/tls_relay.h"
#include "support/tls_relay_client.h"
#include "tls/certificate_authority.h"

namespace reelpost::testing {
namespace {

using namespace std::chrono_literals;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer came to. The defaults stand where curl got no further: a refused handshake
// leaves status at 0 and body empty, with the reason in result.
struct Exchange {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
};

// Makes one blocking GET. The URL keeps the public host name, so SNI and the certificate check use
// that name, while connect_to sends the TCP connection to a loopback port instead. A peer is
// accepted only if its chain leads to a CA that curl trusts, which is what ca_file supplies.
Exchange Get(const std::string& url, const std::string& connect_to, const std::string& ca_file) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  Exchange exchange;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would be process-wide while servers
  // and relays run on other threads here.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  // libcurl keeps the pointer and does not copy the list, so entries has to stay alive until
  // curl_easy_perform has returned.
  std::unique_ptr<curl_slist, SlistDeleter> entries(curl_slist_append(nullptr, connect_to.c_str()));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_TO, entries.get());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &exchange.body);
  // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic
  // and could not convert a closure object by itself.
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        // Any other return value would make curl abort the transfer with a write error.
        return size * count;
      });
  exchange.result = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &exchange.status);
  return exchange;
}

LoopbackServer::Options TlsOptions(std::string host_name, bool through_relay,
                                   bool expired = false) {
  LoopbackServer::Options options;
  options.tls = true;
  options.tls_host_name = std::move(host_name);
  options.tls_certificate_expired = expired;
  options.tls_through_relay = through_relay;
  return options;
}

// A relay in this process, found the way a Windows test finds the native
// one: through the state file named by REELPOST_TEST_TLS_RELAY.
class RelayInThisProcess {
 public:
  // The initialisers depend on the order of the members below: the relay must be listening before
  // its port can be written, and the file must exist before the environment variable names it.
  RelayInThisProcess()
      : state_file_(folder_.WriteFile("relay.state", std::to_string(relay_.control_port()) + "\n")),
        location_("REELPOST_TEST_TLS_RELAY", state_file_) {}
  relay::TlsRelay& relay() { return relay_; }

 private:
  // Declaration order is construction order, so keep it. Destruction runs the other way: the
  // variable goes first and the relay last, so the variable never names a relay that is already
  // gone.
  relay::TlsRelay relay_;
  TempDir folder_;
  std::string state_file_;
  ScopedEnv location_;
};

// --- Both ways of terminating TLS -------------------------------------------

class TlsServerTest : public ::testing::TestWithParam<bool> {
 protected:
  bool through_relay() const { return GetParam(); }
  // Built for both parameter values and before the test body runs, so it outlives the servers a
  // test creates. With the parameter false the server options simply do not ask for it.
  RelayInThisProcess relay_;
};

// Wine's certificate engine refuses a valid P-256 signature whose r or s is
// shorter than 32 bytes (about one in a hundred): the authority never makes
// one.
TEST(CertificateAuthorityTest, EverySignatureIsFullWidth) {
  // Takes the DER signature out of a PEM certificate and measures its two integers. BN_num_bytes
  // ignores leading zeros, so a value below 2^248 counts as 31 bytes or fewer and fails the check.
  const auto full_width = [](const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    const ASN1_BIT_STRING* signature = nullptr;
    // The signature pointer is borrowed from the certificate, so the certificate must outlive its
    // use.
    X509_get0_signature(&signature, nullptr, certificate.get());
    const unsigned char* der = signature->data;
    // d2i_ECDSA_SIG advances the pointer it is given, hence the separate der variable. It returns
    // null for anything that is not an ECDSA signature, and the lambda then answers false.
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
        d2i_ECDSA_SIG(nullptr, &der, signature->length), &ECDSA_SIG_free);
    return parsed && BN_num_bytes(ECDSA_SIG_get0_r(parsed.get())) == 32 &&
           BN_num_bytes(ECDSA_SIG_get0_s(parsed.get())) == 32;
  };
  // Two signatures a round make 600. Each of r and s starts with a zero byte about once in 256, so
  // an authority that did not avoid short values would be expected to show four or five of them
  // here.
  for (int i = 0; i < 300; ++i) {
    const tls::ServerCredentials credentials = tls::MakeServerCredentials({"localhost"});
    ASSERT_TRUE(full_width(credentials.ca_certificate_pem)) << "CA, round " << i;
    ASSERT_TRUE(full_width(credentials.server_certificate_pem)) << "server, round " << i;
  }
}

TEST_P(TlsServerTest, ChainIsAcceptedForTheCertificateNameOnly) {
  LoopbackServer server(TlsOptions("login.reelpost.test", through_relay()));
  server.SetReply(Reply{.body = "Auth=token\n"});
  ASSERT_FALSE(server.ca_certificate_pem().empty());
  const std::string ca_file = server.WriteCaFile();

  const Exchange good = Get("https://login.reelpost.test/accounts/ClientLogin",
                            server.ConnectToEntry("login.reelpost.test", 443), ca_file);
  EXPECT_EQ(good.result, CURLE_OK) << curl_easy_strerror(good.result);
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, "Auth=token\n");

  // The same server is reached under a name its certificate does not carry. The CA is still the
  // right one, so only the name can cause the refusal.
  const Exchange wrong_name = Get("https://other.reelpost.test/",
                                  server.ConnectToEntry("other.reelpost.test", 443), ca_file);
  EXPECT_EQ(wrong_name.result, CURLE_PEER_FAILED_VERIFICATION);

  // The stranger receives no connection; it only lends its CA file. The request below goes to the
  // first server under the correct name, so trust is the one thing that differs.
  LoopbackServer stranger(TlsOptions("login.reelpost.test", through_relay()));
  const Exchange wrong_ca =
      Get("https://login.reelpost.test/", server.ConnectToEntry("login.reelpost.test", 443),
          stranger.WriteCaFile());
  EXPECT_EQ(wrong_ca.result, CURLE_PEER_FAILED_VERIFICATION);

  // A client that refuses the certificate stops before sending any HTTP, so only the first of the
  // three attempts shows up as a request. The assertion also guards the index on the next line.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/accounts/ClientLogin");
  // Each attempt reached the server, refused ones included; through the
  // relay a refused handshake's connection may be counted a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.ConnectionCount() < 3u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.ConnectionCount(), 3u);
}

TEST_P(TlsServerTest, ExpiredCertificateIsRefused) {
  // Name and CA are both right here, which leaves the validity period as the reason for the
  // refusal.
  LoopbackServer server(TlsOptions("login.reelpost.test", through_relay(), true));
  const Exchange expired =
      Get("https://login.reelpost.test/", server.ConnectToEntry("login.reelpost.test", 443),
          server.WriteCaFile());
  EXPECT_EQ(expired.result, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Termination, TlsServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "ThroughRelay" : "InProcess");
                         });

// --- What the relay passes through --------------------------------------------

template <auto Free>
struct Deleter {
  // The freeing function is a template argument, so the deleter holds no state and unique_ptr can
  // default-construct it. The decltype form used elsewhere has to be handed the function pointer
  // each time.
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

// A raw TLS client that verifies the server and tells how the stream ended.
class TlsClient {
 public:
  // The value is kOpen until ReadUntilClosed returns. kFailed gathers whatever is not one of the
  // named endings, the client's own receive time-out included.
  enum class End { kOpen, kCloseNotify, kEof, kReset, kFailed };

  // Connects, trusts only the given CA and performs the handshake. On an early return ssl_ stays
  // null and handshaken_ false, so a caller must check handshaken() before it sends or reads.
  TlsClient(uint16_t port, const std::string& ca_pem, const std::string& host)
      : socket_(net::ConnectToLoopback(port)), context_(SSL_CTX_new(TLS_client_method())) {
    std::unique_ptr<BIO, Deleter<BIO_free>> bio(
        BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())));
    std::unique_ptr<X509, Deleter<X509_free>> ca(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // The store takes its own reference to the certificate, so ca may be released when the
    // constructor ends.
    if (!socket_.valid() || !ca ||
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context_.get()), ca.get()) != 1) {
      return;
    }
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    net::SetReceiveTimeout(socket_.get(), 10'000);
    ssl_.reset(SSL_new(context_.get()));
    // The descriptor is lent to OpenSSL; socket_ still owns and closes it.
    SSL_set_fd(ssl_.get(), socket_.get());
    SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
    // The line above only sends the name as SNI. This one makes verification compare it with the
    // certificate; without it a valid chain for another name would pass.
    SSL_set1_host(ssl_.get(), host.c_str());
    handshaken_ = SSL_connect(ssl_.get()) == 1;
  }

  bool handshaken() const { return handshaken_; }

  // On a blocking socket, without partial writes enabled, SSL_write returns the full length or an
  // error, so no loop is needed.
  bool Send(std::string_view data) {
    return SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size())) ==
           static_cast<int>(data.size());
  }

  // Collects data until SSL_read stops delivering, then records in end_ how the stream ended.
  // Bytes received before a reset or a failure are returned too.
  std::string ReadUntilClosed() {
    std::string received;
    char buffer[4096];
    for (;;) {
      // A successful or purely TLS-level read need not touch errno, so an old ECONNRESET could
      // otherwise be taken for a reset of this connection.
      errno = 0;
      const int got = SSL_read(ssl_.get(), buffer, sizeof buffer);
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // SSL_get_error looks at the thread's error queue, so both it and the peek below must run
      // before ERR_clear_error empties that queue.
      const int error = SSL_get_error(ssl_.get(), got);
      const bool reset = errno == ECONNRESET;
      // OpenSSL 3 reports a FIN without a preceding close_notify through this reason code.
      const bool eof = ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
      ERR_clear_error();
      if (error == SSL_ERROR_ZERO_RETURN) {
        end_ = End::kCloseNotify;
      } else if (reset) {
        end_ = End::kReset;
      } else if (eof) {
        end_ = End::kEof;
      } else {
        end_ = End::kFailed;
      }
      return received;
    }
  }

  End end() const { return end_; }

 private:
  // The socket is declared first and ssl_ after the context, so the TLS objects are freed before
  // the descriptor closes.
  net::Socket socket_;
  std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>> context_;
  std::unique_ptr<SSL, Deleter<SSL_free>> ssl_;
  bool handshaken_ = false;
  End end_ = End::kOpen;
};

// One fault and its visible effects: expected_reply is a prefix of what the client reads, and
// expected_body_bytes is how much of the request body the server counted.
struct PassThroughCase {
  const char* name;
  Faults faults;
  TlsClient::End expected_end;
  const char* expected_reply;
  uint64_t expected_body_bytes;
};

class TlsRelayPassThroughTest : public ::testing::TestWithParam<PassThroughCase> {
 protected:
  RelayInThisProcess relay_;
};

// The faults of the plain server reach a TLS client as they would a plain
// one: a reset as a reset, a close as close_notify and FIN.
TEST_P(TlsRelayPassThroughTest, ClientSeesTheServersEnding) {
  const PassThroughCase& c = GetParam();
  LoopbackServer server(TlsOptions("login.reelpost.test", true));
  server.SetReply(Reply{.status = 413});
  server.SetFaults(c.faults);
  TlsClient client(server.port(), server.ca_certificate_pem(), "login.reelpost.test");
  ASSERT_TRUE(client.handshaken());
  // The body matches its Content-Length of 100, and Connection: close asks the server to end the
  // connection after its reply, which is what lets ReadUntilClosed return.
  ASSERT_TRUE(
      client.Send("PUT /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" +
                  std::string(100, 'b')));
  const std::string received = client.ReadUntilClosed();
  EXPECT_TRUE(received.starts_with(c.expected_reply)) << received;
  EXPECT_EQ(client.end(), c.expected_end);
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  EXPECT_EQ(server.Requests()[0].body_bytes, c.expected_body_bytes);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The client sends 100 body bytes in every case. The expected counts follow the fault: all 100 for
// a normal answer, none when the server closes after the head, 10 before the reset and 40 before
// the early reply.
INSTANTIATE_TEST_SUITE_P(
    Faults, TlsRelayPassThroughTest,
    ::testing::Values(PassThroughCase{"Answer", Faults{}, TlsClient::End::kCloseNotify,
                                      "HTTP/1.1 413 Content Too Large\r\n", 100},
                      PassThroughCase{"CloseAfterHead", Faults{.close_after_head = true},
                                      TlsClient::End::kCloseNotify, "", 0},
                      PassThroughCase{"ResetAfterBodyBytes", Faults{.reset_after_body_bytes = 10},
                                      TlsClient::End::kReset, "", 10},
                      PassThroughCase{"ReplyAfterBodyBytes", Faults{.reply_after_body_bytes = 40},
                                      TlsClient::End::kCloseNotify,
                                      "HTTP/1.1 413 Content Too Large\r\n", 40}),
    [](const ::testing::TestParamInfo<PassThroughCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(TlsRelayTest, ServerThatStopsLetsItsTlsClientGo) {
  RelayInThisProcess relay;
  // Held by pointer so that the test can destroy the server while the client is still connected.
  auto server = std::make_unique<LoopbackServer>(TlsOptions("login.reelpost.test", true));
  server->SetFaults(Faults{.never_answer = true});
  TlsClient client(server->port(), server->ca_certificate_pem(), "login.reelpost.test");
  ASSERT_TRUE(client.handshaken());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Waiting for the request ensures the server goes away with an unanswered request in hand, not
  // before it has read one.
  ASSERT_TRUE(server->WaitForRequests(1, 10s));
  auto reading = std::async(std::launch::async, [&client] { return client.ReadUntilClosed(); });
  server.reset();
  ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
  // get() also synchronises with the reading thread, so end() may be read safely only after it.
  EXPECT_EQ(reading.get(), "");
  EXPECT_NE(client.end(), TlsClient::End::kFailed);  // not the client's own time-out
}

// Nothing listens on a port once its listener is gone.
bool RefusedWithin(uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each successful probe is a temporary socket that closes at once. The limit is checked after a
  // successful connect, so at least one attempt is made however short it is.
  while (net::ConnectToLoopback(port).valid()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(TlsRelayTest, ListenerLivesAsLongAsItsControlConnection) {
  relay::TlsRelay relay;
  LoopbackServer upstream;
  upstream.SetReply(Reply{.body = "through"});
  TempDir folder;
  // Declared outside the block so that the port number survives the listener and can be probed
  // afterwards.
  uint16_t port = 0;
  {
    const RelayedTlsListener listener(relay.control_port(),
                                      {upstream.port(), {"login.reelpost.test"}, false});
    port = listener.port();
    const std::string ca_file = folder.WriteFile("ca.pem", listener.ca_certificate_pem());
    // The entry has the form host:port:target host:target port, so a request for
    // login.reelpost.test on 443 arrives at the relay's listener on 127.0.0.1.
    const Exchange exchange =
        Get("https://login.reelpost.test/",
            "login.reelpost.test:443:127.0.0.1:" + std::to_string(port), ca_file);
    EXPECT_EQ(exchange.result, CURLE_OK) << curl_easy_strerror(exchange.result);
    EXPECT_EQ(exchange.body, "through");
  }
  EXPECT_TRUE(RefusedWithin(port, 10s));
}

TEST(TlsRelayTest, RefusedRequestIsAClearFailure) {
  relay::TlsRelay relay;
  try {
    RelayedTlsListener listener(relay.control_port(), {443, {"not a name"}, false});
    // Reached only when the constructor did not throw.
    ADD_FAILURE() << "a listener for an invalid name";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("relay refused"), std::string::npos)
        << failure.what();
  }
  // The relay goes on serving.
  const RelayedTlsListener listener(relay.control_port(), {443, {"login.reelpost.test"}, false});
  EXPECT_NE(listener.port(), 0);
}

TEST(TlsRelayTest, EndsAfterItsIdleLimitOnlyWhileNoControlConnectionIsOpen) {
  relay::TlsRelay relay;
  auto control = std::make_unique<RelayedTlsListener>(
      relay.control_port(), relay::ListenRequest{443, {"login.reelpost.test"}, false});
  // The wait blocks, so it runs on its own thread. 500 ms is five times the idle limit; still
  // waiting then shows that the open control connection holds the relay up.
  auto waiting = std::async(std::launch::async, [&relay] { relay.WaitForShutdown(100ms); });
  EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
  control.reset();
  EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
}

// --- The program, as the CTest fixture runs it --------------------------------

int RunRelayProgram(const std::string& arguments) {
  const std::string command = std::string(REELPOST_TLS_RELAY_PROGRAM) + " " + arguments;
  // The command goes through the shell, which handles the redirections in the arguments. The
  // result is a wait status, and 0 means the program exited with 0.
  return std::system(command.c_str());
}

// A missing file yields an empty string, which callers can test for. Binary mode keeps the bytes
// exact for the comparisons.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TlsRelayProgramTest, DetachedRelayServesUntilStopped) {
  TempDir folder;
  const std::string state = (std::filesystem::path(folder.path()) / "relay.state").string();
  // The file is read straight after this call, so the launching command must not return before the
  // detached relay has written its state.
  ASSERT_EQ(RunRelayProgram("--detach --idle-exit 120 --state-file " + state + " >/dev/null"), 0);
  const std::string text = ReadText(state);
  ASSERT_FALSE(text.empty());
  const uint16_t control_port = static_cast<uint16_t>(std::stoi(text));
  {
    const ScopedEnv location("REELPOST_TEST_TLS_RELAY", state);
    LoopbackServer server(TlsOptions("login.reelpost.test", true));
    server.SetReply(Reply{.body = "detached"});
    const Exchange exchange =
        Get("https://login.reelpost.test/", server.ConnectToEntry("login.reelpost.test", 443),
            server.WriteCaFile());
    EXPECT_EQ(exchange.result, CURLE_OK) << curl_easy_strerror(exchange.result);
    EXPECT_EQ(exchange.body, "detached");
  }
  EXPECT_EQ(RunRelayProgram("--stop --state-file " + state + " >/dev/null"), 0);
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_TRUE(RefusedWithin(control_port, 10s));
  // Stopping what is not there is no failure: the cleanup may run twice.
  EXPECT_EQ(RunRelayProgram("--stop --state-file " + state + " >/dev/null"), 0);
}

// --- The certificate authority behind both ------------------------------------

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
  // X509_check_ca returns other non-zero values for certificates that merely might be CAs, so the
  // exact 1 matters: it requires the basicConstraints extension to say so.
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(server.get()), 0);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ca_key(X509_get_pubkey(ca.get()),
                                                             EVP_PKEY_free);
  EXPECT_EQ(X509_verify(server.get(), ca_key.get()), 1);
  for (const char* name : {"accounts.reelpost.test", "localhost"}) {
    EXPECT_EQ(X509_check_host(server.get(), name, 0, 0, nullptr), 1) << name;
  }
  EXPECT_EQ(X509_check_host(server.get(), "other.reelpost.test", 0, 0, nullptr), 0);
  // The loopback address was not among the requested names, yet the certificate must cover it.
  EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);

  TempDir folder;
  const std::filesystem::path target = std::filesystem::path(folder.path()) / "tls";
  tls::WriteCredentials(credentials, target);
  EXPECT_EQ(ReadText(target / "ca.pem"), credentials.ca_certificate_pem);
  EXPECT_EQ(ReadText(target / "server.pem"), credentials.server_certificate_pem);
  EXPECT_EQ(ReadText(target / "server.key"), credentials.server_private_key_pem);
  using std::filesystem::perms;
  // The mask drops bits such as setuid and sticky and leaves the nine access bits, which must
  // equal 0600.
  EXPECT_EQ(std::filesystem::status(target / "server.key").permissions() & perms::all,
            perms::owner_read | perms::owner_write);
}

}  // namespace
}  // namespace reelpost::testing
