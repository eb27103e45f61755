// TLS where WinInet's own check is relaxed and ours decides (a CA file, a
// connection sent elsewhere): ours runs once the connection is set up and
// before the head goes out, so a peer with a refused chain gets no byte of a
// request, neither its head (an Authorization line) nor its body.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "platform/http_client.h"
#include "support/loopback_server.h"

namespace reelpost::platform {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;
using testing::ScopedEnv;

constexpr const char* kLoginHost = "accounts.reelpost.test";

// Sends sign-ins over TLS to a loopback server whose certificate names kLoginHost. Each test picks
// the host to ask for and the CA file to trust, so that one check at a time decides the outcome.
class WinInetTlsTest : public ::testing::Test {
 protected:
  // Whatever reached the server, none of it was body.
  void ExpectNoBodyReceived() {
    (void)server_.WaitForRequests(1, milliseconds(2000));
    // The result of the wait is dropped because a refused transfer may leave no request at all,
    // and then there is nothing to loop over. Its purpose is to give a late body up to two seconds
    // to show up.
    for (const auto& request : server_.Requests()) EXPECT_EQ(request.body_bytes, 0u);
  }

  // Builds its own session on each call, after the test has put its environment settings in place.
  Status SignIn(const std::string& host) {
    InternetSession session("Clipwright");
    HttpConnection connection(session, host, 443);
    HttpRequest request(connection, "POST", "/youtube/accounts/ClientLogin", true);
    EXPECT_TRUE(request.AddHeaders("Content-Type:application/x-www-form-urlencoded").ok());
    return request.Send("Email=a&Passwd=secret");
  }

  LoopbackServer server_{{.tls = true, .tls_host_name = kLoginHost}};
  ScopedEnv no_proxy_{"no_proxy", "*"};
};

TEST_F(WinInetTlsTest, AuthorityOutsideTheCaFileIsRefusedBeforeTheBody) {
  // Made for the same host name as server_, so the name check cannot be what refuses the chain.
  LoopbackServer other({.tls = true, .tls_host_name = kLoginHost});
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server_.ConnectToEntry(kLoginHost, 443));
  ScopedEnv ca("REELPOST_CA_FILE", other.WriteCaFile());
  EXPECT_EQ(SignIn(kLoginHost), Status(kErrorInternetInvalidCa));
  ExpectNoBodyReceived();
}

TEST_F(WinInetTlsTest, NameOtherThanTheCertificatesIsRefusedBeforeTheBody) {
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server_.ConnectToEntry("other.reelpost.test", 443));
  // The server's own CA file, so the authority is accepted and the name is the one thing left to
  // refuse.
  ScopedEnv ca("REELPOST_CA_FILE", server_.WriteCaFile());
  EXPECT_EQ(SignIn("other.reelpost.test"), Status(kErrorInternetSecCertCnInvalid));
  ExpectNoBodyReceived();
}

TEST_F(WinInetTlsTest, UnreadableCaFileFailsBeforeConnecting) {
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server_.ConnectToEntry(kLoginHost, 443));
  ScopedEnv ca("REELPOST_CA_FILE", "Z:\\nowhere\\reelpost-ca.pem");
  EXPECT_EQ(SignIn(kLoginHost), Status(kErrorInternetSecurityChannelError));
  // Stricter than finding no body: without a readable CA file not even a connection may be opened.
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(WinInetTlsTest, StreamedUploadFollowsAnAcceptedChain) {
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server_.ConnectToEntry(kLoginHost, 443));
  ScopedEnv ca("REELPOST_CA_FILE", server_.WriteCaFile());
  InternetSession session("Clipwright");
  HttpConnection connection(session, kLoginHost, 443);
  HttpRequest request(connection, "POST", "/upload", true);
  const std::string body(1 << 20, 'u');
  // The size announced here is the size of the one Write that follows, and End closes the exchange
  // before the server's copy is compared.
  ASSERT_EQ(request.BeginSend(body.size()), Status::Ok());
  std::size_t written = 0;
  ASSERT_EQ(request.Write(std::as_bytes(std::span(body)), written), Status::Ok());
  ASSERT_EQ(request.End(), Status::Ok());
  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  EXPECT_EQ(server_.Requests().at(0).body, body);
  // The header carries the asked-for name, not the loopback address connected to, and no port
  // since 443 is the default for https.
  EXPECT_EQ(server_.Requests().at(0).Header("Host"), kLoginHost);
}

// A peer whose chain is refused, and what the refusal is.
struct RefusedPeer {
  const char* name;
  const char* host;         // asked for; REELPOST_CONNECT_TO sends it to the peer
  bool ca_file_of_another;  // the CA file trusts another server's authority
  Status refusal;
};

const RefusedPeer kRefusedPeers[] = {
    {"UntrustedAuthority", kLoginHost, true, Status(kErrorInternetInvalidCa)},
    {"OtherName", "other.reelpost.test", false, Status(kErrorInternetSecCertCnInvalid)},
};

// An exchange that carries a secret: `run` makes its calls up to the one
// that must fail, and returns that one's status.
struct SecretExchange {
  const char* name;
  std::function<Status(HttpRequest&)> run;
  const char* verb;
};

const SecretExchange kSecretExchanges[] = {
    {"SignIn",
     [](HttpRequest& request) {
       EXPECT_TRUE(request.AddHeaders("Content-Type:application/x-www-form-urlencoded").ok());
       return request.Send("Email=a&Passwd=secret");
     },
     "POST"},
    {"ApiCall",
     [](HttpRequest& request) {
       EXPECT_TRUE(request.AddHeaders("Authorization: GoogleLogin auth=secret-token").ok());
       return request.Send();
     },
     "GET"},
    {"StreamedUpload",
     [](HttpRequest& request) {
       EXPECT_TRUE(request.AddHeaders("Authorization: GoogleLogin auth=secret-token").ok());
       return request.BeginSend(1 << 20);
     },
     "POST"},
};

void PrintTo(const RefusedPeer& peer, std::ostream* out) { *out << peer.name; }
void PrintTo(const SecretExchange& exchange, std::ostream* out) { *out << exchange.name; }

class RefusedChainTest
    : public ::testing::TestWithParam<std::tuple<RefusedPeer, SecretExchange>> {};

TEST_P(RefusedChainTest, PeerGetsNoByteOfTheRequest) {
  const auto& [peer, exchange] = GetParam();
  LoopbackServer server({.tls = true, .tls_host_name = kLoginHost});
  LoopbackServer other({.tls = true, .tls_host_name = kLoginHost});
  ScopedEnv no_proxy("no_proxy", "*");
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server.ConnectToEntry(peer.host, 443));
  ScopedEnv ca("REELPOST_CA_FILE",
               peer.ca_file_of_another ? other.WriteCaFile() : server.WriteCaFile());
  {
    InternetSession session("Clipwright");
    HttpConnection connection(session, peer.host, 443);
    HttpRequest request(connection, exchange.verb, "/feeds/api/users/default", true);
    EXPECT_EQ(exchange.run(request), peer.refusal);
  }
  // The handshake reached the peer; once its connection ended, what came
  // through it is all there is.
  ASSERT_TRUE(server.WaitForConnections(1, milliseconds(5000)));
  ASSERT_TRUE(server.WaitForConnectionsEnded(milliseconds(10000)));
  EXPECT_EQ(server.BytesReceived(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, RefusedChainTest,
    ::testing::Combine(::testing::ValuesIn(kRefusedPeers), ::testing::ValuesIn(kSecretExchanges)),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name;
    });

}  // namespace
}  // namespace reelpost::platform
