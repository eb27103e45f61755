// Exchanges that WinInet would go on with after we let go of them: a reply
// that never ends, a reply head that never ends, a cancel while the reply
// streams in. Wine's WinInet reads the rest of a reply when its handle is
// closed and keeps an endless head in memory, so what counts here is how
// soon the caller gets its thread back, what the process's memory does and
// whether the server is still being read from afterwards.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "platform/http_transfer.h"
#include "platform/time_limits.h"
#include "support/endless_reply_server.h"
#include "support/loopback_server.h"
#include "support/tls_relay_client.h"

namespace reelpost::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::EndlessReply;
using testing::EndlessReplyServer;
using testing::ScopedEnv;

constexpr char kHost[] = "api.reelpost.test";
// Generous: the limits under test are a few seconds, a hang is minutes.
constexpr std::chrono::seconds kPromptly{20};
constexpr uint64_t kMemoryAllowance = 256u << 20;

struct Memory {
  uint64_t working_set = 0;
  uint64_t peak = 0;
};

Memory ProcessMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return Memory{counters.WorkingSetSize, counters.PeakWorkingSetSize};
}

// Bytes the server still manages to send over `window`, once things settled.
uint64_t SentDuring(const EndlessReplyServer& server, milliseconds window) {
  const uint64_t before = server.bytes_sent();
  std::this_thread::sleep_for(window);
  return server.bytes_sent() - before;
}

class AbandonTest : public ::testing::Test {
 protected:
  void Serve(EndlessReply reply) {
    server_ = std::make_unique<EndlessReplyServer>(std::move(reply));
    connect_to_.emplace("REELPOST_CONNECT_TO", server_->ConnectToEntry(kHost, 80));
  }

  // The caller's whole time with the exchange: the call, then letting go.
  void ExpectPromptAndLean(Clock::time_point started) {
    EXPECT_LT(Clock::now() - started, kPromptly);
    // Whatever WinInet might still be doing has had time to show.
    std::this_thread::sleep_for(milliseconds(2000));
    const Memory now = ProcessMemory();
    EXPECT_LT(now.peak - baseline_.working_set, kMemoryAllowance);
    EXPECT_LT(now.working_set - baseline_.working_set, kMemoryAllowance);
    // Nobody reads the abandoned connection any more.
    EXPECT_LT(SentDuring(*server_, milliseconds(1000)), 4u << 20);
  }

  const Memory baseline_ = ProcessMemory();
  ScopedEnv no_proxy_{"no_proxy", "*"};
  std::unique_ptr<EndlessReplyServer> server_;
  std::optional<ScopedEnv> connect_to_;
  InternetSession session_{"Clipwright"};
};

// Reads until the read fails or `most` bytes came; returns the last status.
Status ReadUpTo(HttpRequest& request, uint64_t most) {
  std::string buffer(64u << 10, '\0');
  for (uint64_t total = 0; total < most;) {
    std::size_t read = 0;
    const Status status = request.Read(std::as_writable_bytes(std::span(buffer)), read);
    if (!status.ok() || read == 0) return status;
    total += read;
  }
  return Status::Ok();
}

constexpr uint64_t kWithoutLimit = ~uint64_t{0};

struct EndlessBodyCase {
  const char* name;
  EndlessReply reply;
  // The caller stops after this many bytes (as a catalogue refusing an
  // over-long reply does), or when the time limit ends the read.
  uint64_t read_at_most;
  Status expected;
};

class EndlessBodyTest : public AbandonTest,
                        public ::testing::WithParamInterface<EndlessBodyCase> {};

