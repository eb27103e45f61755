// TLS where WinInet's own check is relaxed and ours decides (a CA file, a
// connection sent elsewhere): ours runs after the head went out, so the body,
// which carries the secrets, must never follow a refused chain.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

}  // namespace
}  // namespace reelpost::platform
