// The loopback server as a raw client sees it, on every platform.
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/loopback_client.h"
#include "support/sha256.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace reelpost::testing {
namespace {

using namespace std::chrono_literals;
using End = LoopbackClient::End;

// Caps only the body text a recorded request keeps; HashesAHugeBodyButStoresOnlyItsStart checks
// that the byte count and digest still cover the whole body.
LoopbackServer::Options StoreLimitOptions(std::size_t limit) {
  LoopbackServer::Options options;
  options.body_store_limit = limit;
  return options;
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

// The server takes exactly this many body bytes before it resets, so a longer body is recorded
// with this count and body_complete false.
Faults ResetAfter(uint64_t bytes) {
  Faults faults;
  faults.reset_after_body_bytes = bytes;
  return faults;
}

// The reply goes out while the rest of the body is still unread: 40 of 100 bytes gives a record of
// 40 bytes, not complete.
Faults ReplyAfter(uint64_t bytes) {
  Faults faults;
  faults.reply_after_body_bytes = bytes;
  return faults;
}

// Reading only pauses after `bytes`; once `duration` has passed the rest of the body is read and
// answered as usual.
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

// A body made on the fly so a huge upload needs no memory; byte i is a
// function of i, so the expected digest can be computed the same way.
class PatternBody {
 public:
  explicit PatternBody(uint64_t size) : size_(size) {}
  static char ByteAt(uint64_t index) {
    // The product alone repeats every 256 bytes. Adding index / 4099 steps the pattern by one
    // every 4099 bytes, so the 1 MiB pieces of a large body differ and a lost or swapped one shows
    // in the digest. Byte 4099, for example, is (536969 + 1) & 0xff = 138, where the product alone
    // gives 137.
    return static_cast<char>((index * 131 + index / 4099) & 0xff);
  }
  // Writes the next bytes and moves offset_ on, so a body can be read through once only; a second
  // pass needs a new object. Returns 0 at the end, which is what stops the callers' loops.
  std::size_t Fill(char* buffer, std::size_t capacity) {
    // offset_ never passes size_, so the subtraction cannot wrap. A 1000-byte body read with a 1
    // MiB buffer yields 1000, then 0.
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

// "Connection: close" has the server end the connection after its reply, which lets the tests
// collect that reply with ReadUntilClosed.
std::string PostHead(uint64_t length) {
  return "POST /upload HTTP/1.1\r\nHost: uploads.reelpost.test\r\nConnection: close\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Sends a POST of `body` in pieces; false when the connection broke.
bool SendPost(LoopbackClient& client, PatternBody& body) {
  if (!client.Send(PostHead(body.size()))) return false;
  // One 1 MiB buffer is reused for the whole body, so memory use does not grow with its size.
  std::string piece(1 << 20, '\0');
  while (std::size_t count = body.Fill(piece.data(), piece.size())) {
    if (!client.Send(std::string_view(piece.data(), count))) return false;
  }
  return true;
}

// Sends two requests over one connection. The first head has an escaped target, an empty header
// and extra spaces, to show that `head` keeps the raw bytes while `headers` holds the parsed
// values.
TEST(LoopbackServerTest, RecordsRequestsByteExactAndKeepsTheConnection) {
  LoopbackServer server;
  server.SetHandler([](const RecordedRequest& request) {
    Reply reply;
    reply.status = 201;
    // Echoing the target ties each reply to the request it answers.
    reply.headers = {{"X-Echo", request.target}};
    reply.body = request.body;
    return reply;
  });
  const std::string first_head =
      "POST /feeds/x?a=1&b=%20 HTTP/1.1\r\nHost: api.reelpost.test\r\nX-Empty:\r\n"
      "Content-Type: text/plain\r\nX-Spaced:   two words  \r\nContent-Length: 5\r\n\r\n";
  const std::string second_head = "GET /second HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

  LoopbackClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.Send(first_head + "hello");
  const std::string first_reply =
      "HTTP/1.1 201 Created\r\nX-Echo: /feeds/x?a=1&b=%20\r\nContent-Length: 5\r\n\r\nhello";
  // The first request does not ask for a close, so the connection stays open and the read must
  // name the exact length instead of waiting for the end.
  EXPECT_EQ(client.Read(first_reply.size()), first_reply);
  client.Send(second_head);
  EXPECT_EQ(client.ReadUntilClosed(),
            "HTTP/1.1 201 Created\r\nX-Echo: /second\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(client.end(), End::kClosed);

  std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].head, first_head);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/feeds/x?a=1&b=%20");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Order and spelling of the names are kept and the spaces around a value are dropped. An empty
  // value is still listed.
  EXPECT_EQ(requests[0].headers, (Headers{{"Host", "api.reelpost.test"},
                                          {"X-Empty", ""},
                                          {"Content-Type", "text/plain"},
                                          {"X-Spaced", "two words"},
                                          {"Content-Length", "5"}}));
  // Lookup by name ignores case, and a missing header is nullopt rather than an empty string.
  EXPECT_EQ(requests[0].Header("content-type"), "text/plain");
  EXPECT_EQ(requests[0].Header("Missing"), std::nullopt);
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[0].body_sha256, Sha256Hex("hello"));
  EXPECT_TRUE(requests[0].body_complete);
  EXPECT_EQ(requests[1].head, second_head);
  EXPECT_EQ(requests[1].body_bytes, 0u);
  // A count of 1 proves that the second request came over the first connection.
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(LoopbackServerTest, RefusesAMalformedHead) {
  LoopbackServer server;
  LoopbackClient client(server.port());
  client.Send("NOT A REQUEST\r\n\r\n");
  EXPECT_TRUE(client.ReadUntilClosed().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // The record is made on the server's side, so the test waits for it; the assertion also guards
  // the index below.
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  // A head that cannot be parsed is still recorded, byte for byte.
  EXPECT_EQ(server.Requests()[0].head, "NOT A REQUEST\r\n\r\n");
}

TEST(LoopbackServerTest, HashesAHugeBodyButStoresOnlyItsStart) {
  constexpr uint64_t kSize = 64ull << 20;
  constexpr std::size_t kStored = 1000;
  LoopbackServer server(StoreLimitOptions(kStored));
  LoopbackClient client(server.port());
  PatternBody body(kSize);
  ASSERT_TRUE(SendPost(client, body));
  EXPECT_TRUE(client.ReadUntilClosed().starts_with("HTTP/1.1 200 OK\r\n"));

  // Sending has used up `body`, so a second PatternBody of the same size supplies the expected
  // digest.
  Sha256 digest;
  PatternBody replay(kSize);
  std::string piece(1 << 20, '\0');
  std::string start;
  while (std::size_t count = replay.Fill(piece.data(), piece.size())) {
    digest.Update(std::string_view(piece.data(), count));
    // Only the first piece is used: kStored, 1000 bytes, is smaller than one 1 MiB piece, so that
    // piece holds the whole expected start.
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

TEST(LoopbackServerTest, ResetMidBodyIsAResetForTheClient) {
  LoopbackServer server;
  server.SetFaults(ResetAfter(64 * 1024));
  LoopbackClient client(server.port());
  // 8 MiB is far more than the 64 KiB the server reads, so the reset falls well inside the body.
  PatternBody body(8u << 20);
  SendPost(client, body);  // the reset may already cut the sending short
  client.ReadUntilClosed();
  EXPECT_EQ(client.end(), End::kReset);
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  EXPECT_EQ(server.Requests()[0].body_bytes, 64u * 1024);
  EXPECT_FALSE(server.Requests()[0].body_complete);
}

// How each fault looks to a raw client that sends a head and 100 body bytes.
struct FaultCase {
  const char* name;
  Faults faults;
  End expected_end;            // how the stream ends for the client
  const char* expected_reply;  // prefix of what the client reads
  // The test sends 100 body bytes, so 100 here also means that the record must be marked complete.
  uint64_t expected_body_bytes;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, ClientSeesTheFault) {
  const FaultCase& fault = GetParam();
  LoopbackServer server;
  Reply too_large;
  too_large.status = 413;
  // A status other than the default 200 shows that an early or delayed answer is the configured
  // reply.
  server.SetReply(too_large);
  server.SetFaults(fault.faults);
  LoopbackClient client(server.port());
  client.Send("PUT /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" +
              std::string(100, 'b'));
  std::string received = client.ReadUntilClosed();
  // An empty prefix matches any text, so the rows without a reply rest on the way the stream ends
  // and on the body count.
  EXPECT_TRUE(received.starts_with(fault.expected_reply)) << received;
  EXPECT_EQ(client.end(), fault.expected_end);
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  EXPECT_EQ(server.Requests()[0].body_bytes, fault.expected_body_bytes);
  EXPECT_EQ(server.Requests()[0].body_complete, fault.expected_body_bytes == 100);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"CloseAfterHead", CloseAfterHead(), End::kClosed, "", 0},
                      FaultCase{"ResetAfterBodyBytes", ResetAfter(10), End::kReset, "", 10},
                      FaultCase{"ReplyAfterBodyBytes", ReplyAfter(40), End::kClosed,
                                "HTTP/1.1 413 Content Too Large\r\n", 40},
                      FaultCase{"StallThenAnswer", StallAfter(50, 50ms), End::kClosed,
                                "HTTP/1.1 413 Content Too Large\r\n", 100}),
    [](const ::testing::TestParamInfo<FaultCase>& param_info) {
      // Becomes the last part of the test's name; GoogleTest needs it unique within the suite and
      // made of letters, digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(LoopbackServerTest, ThrottledReadsKeepTheAverageRate) {
  LoopbackServer server;
  server.SetFaults(Throttle(64 * 1024));
  LoopbackClient client(server.port());
  PatternBody body(32 * 1024);
  // The clock runs until the reply has been read, not just until the body is sent: 32 KiB may fit
  // in the socket buffers, so sending alone could finish before the server has read it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendPost(client, body));
  EXPECT_TRUE(client.ReadUntilClosed().starts_with("HTTP/1.1 200 OK\r\n"));
  // The limit itself, not a speed target: 32 KiB at 64 KiB/s cannot take less than half a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(server.Requests()[0].body_bytes, 32u * 1024);
}

TEST(LoopbackServerTest, RawRepliesGoOutAsGivenAndPacedOnesTakeTheirTime) {
  LoopbackServer server;
  const std::string head = "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-A: 1\r\n\r\n";
  Faults raw;
  // Not valid HTTP on purpose: the text must go out unparsed and unchanged.
  raw.raw_reply = "HHHH\r\n\r\nwhatever";
  server.SetFaults(raw);
  LoopbackClient first(server.port());
  first.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  // The request does not ask for a close, yet this read ends, because the server closes the
  // connection after a raw reply.
  EXPECT_EQ(first.ReadUntilClosed(), *raw.raw_reply);
  EXPECT_EQ(first.end(), End::kClosed);

  // Four head lines at 10 a second, then 5 body bytes at 20 a second: at
  // least 0.3 s for the head and 0.25 s for the body.
  Faults paced;
  paced.raw_reply = head + "hello";
  paced.reply_head_lines_per_second = 10;
  paced.reply_body_bytes_per_second = 20;
  server.SetFaults(paced);
  LoopbackClient second(server.port());
  const auto start = std::chrono::steady_clock::now();
  second.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(second.Read(head.size()), head);
  // The exact-length read returns once the head's blank line is in, which separates the head's
  // time from the body's.
  const auto head_done = std::chrono::steady_clock::now();
  EXPECT_EQ(second.ReadUntilClosed(), "hello");
  // Both bounds sit 50 ms below the computed times of 300 ms and 250 ms, to leave room for timer
  // and scheduling jitter.
  EXPECT_GE(head_done - start, 250ms);
  EXPECT_GE(std::chrono::steady_clock::now() - head_done, 200ms);
}

// A server stuck in a fault still stops at once, and its client is let go.
class StuckServerTest : public ::testing::TestWithParam<Faults> {};

TEST_P(StuckServerTest, DestructorReturnsPromptly) {
  // Held by pointer so that the test chooses the moment of destruction and can time it.
  auto server = std::make_unique<LoopbackServer>();
  server->SetFaults(GetParam());
  // The client blocks until the server lets it go, so it needs its own thread. It takes the port
  // by value and never touches the server object, which is destroyed while it runs.
  auto client = std::async(std::launch::async, [port = server->port()] {
    LoopbackClient raw(port);
    PatternBody body(1000);
    SendPost(raw, body);
    const std::string reply = raw.ReadUntilClosed();
    return std::make_pair(reply, raw.end());
  });
  // With never_answer the whole body is read and the request can be awaited. A stall after 10 of
  // 1000 bytes leaves no finished request, so the other branch waits for the connection and allows
  // 100 ms to reach the stall.
  if (GetParam().never_answer) {
    ASSERT_TRUE(server->WaitForRequests(1, 10s));
  } else {
    while (server->ConnectionCount() == 0) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
  }
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_EQ(client.wait_for(30s), std::future_status::ready);
  const auto [reply, end] = client.get();
  EXPECT_EQ(reply, "");
  // Let go by the server, not by the client's own time-out.
  EXPECT_TRUE(end == End::kClosed || end == End::kReset);
}

// An hour is far beyond every wait in the test, so a prompt return cannot come from the stall
// running out.
INSTANTIATE_TEST_SUITE_P(Faults, StuckServerTest,
                         ::testing::Values(NeverAnswer(), StallAfter(10, std::chrono::hours(1))));

TEST(Sha256Test, MatchesTheStandardVectorsWhateverThePieces) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  // One million 'a' in all. 1000 is 15 blocks of 64 bytes plus 40, so the pieces do not line up
  // with SHA-256's blocks.
  for (int i = 0; i < 1000; ++i) pieces.Update(std::string(1000, 'a'));
  EXPECT_EQ(pieces.Hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The environment as the library reads it: the process environment (which
// on Windows is not the C runtime's copy).
std::optional<std::string> LibraryView(const char* name) {
#if defined(_WIN32)
  char value[256];
  // A size of 0 means either an empty or a missing variable, and only the last error tells them
  // apart. It is cleared first so that an older error cannot make an empty value look missing.
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableA(name, value, sizeof value);
  if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::string(value, size);
#else
  const char* value = std::getenv(name);
  // An empty variable gives an empty string, not nullopt.
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
#endif
}

TEST(ScopedEnvTest, RestoresThePreviousValueOrAbsence) {
  constexpr char kName[] = "REELPOST_SUPPORT_TEST";
  // Removes the variable first, so the result does not depend on the environment the tests were
  // started in.
  const ScopedEnv absent(kName, std::nullopt);
  EXPECT_EQ(LibraryView(kName), std::nullopt);
  {
    // The nested objects end in reverse order, and each must bring back the value it found: empty,
    // inner, outer, then absent.
    ScopedEnv outer(kName, "outer");
    {
      ScopedEnv inner(kName, "inner");
      EXPECT_STREQ(std::getenv(kName), "inner");
      EXPECT_EQ(LibraryView(kName), "inner");
      {
        // Set to empty must stay distinct from not set.
        ScopedEnv empty(kName, "");
        EXPECT_EQ(LibraryView(kName), "");
      }
      EXPECT_EQ(LibraryView(kName), "inner");
    }
    EXPECT_STREQ(std::getenv(kName), "outer");
    EXPECT_EQ(LibraryView(kName), "outer");
  }
  EXPECT_EQ(std::getenv(kName), nullptr);
  EXPECT_EQ(LibraryView(kName), std::nullopt);
}

TEST(TempDirTest, RemovesItsFolderWithContent) {
  std::string path;
  {
    TempDir folder;
    path = folder.path();
    // The explicit length keeps the zero byte; without it the string would end after "x".
    std::string file = folder.WriteFile("a.txt", std::string("x\0y", 3));
    EXPECT_EQ(std::filesystem::file_size(file), 3u);
    // The second folder is made while the first still exists, so the two paths must differ.
    EXPECT_NE(TempDir().path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace reelpost::testing
