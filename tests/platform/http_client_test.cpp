/*
 * Runs the HTTP client against a loopback server and checks both ends: the bytes the server
 * recorded and the statuses, notifications and reply the client saw. REELPOST_CONNECT_TO sends a
 * made-up host name to the server's local port. A test sets the reply or the faults first, then
 * builds session, connection and request in that order. The body goes out either with one Send or
 * with BeginSend, Write and End, and the reply is drained by QueryDataAvailable and Read. Before
 * looking at what the server recorded, tests wait for the request to be counted there.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_transfer.h"
#include "platform/time_limits.h"
#include "support/loopback_server.h"
#include "support/platform_skip.h"
#include "support/socket.h"

namespace reelpost::platform {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;
using testing::ScopedEnv;

// The time-outs under test are 300 or 400 ms and the stalls they cut short last 60 s, so 10 s
// tolerates a slow machine and still tells the two apart.
constexpr std::chrono::seconds kPromptly{10};  // generous bound for "returns promptly"

// A notification as the tests keep it: the text is copied into a string of its own, and the thread
// is noted inside the callback, because it can't be told afterwards.
struct Recorded {
  InternetStatus status;
  std::u16string text;
  uint32_t count;
  uintptr_t context;
  std::thread::id thread;
};

// Collects the session's status notifications.
class StatusRecorder {
 public:
  // The callback holds a pointer to this recorder, so the recorder must stay alive and in place
  // for as long as the session can still notify.
  void Attach(InternetSession& session) {
    session.SetStatusCallback([this](const StatusNotification& n) {
      std::lock_guard lock(mutex_);
      events_.push_back(
          {n.status, std::u16string(n.text), n.count, n.context, std::this_thread::get_id()});
    });
  }
  // Returns a copy made under the lock, so a test can walk through it while further notifications
  // arrive.
  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Takes no lock itself: events() locks, and locking the same std::mutex twice on one thread
  // would be undefined.
  std::vector<InternetStatus> statuses() const {
    std::vector<InternetStatus> result;
    for (const auto& e : events()) result.push_back(e.status);
    return result;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Recorded> events_;
};

// The span only points into the string, so the string must outlive each use of it.
std::span<const std::byte> Bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

// Reads the whole reply in small pieces, as the callers do.
Status ReadAll(HttpRequest& request, std::string& reply, std::size_t piece = 7) {
  // After a failure the reply keeps what was read up to then, which lets a test check that a
  // cancelled read came up short.
  reply.clear();
  // One Read can bring at most this many bytes, so with the default of 7 the 29-byte sign-in reply
  // needs at least five rounds.
  std::string buffer(piece, '\0');
  while (true) {
    std::size_t available = 0;
    if (Status status = request.QueryDataAvailable(available); !status.ok()) return status;
    // Success with nothing available means that the reply has ended, not that more is still to
    // come; waiting for more is left to QueryDataAvailable.
    if (available == 0) return Status::Ok();
    std::size_t read = 0;
    if (Status status = request.Read(std::as_writable_bytes(std::span(buffer)), read);
        !status.ok()) {
      return status;
    }
    // A Read that brings nothing also counts as the end, so the loop can't spin without progress.
    if (read == 0) return Status::Ok();
    reply.append(buffer.data(), read);
  }
}

// Because 251 is prime, the offsets repeat only after 251 bytes, which fits no power-of-two buffer
// size, so lost or swapped blocks show up. The seed sets pieces apart: with 'a' (97), byte 2 is 97
// + 262 % 251 = 108. Values past 127 just wrap into char.
std::string Pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 131) % 251);
  return text;
}

testing::Reply MakeReply(int status, std::string body) {
  testing::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// A port on 127.0.0.1 that refuses connections.
uint16_t RefusedPort() {
  // Listening makes the system hand out a free port. The number is read before the listener goes
  // out of scope, and from then on nothing listens there. This holds only until some other program
  // takes the port, so it should be used soon.
  const testing::net::Socket listener = testing::net::ListenOnLoopback();
  return testing::net::LocalPort(listener.get());
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The name appears in the Host header and in the notifications, while the connection itself goes
  // to the loopback server.
  static constexpr const char* kHost = "uploads.reelpost.test";

  // Members are built in the order they are declared, not in the order written here: the server
  // must exist before its port can be put into the variable. Moving server_ below connect_to_
  // would read an object that is not built yet.
  HttpClientTest() : connect_to_("REELPOST_CONNECT_TO", server_.ConnectToEntry(kHost, 80)) {
    recorder_.Attach(session_);
  }

  LoopbackServer server_;
  ScopedEnv connect_to_;
  // The asterisk exempts every host from proxies, so a proxy set on the machine running the tests
  // can't get between client and server.
  ScopedEnv no_proxy_{"no_proxy", "*"};
  InternetSession session_{"Clipwright"};
  StatusRecorder recorder_;
};

// --- the request on the wire ----------------------------------------------

struct HeadCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  const char* verb;
  const char* block;
  std::string body;
  // The whole head down to the empty line that ends it, compared byte by byte, so the order, case
  // and spacing of headers count too.
  std::string expected_head;
};

class RequestHeadTest : public HttpClientTest, public ::testing::WithParamInterface<HeadCase> {};

// Each case sends one request with its own verb, header block and body. The reply is read to its
// end as well, which shows that the exchange completed and was not merely sent.
TEST_P(RequestHeadTest, HeadIsExactlyWhatWasAsked) {
  REELPOST_SKIP_ON_WINDOWS("WinInet lays heads out its own way; windows/http_head_test.cpp");
  const HeadCase& c = GetParam();
  server_.SetReply(MakeReply(200, "Auth=abc\nYouTubeUser=someone\n"));
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, c.verb, "/youtube/accounts/ClientLogin", false);
  ASSERT_TRUE(request.AddHeaders(c.block).ok());
  ASSERT_EQ(request.Send(c.body), Status::Ok());
  EXPECT_EQ(request.StatusCode(), 200);
  std::string reply;
  ASSERT_TRUE(ReadAll(request, reply).ok());
  EXPECT_EQ(reply, "Auth=abc\nYouTubeUser=someone\n");

  // The server records on its own schedule, so the test waits up to five seconds for one request
  // before it takes the first element.
  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  const auto recorded = server_.Requests().at(0);
  EXPECT_EQ(recorded.head, c.expected_head);
  EXPECT_EQ(recorded.body, c.body);
}

// Lines of a block may end in LF or CRLF and go out with CRLF, but the space after the colon stays
// as given. A Content-Length from the block is kept: "Email=a&Passwd=bc" is 17 bytes, as the block
// says. Without one, the size of the body is added, here 3 for "xyz" and 2 << 20 = 2097152 for the
// large body, and a GET without a body gets none. The large case also guards against the Expect
// header that libcurl adds to big posts by itself.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadTest,
    ::testing::Values(
        HeadCase{"SignInBlockKeepsItsOwnContentLength", "POST",
                 "Content-Type:application/x-www-form-urlencoded\nContent-Length:17",
                 "Email=a&Passwd=bc",
                 "POST /youtube/accounts/ClientLogin HTTP/1.1\r\n"
                 "Host: uploads.reelpost.test\r\nUser-Agent: Clipwright\r\n"
                 "Content-Type:application/x-www-form-urlencoded\r\nContent-Length:17\r\n\r\n"},
        HeadCase{"PostWithoutTypeGetsNone", "POST", "X-Note: one\r\nX-Empty:\r\n\r\n", "xyz",
                 "POST /youtube/accounts/ClientLogin HTTP/1.1\r\n"
                 "Host: uploads.reelpost.test\r\nUser-Agent: Clipwright\r\n"
                 "X-Note: one\r\nX-Empty:\r\nContent-Length: 3\r\n\r\n"},
        HeadCase{"GetHasNoBodyHeaders", "GET", "", "",
                 "GET /youtube/accounts/ClientLogin HTTP/1.1\r\n"
                 "Host: uploads.reelpost.test\r\nUser-Agent: Clipwright\r\n\r\n"},
        HeadCase{"LargePostHasNoExpect", "POST", "Content-Type: text/plain",
                 std::string(2 << 20, 'q'),
                 "POST /youtube/accounts/ClientLogin HTTP/1.1\r\n"
                 "Host: uploads.reelpost.test\r\nUser-Agent: Clipwright\r\n"
                 "Content-Type: text/plain\r\nContent-Length: 2097152\r\n\r\n"}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(HttpClientTest, StreamedUploadArrivesByteExactWithOneContentLength) {
  REELPOST_SKIP_ON_WINDOWS("WinInet lays heads out its own way; windows/http_head_test.cpp");
  // The sizes mix a single byte with pieces far larger than usual socket writes. Together they
  // make 1000 + 200000 + 1 + 70000 = 271001, the Content-Length expected below.
  const std::vector<std::string> pieces = {Pattern(1000, 'a'), Pattern(200000, 'b'),
                                           Pattern(1, 'c'), Pattern(70000, 'd')};
  const std::string body = std::accumulate(pieces.begin(), pieces.end(), std::string());
  server_.SetReply(MakeReply(201, "<entry/>"));

  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/feeds/users/x/uploads?client=abc", false, 5);
  ASSERT_TRUE(request
                  .AddHeaders("Slug: movie.mp4\r\nContent-Type: multipart/related; "
                              "boundary=\"b1\"\r\n")
                  .ok());
  // The total has to be announced before the first piece, because the head with its Content-Length
  // goes out ahead of the body.
  ASSERT_EQ(request.BeginSend(body.size()), Status::Ok());
  for (const auto& piece : pieces) {
    std::size_t written = 0;
    ASSERT_EQ(request.Write(Bytes(piece), written), Status::Ok());
    // A successful Write takes its whole piece; callers need no loop for the rest.
    EXPECT_EQ(written, piece.size());
  }
  // End closes the body and waits for the reply head, so the status code is asked for only after
  // it.
  ASSERT_EQ(request.End(), Status::Ok());
  EXPECT_EQ(request.StatusCode(), 201);
  std::string reply;
  ASSERT_TRUE(ReadAll(request, reply).ok());
  EXPECT_EQ(reply, "<entry/>");

  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  const auto recorded = server_.Requests().at(0);
  EXPECT_EQ(recorded.head,
            "POST /feeds/users/x/uploads?client=abc HTTP/1.1\r\n"
            "Host: uploads.reelpost.test\r\nUser-Agent: Clipwright\r\n"
            "Slug: movie.mp4\r\nContent-Type: multipart/related; boundary=\"b1\"\r\n"
            "Content-Length: 271001\r\n\r\n");
  // Tells a body that arrived in full from one whose connection ended early, before the contents
  // are compared.
  EXPECT_TRUE(recorded.body_complete);
  EXPECT_EQ(recorded.body, body);
}

TEST_F(HttpClientTest, WritingPastTheTotalFailsAndSendsNothingOfThatPiece) {
  const std::string head_part = Pattern(90, 'h');
  const std::string too_long = Pattern(20, 'x');
  const std::string tail = Pattern(10, 't');
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  // Announces 100 bytes: the first part fills 90 of them, the 20 after that would make 110, and
  // the tail of 10 fits exactly.
  ASSERT_EQ(request.BeginSend(100), Status::Ok());
  std::size_t written = 0;
  ASSERT_EQ(request.Write(Bytes(head_part), written), Status::Ok());
  // The piece is refused as a whole rather than cut to the 10 bytes still free, so nothing of it
  // may turn up in the recorded body.
  EXPECT_EQ(request.Write(Bytes(too_long), written), Status(kErrorInternetIncorrectHandleState));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(request.End(), Status(kErrorInternetIncorrectHandleState));  // 10 bytes missing
  // Neither the refused piece nor the early End has spoiled the request: the missing 10 bytes can
  // still be written and End then succeeds.
  ASSERT_EQ(request.Write(Bytes(tail), written), Status::Ok());
  ASSERT_EQ(request.End(), Status::Ok());

  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  EXPECT_EQ(server_.Requests().at(0).body, head_part + tail);
}

// Every count on the way (announced length, pieces written, bytes sent) must
// be 64-bit: a body past 4 GiB goes through whole.
TEST(HttpLargeBodyTest, BodyPastFourGibibytesArrivesWhole) {
  LoopbackServer::Options options;
  // The server counts the body but stores none of it, which keeps over 4 GiB out of memory; the
  // test therefore compares body_bytes and not the contents.
  options.body_store_limit = 0;
  LoopbackServer server(options);
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server.ConnectToEntry("uploads.reelpost.test", 80));
  ScopedEnv no_proxy("no_proxy", "*");
  // This is 4294971393. A count cut to 32 bits would come out as 4097, so any narrow step on the
  // way changes the header or the number of bytes received.
  const uint64_t total = (4ull << 30) + 4097;
  InternetSession session("Clipwright");
  HttpConnection connection(session, "uploads.reelpost.test", 80);
  HttpRequest request(connection, "POST", "/upload", false);
  ASSERT_EQ(request.BeginSend(total), Status::Ok());
  const std::string piece = Pattern(1 << 20, 'p');
  for (uint64_t sent = 0; sent < total;) {
    // The minimum is taken in 64 bits and only then narrowed, as the remainder may not fit a
    // 32-bit size. After 4096 full pieces of 1 MiB the last round sends 4097 bytes.
    const auto size = static_cast<std::size_t>(std::min<uint64_t>(piece.size(), total - sent));
    std::size_t written = 0;
    ASSERT_EQ(request.Write(Bytes(piece).first(size), written), Status::Ok());
    sent += written;
  }
  ASSERT_EQ(request.End(), Status::Ok());
  ASSERT_TRUE(server.WaitForRequests(1, milliseconds(10000)));
  const auto recorded = server.Requests().at(0);
  EXPECT_EQ(recorded.Header("Content-Length"), std::to_string(total));
  EXPECT_EQ(recorded.body_bytes, total);
  EXPECT_TRUE(recorded.body_complete);
}

// The block is a std::string and not a C string because one case carries a NUL in the middle.
struct BadBlock {
  const char* name;
  std::string block;
};

class InvalidHeaderTest : public HttpClientTest, public ::testing::WithParamInterface<BadBlock> {};

// Every block holds an acceptable X-Good line beside the faulty part. Neither may reach the
// server, yet the request stays usable and its Send succeeds without them.
TEST_P(InvalidHeaderTest, BlockIsRefusedWhole) {
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  EXPECT_EQ(request.AddHeaders(GetParam().block), Status(kErrorHttpInvalidHeader));
  ASSERT_EQ(request.Send("body"), Status::Ok());
  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  EXPECT_EQ(server_.Requests().at(0).head.find("X-Injected"), std::string::npos);
  EXPECT_EQ(server_.Requests().at(0).head.find("X-Good"), std::string::npos);
}

// A bare CR, a NUL, a line without a colon, an empty name and an empty line before further headers
// each spoil the block. The empty line matters because it would end the head early; at the very
// end of a block it is accepted, as the head tests show. The NUL case passes its length of 25,
// since a string built from the plain literal would stop after 23 characters and be acceptable.
INSTANTIATE_TEST_SUITE_P(
    Blocks, InvalidHeaderTest,
    ::testing::Values(BadBlock{"CrInValue", "X-Good: 1\nX-Bad: a\rX-Injected: 1"},
                      BadBlock{"CrAtBlockEnd", "X-Good: 1\r\nX-Injected: 1\r"},
                      BadBlock{"Nul", std::string("X-Good: 1\nX-Injected: a\0b", 25)},
                      BadBlock{"NoColon", "X-Good: 1\nX-Injected"},
                      BadBlock{"EmptyName", "X-Good: 1\n: X-Injected"},
                      BadBlock{"EmptyLineInside", "X-Good: 1\n\nX-Injected: 1"}),
    [](const auto& test_case) { return test_case.param.name; });

// AddHeaders accepts these lines, as they are well formed; the clash appears only in Send, where
// the body's 4 bytes are known. A wrong length, a doubled length even with the right value, and a
// chunked encoding are all refused.
TEST_F(HttpClientTest, BodyHeadersThatWouldLieAreRefusedBeforeConnecting) {
  for (const char* block : {"Content-Length: 5", "Content-Length: 4\nContent-Length: 4",
                            "Transfer-Encoding: chunked"}) {
    SCOPED_TRACE(block);
    HttpConnection connection(session_, kHost, 80);
    HttpRequest request(connection, "POST", "/upload", false);
    ASSERT_TRUE(request.AddHeaders(block).ok());
    EXPECT_EQ(request.Send("body"), Status(kErrorHttpInvalidHeader));
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// The agent becomes a header line, so a line break in it would start another header. The session
// takes the text, and the error comes from Send before a connection is made.
TEST_F(HttpClientTest, AgentWithLineBreakIsRefused) {
  InternetSession session("Agent\r\nX-Injected: 1");
  HttpConnection connection(session, kHost, 80);
  HttpRequest request(connection, "GET", "/", false);
  EXPECT_EQ(request.Send(), Status(kErrorHttpInvalidHeader));
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// --- status notifications ----------------------------------------------------

TEST_F(HttpClientTest, StreamedExchangeNotifiesInOrderOnTheCallingThread) {
  server_.SetReply(MakeReply(201, std::string(5000, 'r')));
  // The two pieces differ in size, so the counts in the notifications show which write each one
  // belongs to.
  const std::string first = Pattern(3000, 'a');
  const std::string second = Pattern(100000, 'b');
  {
    // The inner block destroys the request and the connection first, so that the closing
    // notifications are already recorded when the events are read.
    HttpConnection connection(session_, kHost, 80);
    // The last argument is the context, and each notification of this request must carry the 42
    // back.
    HttpRequest request(connection, "POST", "/upload", false, 42);
    ASSERT_EQ(request.BeginSend(first.size() + second.size()), Status::Ok());
    std::size_t written = 0;
    ASSERT_EQ(request.Write(Bytes(first), written), Status::Ok());
    ASSERT_EQ(request.Write(Bytes(second), written), Status::Ok());
    ASSERT_EQ(request.End(), Status::Ok());
    std::string reply;
    ASSERT_TRUE(ReadAll(request, reply, 1000).ok());
  }
  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  const std::string head = server_.Requests().at(0).head;

  const auto events = recorder_.events();
  using S = InternetStatus;
  // The first four entries belong to connecting. The three sending pairs after them are the head
  // and the two pieces, so their byte counts stand at positions 5, 7 and 9.
  const std::vector<S> opening = {S::kResolvingName,     S::kNameResolved,   S::kConnectingToServer,
                                  S::kConnectedToServer, S::kSendingRequest, S::kRequestSent,
                                  S::kSendingRequest,    S::kRequestSent,    S::kSendingRequest,
                                  S::kRequestSent};
  // At least four more events must follow, one receiving pair and the closing pair. As an
  // assertion it also stops the test before the fixed positions below could run past the end.
  ASSERT_GT(events.size(), opening.size() + 3);
  for (std::size_t i = 0; i < opening.size(); ++i) EXPECT_EQ(events[i].status, opening[i]) << i;
  EXPECT_EQ(events[0].text, u"uploads.reelpost.test");
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(events[i].text, u"127.0.0.1") << i;
  EXPECT_EQ(events[5].count, head.size());
  EXPECT_EQ(events[7].count, first.size());
  EXPECT_EQ(events[9].count, second.size());

  // Then receiving/received pairs up to the whole reply, then the closing pair.
  uint64_t received = 0;
  std::size_t i = opening.size();
  // Walks in steps of two, as the number of receiving pairs depends on how the reply was split up
  // on the way. It stops at the first event that is not the start of such a pair.
  for (; i + 1 < events.size() && events[i].status == S::kReceivingResponse; i += 2) {
    ASSERT_EQ(events[i + 1].status, S::kResponseReceived);
    received += events[i + 1].count;
  }
  EXPECT_GT(received, 5000u);  // the reply head and its body
  // Exactly two events may be left, so nothing is notified between the last received data or after
  // the closing pair.
  ASSERT_EQ(events.size(), i + 2);
  EXPECT_EQ(events[i].status, S::kClosingConnection);
  EXPECT_EQ(events[i + 1].status, S::kConnectionClosed);
  for (const auto& e : events) {
    EXPECT_EQ(e.context, 42u);
    EXPECT_EQ(e.thread, std::this_thread::get_id());
  }
}

TEST_F(HttpClientTest, FailedConnectNotifiesNoClosing) {
  // Replaces the fixture's entry for this test, so the same host name now leads to a port where
  // nobody listens.
  ScopedEnv refused("REELPOST_CONNECT_TO",
                    std::string(kHost) + ":80:127.0.0.1:" + std::to_string(RefusedPort()));
  {
    HttpConnection connection(session_, kHost, 80);
    HttpRequest request(connection, "GET", "/", false);
    EXPECT_EQ(request.Send(), Status(kErrorInternetCannotConnect));
  }
  using S = InternetStatus;
  EXPECT_EQ(recorder_.statuses(),
            (std::vector<S>{S::kResolvingName, S::kNameResolved, S::kConnectingToServer}));
}

// --- TLS and failures to connect ----------------------------------------------

class HttpsTest : public ::testing::Test {
 protected:
  // Both the name in the server's certificate and the host that the successful exchange asks for.
  static constexpr const char* kLoginHost = "accounts.reelpost.test";
  LoopbackServer server_{{.tls = true, .tls_host_name = kLoginHost}};
  ScopedEnv no_proxy_{"no_proxy", "*"};
};

TEST_F(HttpsTest, VerifiedAgainstTheGivenAuthorityThroughConnectTo) {
  struct Case {
    const char* host;
    bool with_ca;
    Status expected;
  };
  const std::string ca_file = server_.WriteCaFile();
  // From the first case, which succeeds, each of the other two changes one thing: the authority is
  // missing, or the host asked for is not the one in the certificate. The name check must use the
  // host of the connection, as the address behind it is the same in all three.
  for (const Case& c :
       {Case{kLoginHost, true, Status::Ok()},
        Case{kLoginHost, false, Status(kErrorInternetInvalidCa)},
        Case{"other.reelpost.test", true, Status(kErrorInternetSecCertCnInvalid)}}) {
    SCOPED_TRACE(std::string(c.host) + (c.with_ca ? " with CA" : " without CA"));
    ScopedEnv connect_to("REELPOST_CONNECT_TO", server_.ConnectToEntry(c.host, 443));
    ScopedEnv ca("REELPOST_CA_FILE", c.with_ca ? ca_file : "");
    InternetSession session("Clipwright");
    HttpConnection connection(session, c.host, 443);
    HttpRequest request(connection, "POST", "/youtube/accounts/ClientLogin", true);
    ASSERT_TRUE(request.AddHeaders("Content-Type:application/x-www-form-urlencoded").ok());
    EXPECT_EQ(request.Send("a=b"), c.expected);
  }
  // Only the verified exchange's body arrived. A backend that checks the
  // chain once the handshake is over (WinInet with a CA file or a remapped
  // connection) lets the head of a refused exchange through, never its body.
  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  // The server may have recorded more than one head, so the requests are filtered by whether any
  // body bytes came with them before they are counted.
  std::vector<testing::RecordedRequest> with_body;
  for (const auto& recorded : server_.Requests()) {
    if (recorded.body_bytes > 0) with_body.push_back(recorded);
  }
  ASSERT_EQ(with_body.size(), 1u);
  EXPECT_EQ(with_body.at(0).Header("Host"), kLoginHost);
  EXPECT_EQ(with_body.at(0).body, "a=b");
}

// A CA file with a damaged certificate block is a bad setting as a whole,
// never used for the blocks that do read: the exchange fails before its body.
TEST_F(HttpsTest, CaFileWithADamagedBlockIsRefusedWhole) {
  const std::string authority = server_.ca_certificate_pem();
  // This block never reaches its end line. The next one has an end line but text that is not
  // base64, and the third fails only once its contents are taken for a certificate.
  const std::string cut_short = "-----BEGIN CERTIFICATE-----\nMIIBcut short\n";
  const std::string bad_base64 =
      "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n";
  const std::string not_a_certificate =
      "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  testing::TempDir folder;
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server_.ConnectToEntry(kLoginHost, 443));
  // The damage stands before the good authority in two bundles and after it in two, so a reader
  // that stops at the first usable block, or skips what it can't read, would be caught.
  for (const std::string& bundle : {cut_short + authority, authority + cut_short,
                                    authority + bad_base64, not_a_certificate + authority}) {
    SCOPED_TRACE(bundle);
    ScopedEnv ca("REELPOST_CA_FILE", folder.WriteFile("bundle.pem", bundle));
    InternetSession session("Clipwright");
    HttpConnection connection(session, kLoginHost, 443);
    HttpRequest request(connection, "POST", "/youtube/accounts/ClientLogin", true);
    EXPECT_EQ(request.Send("a=b"), Status(kErrorInternetSecurityChannelError));
  }
  (void)server_.WaitForRequests(1, milliseconds(500));
  for (const auto& recorded : server_.Requests()) EXPECT_EQ(recorded.body_bytes, 0u);
}

// The authority is supplied and the host name matches, so the date is the only reason left to
// refuse. The body must not have been sent by then, nor even the head.
TEST(HttpsExpiredTest, ExpiredCertificateIsRefusedAsOutOfDate) {
  LoopbackServer server(
      {.tls = true, .tls_host_name = "accounts.reelpost.test", .tls_certificate_expired = true});
  ScopedEnv no_proxy("no_proxy", "*");
  ScopedEnv connect_to("REELPOST_CONNECT_TO", server.ConnectToEntry("accounts.reelpost.test", 443));
  ScopedEnv ca("REELPOST_CA_FILE", server.WriteCaFile());
  InternetSession session("Clipwright");
  HttpConnection connection(session, "accounts.reelpost.test", 443);
  HttpRequest request(connection, "POST", "/youtube/accounts/ClientLogin", true);
  EXPECT_EQ(request.Send("secret=1"), Status(kErrorInternetSecCertDateInvalid));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpConnectFailureTest, EachCauseHasItsCode) {
  ScopedEnv no_proxy("no_proxy", "*");
  const std::string refused_entry =
      "refused.reelpost.test:80:127.0.0.1:" + std::to_string(RefusedPort());
  // The entry covers only the refused host. The first case has no entry and goes to name lookup,
  // which fails because names under .test are reserved and not given out.
  ScopedEnv connect_to("REELPOST_CONNECT_TO", refused_entry);
  InternetSession session("Clipwright");
  struct Case {
    const char* host;
    Status expected;
  };
  // The last host would turn into a user name and a host inside an address, so it is refused as a
  // bad URL instead of being looked up.
  for (const Case& c : {Case{"nowhere.reelpost.test", Status(kErrorInternetNameNotResolved)},
                        Case{"refused.reelpost.test", Status(kErrorInternetCannotConnect)},
                        Case{"user@host", Status(kErrorInternetInvalidUrl)}}) {
    SCOPED_TRACE(c.host);
    HttpConnection connection(session, c.host, 80);
    HttpRequest request(connection, "GET", "/", false);
    EXPECT_EQ(request.Send(), c.expected);
  }
}

// --- time-outs and closing -----------------------------------------------------

TEST_F(HttpClientTest, ServerThatNeverAnswersRunsIntoTheReceiveTimeout) {
  testing::Faults faults;
  // The server takes the request and stays silent, so Send gets its body out and then waits for a
  // reply head that doesn't come.
  faults.never_answer = true;
  server_.SetFaults(faults);
  session_.SetReceiveTimeout(milliseconds(300));
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request.Send("body"), Status(kErrorInternetTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
}

// libcurl has no deadline for a connection that stops taking the body; ours
// must end the blocked Write.
TEST_F(HttpClientTest, ReaderThatStopsRunsABlockedWriteIntoTheReceiveTimeout) {
  testing::Faults faults;
  faults.stall_after_body_bytes = 1000;
  faults.stall_for = milliseconds(60'000);
  // A small receive buffer on the server fills up soon, so the client's own writes block. With
  // large buffers the system could take in much of the 32 MiB piece and delay the stall.
  faults.receive_buffer_bytes = 4096;
  server_.SetFaults(faults);
  session_.SetReceiveTimeout(milliseconds(300));
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  const std::string piece = Pattern(32 << 20, 's');
  ASSERT_EQ(request.BeginSend(piece.size()), Status::Ok());
  const auto started = std::chrono::steady_clock::now();
  std::size_t written = 0;
  EXPECT_EQ(request.Write(Bytes(piece), written), Status(kErrorInternetTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  // Some bytes did leave before the stall, but a failed Write reports none; the count is no guide
  // to how much the server received.
  EXPECT_EQ(written, 0u);
}

TEST_F(HttpClientTest, TimeLimitEndsAWaitTheReceiveTimeoutWouldAllow) {
  testing::Faults faults;
  faults.never_answer = true;
  server_.SetFaults(faults);
  // This time-out is longer than kPromptly, so the test can pass only if the 400 ms limit ended
  // the wait.
  session_.SetReceiveTimeout(milliseconds(60'000));
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  request.SetTimeLimit(milliseconds(400));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request.Send("body"), Status(kErrorInternetTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  std::size_t available = 0;
  // The failure sticks to the request: later calls return the same error without waiting again.
  EXPECT_EQ(request.QueryDataAvailable(available), Status(kErrorInternetTimeout));
}

TEST_F(HttpClientTest, TestDivisorShortensEveryTimeLimit) {
  testing::Faults faults;
  faults.never_answer = true;
  server_.SetFaults(faults);
  // Divides the 300,000 ms set below to 300 ms, so a wait of five minutes is over within the
  // bound.
  ScopedTimeLimitDivisor divisor(1000);
  session_.SetReceiveTimeout(milliseconds(300'000));
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request.Send("body"), Status(kErrorInternetTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
}

// Counts the poll hook's calls and their spacing; answers stop at call `stop_at`.
class PollHookProbe {
 public:
  // Calls are counted from 1: with 3, the first two answer "go on" and the third answers "stop".
  explicit PollHookProbe(int stop_at) : stop_at_(stop_at) {}
  // The returned function refers to this probe, so the probe must not be moved or destroyed while
  // the request can still call it.
  PollHook hook() {
    return [this] {
      // The time is stored before the size is compared, so the current call is already part of the
      // count.
      times_.push_back(std::chrono::steady_clock::now());
      threads_.push_back(std::this_thread::get_id());
      return static_cast<int>(times_.size()) >= stop_at_;
    };
  }
  std::size_t calls() const { return times_.size(); }
  // The first call came after the stall threshold, the next ones about one
  // interval apart (never sooner), all on `thread`.
  void ExpectCadence(std::chrono::steady_clock::time_point stalled_since,
                     std::thread::id thread) const {
    // An assertion, because front() on an empty vector would be undefined. The 50 ms taken off the
    // limits below allow for clocks and timers that fire slightly early.
    ASSERT_FALSE(times_.empty());
    EXPECT_GE(times_.front() - stalled_since, kStallBeforePoll - milliseconds(50));
    for (std::size_t i = 1; i < times_.size(); ++i) {
      EXPECT_GE(times_[i] - times_[i - 1], kPollHookInterval - milliseconds(50));
    }
    for (const auto& t : threads_) EXPECT_EQ(t, thread);
  }

 private:
  int stop_at_;
  // Filled without a lock, as the hook is expected on the thread that runs the request; the
  // recorded ids let ExpectCadence confirm that.
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::vector<std::thread::id> threads_;
};

// A streamed request with its whole body out and its reply not asked for.
void WriteWholeBody(HttpRequest& request, const std::string& body) {
  // A failed assertion leaves only this helper, not the test. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, or they would go on with a request that has no body out.
  ASSERT_EQ(request.BeginSend(body.size()), Status::Ok());
  std::size_t written = 0;
  ASSERT_EQ(request.Write(Bytes(body), written), Status::Ok());
}

TEST_F(HttpClientTest, PollHookStopsAStalledWrite) {
  testing::Faults faults;
  faults.stall_after_body_bytes = 1000;
  faults.stall_for = milliseconds(60'000);
  faults.receive_buffer_bytes = 4096;
  server_.SetFaults(faults);
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  // The third call stops the write. No receive time-out is set in this test, so the cancelled
  // status can be told from a time-out.
  PollHookProbe probe(3);
  request.SetPollHook(probe.hook());
  const std::string piece = Pattern(32 << 20, 'p');
  ASSERT_EQ(request.BeginSend(piece.size()), Status::Ok());
  const auto started = std::chrono::steady_clock::now();
  std::size_t written = 0;
  EXPECT_EQ(request.Write(Bytes(piece), written), Status(kErrorInternetOperationCancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  // Exactly three: once the hook has said stop, it must not be asked again.
  EXPECT_EQ(probe.calls(), 3u);
  probe.ExpectCadence(started, std::this_thread::get_id());
  // End keeps reporting the cancellation and does not try to wait for a reply.
  EXPECT_EQ(request.End(), Status(kErrorInternetOperationCancelled));
}

TEST_F(HttpClientTest, PollHookStopsTheWaitForTheReplyHead) {
  testing::Faults faults;
  faults.never_answer = true;
  server_.SetFaults(faults);
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  PollHookProbe probe(2);
  request.SetPollHook(probe.hook());
  ASSERT_NO_FATAL_FAILURE(WriteWholeBody(request, Pattern(1000, 'r')));
  // Taken after the body is out, because the silence that the hook's timing is measured from
  // begins with the wait in End.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request.End(), Status(kErrorInternetOperationCancelled));
  EXPECT_EQ(probe.calls(), 2u);
  probe.ExpectCadence(started, std::this_thread::get_id());
}

TEST_F(HttpClientTest, PollHookIsNeverAskedOnAHealthyExchange) {
  server_.SetReply(MakeReply(201, Pattern(100'000, 'h')));
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  // Would stop the exchange at its very first call, so a needless question shows up as a failed
  // status as well as in the count.
  PollHookProbe probe(1);
  request.SetPollHook(probe.hook());
  const std::string body = Pattern(8 << 20, 'b');
  ASSERT_EQ(request.BeginSend(body.size()), Status::Ok());
  std::size_t written = 0;
  ASSERT_EQ(request.Write(Bytes(body), written), Status::Ok());
  ASSERT_EQ(request.End(), Status::Ok());
  std::string reply;
  ASSERT_EQ(ReadAll(request, reply, 4096), Status::Ok());
  EXPECT_EQ(reply.size(), 100'000u);
  EXPECT_EQ(probe.calls(), 0u);
}

// A byte every quarter of a second never makes a stall: the schedule on a
// stall leaves the hook alone, a steady one asks on time, and its answer
// ends the read.
TEST_F(HttpClientTest, SteadyPollHookIsAskedWhileTheReplyTrickles) {
  testing::Faults faults;
  faults.reply_body_bytes_per_second = 4;
  server_.SetFaults(faults);
  for (const PollSchedule schedule : {PollSchedule::kOnStall, PollSchedule::kSteady}) {
    const bool steady = schedule == PollSchedule::kSteady;
    SCOPED_TRACE(steady ? "steady" : "on a stall");
    // At 4 bytes per second the 400 bytes would take 100 s, so the steady run has to be ended by
    // the hook. The 8 bytes take about 2 s and are meant to arrive whole.
    const std::string body = Pattern(steady ? 400 : 8, 't');
    server_.SetReply(MakeReply(201, body));
    HttpConnection connection(session_, kHost, 80);
    HttpRequest request(connection, "POST", "/upload", false);
    PollHookProbe probe(3);
    request.SetPollHook(probe.hook());
    ASSERT_EQ(request.Send("body"), Status::Ok());
    // Noted just before the schedule changes, so the first steady call is measured from here and
    // not from the time of Send.
    const auto set_at = std::chrono::steady_clock::now();
    request.SetPollSchedule(schedule);
    std::string reply;
    // Reading one byte at a time makes each arriving byte a step of its own.
    const Status status = ReadAll(request, reply, 1);
    if (steady) {
      EXPECT_EQ(status, Status(kErrorInternetOperationCancelled));
      EXPECT_EQ(probe.calls(), 3u);
      probe.ExpectCadence(set_at, std::this_thread::get_id());
      EXPECT_LT(reply.size(), body.size());
    } else {
      EXPECT_EQ(status, Status::Ok());
      EXPECT_EQ(reply, body);
      EXPECT_EQ(probe.calls(), 0u);
    }
  }
}

// The wait for a head trickled line by line is heard the same way.
TEST_F(HttpClientTest, SteadyPollHookStopsAHeadThatTricklesIn) {
  testing::Faults faults;
  faults.reply_head_lines_per_second = 4;
  server_.SetFaults(faults);
  testing::Reply reply = MakeReply(201, "entry");
  // Forty extra lines at 4 per second stretch the head over 10 s, long enough for the second call
  // to come before the head is complete.
  for (int i = 0; i < 40; ++i) reply.headers.emplace_back("X-Line-" + std::to_string(i), ".");
  server_.SetReply(reply);
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  PollHookProbe probe(2);
  request.SetPollHook(probe.hook());
  ASSERT_NO_FATAL_FAILURE(WriteWholeBody(request, Pattern(1000, 'r')));
  const auto set_at = std::chrono::steady_clock::now();
  request.SetPollSchedule(PollSchedule::kSteady);
  EXPECT_EQ(request.End(), Status(kErrorInternetOperationCancelled));
  EXPECT_EQ(probe.calls(), 2u);
  probe.ExpectCadence(set_at, std::this_thread::get_id());
}

// Runs `call` while another thread closes through `closer` once the server has
// seen the request; the call must give up promptly.
template <typename Call>
void ExpectClosedPromptly(LoopbackServer& server, std::shared_ptr<HandleCloser> closer, Call call) {
  std::atomic<bool> returned{false};
  std::thread closing([&] {
    // Waits for a connection, but also gives up once the call has returned, so a call that fails
    // before connecting can't leave this thread looping and the join below hanging.
    while (server.ConnectionCount() == 0 && !returned)
      std::this_thread::sleep_for(milliseconds(10));
    // A connection alone doesn't mean that the call is blocked yet; the pause lets it get to its
    // wait, so the close hits a call in progress.
    std::this_thread::sleep_for(milliseconds(200));
    closer->Close();
  });
  const auto started = std::chrono::steady_clock::now();
  // Must not be an ASSERT: leaving here would destroy a thread that is still joinable, and that
  // ends the whole program.
  EXPECT_EQ(call(), Status(kErrorInternetOperationCancelled));
  returned = true;
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
  closing.join();
}

TEST_F(HttpClientTest, ClosingTheSessionAbortsABlockedUrlOpen) {
  testing::Faults faults;
  faults.never_answer = true;
  server_.SetFaults(faults);
  Status status;
  UrlHandle handle;
  // Open hands its result back through a reference, so the lambda returns that status for the
  // helper to compare.
  ExpectClosedPromptly(server_, session_.closer(), [&] {
    handle = UrlHandle::Open(session_, "http://uploads.reelpost.test/check", status);
    return status;
  });
  EXPECT_FALSE(handle.is_open());
  // Everything made from a closed session fails at once.
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "GET", "/", false);
  EXPECT_EQ(request.Send(), Status(kErrorInternetOperationCancelled));
}

TEST_F(HttpClientTest, ClosingTheRequestAbortsABlockedWriteAndLaterCallsFail) {
  testing::Faults faults;
  faults.stall_after_body_bytes = 1000;
  faults.stall_for = milliseconds(60'000);
  faults.receive_buffer_bytes = 4096;
  server_.SetFaults(faults);
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  const std::string piece = Pattern(32 << 20, 'w');
  ASSERT_EQ(request.BeginSend(piece.size()), Status::Ok());
  std::size_t written = 0;
  // The closer is fetched before the call starts, so the other thread works with its own shared
  // handle and never touches the request object.
  ExpectClosedPromptly(server_, request.closer(),
                       [&] { return request.Write(Bytes(piece), written); });
  EXPECT_EQ(request.End(), Status(kErrorInternetOperationCancelled));
  std::size_t available = 0;
  EXPECT_EQ(request.QueryDataAvailable(available), Status(kErrorInternetOperationCancelled));
}

TEST_F(HttpClientTest, ResetMidBodyFailsWriteOrEnd) {
  testing::Faults faults;
  // The reset comes after 100,000 of 64 * 65536 = 4194304 bytes, well inside the body.
  faults.reset_after_body_bytes = 100000;
  server_.SetFaults(faults);
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  const std::string piece = Pattern(64 << 10, 'z');
  const std::size_t count = 64;
  ASSERT_EQ(request.BeginSend(piece.size() * count), Status::Ok());
  Status status;
  // When the client notices the reset depends on buffering, so any Write may be the one that
  // fails. End is asked only if all of them went through, and the error code is left open.
  for (std::size_t i = 0; i < count && status.ok(); ++i) {
    std::size_t written = 0;
    status = request.Write(Bytes(piece), written);
  }
  if (status.ok()) status = request.End();
  EXPECT_FALSE(status.ok());
}

// libcurl does not watch a paused upload; the close must still be seen by the
// next Write rather than by a later one or a time-out.
TEST_F(HttpClientTest, PeerThatClosesWhilePausedFailsTheNextWrite) {
  REELPOST_SKIP_ON_WINDOWS("WinInet shows no socket to look at between pieces; End fails instead");
  testing::Faults faults;
  faults.close_after_head = true;
  server_.SetFaults(faults);
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "POST", "/upload", false);
  const std::string piece = Pattern(1000, 'z');
  ASSERT_EQ(request.BeginSend(piece.size() * 2), Status::Ok());
  // The head arrives although no piece has been written, so BeginSend sends it by itself. The
  // short sleep afterwards gives the server's close time to reach the client.
  ASSERT_TRUE(server_.WaitForRequests(1, milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(100));
  std::size_t written = 0;
  // Only 1000 bytes are written, few enough for the system to buffer, so without a look at the
  // socket this Write would seem to succeed.
  EXPECT_EQ(request.Write(Bytes(piece), written), Status(kErrorInternetConnectionAborted));
  EXPECT_EQ(written, 0u);
}

// --- the reply -----------------------------------------------------------------

TEST_F(HttpClientTest, HugeReplyIsReadWithBoundedBuffering) {
  // The 24 MiB are far more than the client may hold, so the server has to be slowed down while
  // nobody reads.
  const std::string body = Pattern(24 << 20, 'R');
  server_.SetReply(MakeReply(200, body));
  HttpConnection connection(session_, kHost, 80);
  HttpRequest request(connection, "GET", "/huge", false);
  ASSERT_EQ(request.Send(), Status::Ok());
  // Let the server push as much as it can before anything is read.
  std::this_thread::sleep_for(milliseconds(300));
  std::string reply;
  std::string buffer(100000, '\0');
  // Keeps the highest amount ever reported as available, which stands for how much the client had
  // buffered.
  std::size_t largest = 0;
  while (true) {
    std::size_t available = 0;
    ASSERT_EQ(request.QueryDataAvailable(available), Status::Ok());
    largest = std::max(largest, available);
    if (available == 0) break;
    std::size_t read = 0;
    ASSERT_EQ(request.Read(std::as_writable_bytes(std::span(buffer)), read), Status::Ok());
    reply.append(buffer.data(), read);
  }
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both 24 MiB strings on a mismatch.
  EXPECT_TRUE(reply == body);
  // The buffer may run over its limit by up to 256 KiB, room for data that is already on its way
  // when reading pauses.
  EXPECT_LE(largest, detail::kReplyBufferLimit + (256u << 10));
}

TEST_F(HttpClientTest, UrlOpensWhateverTheStatus) {
  server_.SetReply(MakeReply(404, "not here"));
  Status status;
  UrlHandle handle = UrlHandle::Open(session_, "http://uploads.reelpost.test/missing", status);
  EXPECT_EQ(status, Status::Ok());
  EXPECT_TRUE(handle.is_open());
  // An error page is still an answer: opening succeeds and the 404 is found only here, so callers
  // must check it themselves.
  EXPECT_EQ(handle.StatusCode(), 404);

  // Another scheme, no scheme, a space in the path and an empty address. The status variable still
  // holds success from before, so each Open has to set it.
  for (const char* bad : {"ftp://uploads.reelpost.test/", "uploads.reelpost.test/x",
                          "http://uploads.reelpost.test/a b", ""}) {
    SCOPED_TRACE(bad);
    UrlHandle refused = UrlHandle::Open(session_, bad, status);
    EXPECT_EQ(status, Status(kErrorInternetInvalidUrl));
    EXPECT_FALSE(refused.is_open());
  }
}

// The addresses both backends take, and the host they take from each, as
// the Linux backend's URL parser decides them.
TEST(HttpCheckUrlTest, BackendsTakeTheSameAddresses) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://uploads.reelpost.test/check", "uploads.reelpost.test"},
      {"HTTPS://Host.Test", "Host.Test"},
      {"http://h.test:8080/a?b#c", "h.test"},
      {"http://user:pw@h.test/p", "h.test"},
      {"http://a:b:c@h/", "h"},
      {"http://a@b@h/", nullptr},
      {"http://user@/p", nullptr},
      {"http://h.test?q", "h.test"},
      {"http://[::1]:8080/x", "[::1]"},
      {"http://[fe80::1%25eth0]/", "[fe80::1]"},
      {"http://[::1%25]/", "[::1]"},
      {"http://[::1%]/", nullptr},
      {"http://[::1%25abcdefghijklmnop]/", nullptr},
      {"http://[::ffff:1.2.3.4]/", "[::ffff:1.2.3.4]"},
      {"http://[:::1]/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[12345::]/", nullptr},
      {"http://[::1.2.3.04]/", nullptr},
      {"http://[::1/p", nullptr},
      {"http://[::1]x/p", nullptr},
      {"http://[zz]/p", nullptr},
      {"http:/h.test/", "h.test"},
      {"http:///path", "path"},
      {"http:////h.test/", nullptr},
      {"http:h.test", nullptr},
      {"h.test/x", nullptr},
      {"ftp://h.test/", nullptr},
      {"1http://h.test/", nullptr},
      {"", nullptr},
      {"http://h.test:/p", "h.test"},
      {"http://h.test:0/p", "h.test"},
      {"http://h.test:000080/", "h.test"},
      {"http://h.test:65536/p", nullptr},
      {"http://h.test:8o/p", nullptr},
      {"http://h.test:80:80/p", nullptr},
      {"http://h.test/a b", nullptr},
      {"http://h.test/\t", nullptr},
      {"http://h.test/a\r\nX: y", nullptr},
      {"http://ho\\st.test/p", nullptr},
      {"http://h_t~.test|x/", "h_t~.test|x"},
      {"http://h!t.test/", nullptr},
      {"http://h$t.test/", nullptr},
      {"http://h{.test/", nullptr},
      {"http://%68.test/", "h.test"},
      {"http://h%2F.test/", nullptr},
      {"http://h%zz.test/", "h%zz.test"},
      {"http://h%7F.test/", nullptr},
      {"http:/%31/", "1"},
      {"http://h\xC3\xA9.test/v", "h\xC3\xA9.test"},
      {"http://1.2.3/", "1.2.0.3"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://017700000001/", "127.0.0.1"},
      {"http://4294967296/", "4294967296"},
      {"http://999.999.999.999/", "999.999.999.999"},
      {"http://08.1.1.1/", "08.1.1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A value that no case expects, so a success that forgets to store the host is noticed.
    std::string host = "unchanged";
    const Status status = detail::HttpTransfer::CheckUrl(c.url, host);
    // For a refused address only the status is checked; what the host then holds is left open.
    if (c.host == nullptr) {
      EXPECT_EQ(status, Status(kErrorInternetInvalidUrl));
    } else {
      EXPECT_EQ(status, Status::Ok());
      EXPECT_EQ(host, c.host);
    }
  }
}

}  // namespace
}  // namespace reelpost::platform