TEST_P(EndlessBodyTest, TheCallerStopsReadingAndLettingGoIsImmediate) {
  Serve(GetParam().reply);
  const auto started = Clock::now();
  {
    HttpConnection connection(session_, kHost, 80);
    HttpRequest request(connection, "GET", "/feeds/api/categories", false);
    request.SetTimeLimit(milliseconds(3000));
    ASSERT_EQ(request.Send(), Status::Ok());
    EXPECT_EQ(ReadUpTo(request, GetParam().read_at_most), GetParam().expected);
  }
  ExpectPromptAndLean(started);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EndlessBodyTest,
    ::testing::Values(
        EndlessBodyCase{"AnnouncedFourGiBUntilTheTimeLimit",
                        EndlessReply::WithContentLength(4ull << 30), kWithoutLimit,
                        Status(kErrorInternetTimeout)},
        EndlessBodyCase{"AnnouncedFourGiBReadInPart", EndlessReply::WithContentLength(4ull << 30),
                        8u << 20, Status::Ok()},
        EndlessBodyCase{"ChunkedUntilTheTimeLimit", EndlessReply::Chunked(), kWithoutLimit,
                        Status(kErrorInternetTimeout)},
        EndlessBodyCase{"ChunkedReadInPart", EndlessReply::Chunked(), 8u << 20, Status::Ok()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The body went out and the reply streams in without end: a cancel from the
// host's thread ends the read, and the upload lets go of it at once.
TEST_F(AbandonTest, UploadWhoseReplyNeverEndsStopsPromptlyOnCancel) {
  Serve(EndlessReply::Chunked());
  const std::string body(1u << 20, 'v');
  const auto started = Clock::now();
  {
    HttpConnection connection(session_, kHost, 80);
    HttpRequest request(connection, "POST", "/feeds/api/users/default/uploads", false);
    ASSERT_EQ(request.BeginSend(body.size()), Status::Ok());
    std::size_t written = 0;
    ASSERT_EQ(request.Write(std::as_bytes(std::span(body)), written), Status::Ok());
    ASSERT_EQ(request.End(), Status::Ok());
    std::thread cancel([closer = request.closer()] {
      std::this_thread::sleep_for(milliseconds(500));
      closer->Close();
    });
    EXPECT_EQ(ReadUpTo(request, kWithoutLimit), Status(kErrorInternetOperationCancelled));
    cancel.join();
  }
  ExpectPromptAndLean(started);
}

TEST_F(AbandonTest, HeadOfEndlessLinesIsRefusedWithBoundedMemory) {
  Serve(EndlessReply::HeaderLines());
  const auto started = Clock::now();
  {
    HttpConnection connection(session_, kHost, 80);
    HttpRequest request(connection, "GET", "/feeds/api/categories", false);
    EXPECT_EQ(request.Send(), Status(kErrorHttpInvalidServerResponse));
  }
  ExpectPromptAndLean(started);
}

// Over TLS the head cannot be looked at before WinInet reads it, and grows
// in WinInet's memory until its time limit ends it (shortened here, or the
// memory bound would not hold): it stops there.
TEST_F(AbandonTest, HeadOfEndlessLinesOverTlsStopsAtItsTimeLimit) {
  const ScopedTimeLimitDivisor divisor(20);  // head limit 1.5 s
  std::string unavailable;
  const std::optional<uint16_t> relay = testing::LocateTlsRelay(unavailable);
  if (!relay) GTEST_SKIP() << unavailable;
  Serve(EndlessReply::HeaderLines());
  const testing::RelayedTlsListener tls(*relay, {server_->port(), {kHost, "localhost"}, false});
  const testing::TempDir folder;
  ScopedEnv ca("REELPOST_CA_FILE", folder.WriteFile("ca.pem", tls.ca_certificate_pem()));
  connect_to_.emplace("REELPOST_CONNECT_TO",
                      std::string(kHost) + ":443:127.0.0.1:" + std::to_string(tls.port()));
  const auto started = Clock::now();
  {
    HttpConnection connection(session_, kHost, 443);
    HttpRequest request(connection, "GET", "/feeds/api/categories", true);
    EXPECT_EQ(request.Send(), Status(kErrorHttpInvalidServerResponse));
  }
  ExpectPromptAndLean(started);
}

// A line every 100 ms: never a receive time-out, never too large, and still
// no head once its own time limit passed.
TEST_F(AbandonTest, HeadStillArrivingAfterItsTimeLimitIsRefused) {
  const ScopedTimeLimitDivisor divisor(10);  // head limit 3 s
  EndlessReply trickle = EndlessReply::HeaderLines();
  trickle.piece = "X-Trickle: 1\r\n";
  trickle.pause = milliseconds(100);
  Serve(trickle);
  const auto started = Clock::now();
  {
    HttpConnection connection(session_, kHost, 80);
    HttpRequest request(connection, "GET", "/feeds/api/categories", false);
    EXPECT_EQ(request.Send(), Status(kErrorHttpInvalidServerResponse));
    EXPECT_GE(Clock::now() - started, ScaledTimeLimit(detail::kReplyHeadTimeLimit));
  }
  ExpectPromptAndLean(started);
}

}  // namespace
}  // namespace reelpost::platform
