// Every exchange of the library against every fault of the emulator's menu:
// what the host learns (the operation's result, the failure's kind, result
// code and HTTP status), that it learns it within a bounded time, and that the
// process holds no more handles or threads afterwards than before. One table
// for both builds: a row whose outcome differs under Wine, where that cannot
// be helped, says so itself and why.
//
// Time limits are divided (ScopedTimeLimitDivisor), so a stall ends in
// seconds; the bound asserted is generous, but well below the undivided
// limits, so a cell that waits out a full limit fails. A cell that shows a
// known fault of the library (on one build or both) carries a note: it is
// skipped, saying what it saw, for as long as the fault shows, and fails once
// it no longer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "faults/exchange_rig.h"
#include "faults/process_resources.h"
#include "platform/time_limits.h"
#include "reelpost/reelpost.h"
#include "support/platform_skip.h"

namespace reelpost::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

enum class Fault {
  kRefused,
  kResetAtStart,
  kResetMidway,
  kCloseAfterHead,
  kStall,
  kTrickle,
  kOversized,
  kEndless,
  kMalformed,
  kHandshakeNever,
  kGarbageStatus,
  kLongHeaderLine,
  kHeaderFlood,
  kHeadTrickle,
  kTrickleThenCancel,
};

const char* Name(Fault fault) {
  static const char* const kNames[] = {
      "Refused",       "ResetAtStart",   "ResetMidway", "CloseAfterHead", "Stall",
      "Trickle",       "Oversized",      "Endless",     "Malformed",      "HandshakeNever",
      "GarbageStatus", "LongHeaderLine", "HeaderFlood", "HeadTrickle",    "TrickleThenCancel"};
  return kNames[static_cast<int>(fault)];
}

// Far below every undivided limit (the shortest, the connectivity check's,
// is not divided), far above every divided one.
constexpr seconds kBound{30};
// A call still running then has hung: stopping the emulator ends it.
constexpr seconds kWatchdog{90};
constexpr milliseconds kSettling{20'000};

constexpr int32_t kSameAsResult = INT32_MIN;  // the upload returns its result code
constexpr int32_t kInvalidServerResponse = static_cast<int32_t>(0x80072F78u);  // 12152

const std::vector<int32_t> kNoResult = {0};
const std::vector<int32_t> kRefusedConnect = {REELPOST_E_CANNOT_CONNECT};
// libcurl cannot always tell a reset from an abort (see system_errors.cpp).
const std::vector<int32_t> kCut = {REELPOST_E_CONNECTION_RESET, REELPOST_E_CONNECTION_ABORTED};
const std::vector<int32_t> kTimedOut = {REELPOST_E_TIMEOUT};

struct Expected {
  int32_t returned;
  int32_t kind;
  std::vector<int32_t> results;
  int32_t http_status;
};

Expected Succeeds(int32_t returned = 1, int32_t http_status = -1) {
  return {returned, REELPOST_FAILURE_NONE, kNoResult, http_status};
}
Expected Fails(int32_t kind, std::vector<int32_t> results, int32_t http_status = -1) {
  return {0, kind, std::move(results), http_status};
}
Expected UploadFails(int32_t kind, std::vector<int32_t> results, int32_t http_status = -1) {
  return {kSameAsResult, kind, std::move(results), http_status};
}

// A connection that ends without a byte of reply is libcurl's "empty
// reply", which the platform layer reports as the Windows client does.
const Expected kNothingCameBack =
    Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, {kInvalidServerResponse});
// A head no service sends, however it goes wrong, is a reply not understood.
const Expected kHeadNotUnderstood = kNothingCameBack;
const Expected kUploadHeadNotUnderstood =
    UploadFails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, {kInvalidServerResponse});
// A peer that closes without a word once the request head arrived: libcurl
// calls it an empty reply, but Wine's WinInet fails a close there just as it
// fails a reset (12031), so the Windows build cannot tell the two apart.
const Expected kClosedLikeAReset = Fails(REELPOST_FAILURE_NETWORK, {REELPOST_E_CONNECTION_RESET});
// A reset in the request body: now and then Wine leaves the write it cut
// blocked (as the resumable faults found), and only the send time-out ends
// it, so under Wine the upload fails either way.
const std::vector<Expected> kBodyCutOrHeldByWine = {
    UploadFails(REELPOST_FAILURE_NETWORK, kCut), UploadFails(REELPOST_FAILURE_TIMEOUT, kTimedOut)};

struct Cell {
  Exchange exchange;
  Fault fault;
  // The emulator's fault line (none for a refused connection).
  std::function<std::string(const ExchangeRig&)> line;
  Expected expected;
  // Why the library does not give `expected` yet.
  const char* library_fault = nullptr;
  // The host asks to stop from its first question after the file is out.
  bool cancel_after_body = false;
  // The Windows build's own: its outcome where it cannot be the same, a
  // note like library_fault, and why the cell is not run there at all.
  std::vector<Expected> windows_expected;  // any of them
  const char* windows_library_fault = nullptr;
  const char* not_run_on_windows = nullptr;
};

// Under Wine the outcome is one of `expected` instead (the reason is the
// comment at their definition).
Cell OnWindows(Cell cell, std::vector<Expected> expected) {
  cell.windows_expected = std::move(expected);
  return cell;
}
// A fault of the Windows build only.
Cell FaultOnWindows(Cell cell, const char* library_fault) {
  cell.windows_library_fault = library_fault;
  return cell;
}
// A fault of the Windows build that holds the call until the watchdog,
// which cannot stop the fixture's emulator there: the cell is skipped.
Cell HangsOnWindows(Cell cell, const char* library_fault) {
  cell.not_run_on_windows = library_fault;
  return cell;
}

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << Name(cell.exchange) << " under " << Name(cell.fault);
}

std::function<std::string(const ExchangeRig&)> Line(std::string line) {
  return [line](const ExchangeRig&) { return line; };
}

// The divisor for an exchange's limits, so its stalls take seconds. Its
// receive time-out stays above the second between two trickled bytes, yet a
// trickled head still meets it: the transport counts a whole header line,
// not a byte, as activity.
int DivisorFor(Exchange exchange) {
  switch (exchange) {
    case Exchange::kConnectivityCheck:
      return 1;  // its own 5.5 s bound is what ends a stall
    case Exchange::kUploadBody:
    case Exchange::kUploadReply:
      return 120;  // 600 s receive time-out and reply deadline: 5 s
    default:
      return 20;  // 30 s receive time-out: 1.5 s; 120 s deadline: 6 s
  }
}

bool Matches(const Outcome& outcome, const Expected& expected) {
  const int32_t returned = expected.returned == kSameAsResult ? outcome.result : expected.returned;
  return outcome.returned == returned && outcome.kind == expected.kind &&
         std::find(expected.results.begin(), expected.results.end(), outcome.result) !=
             expected.results.end() &&
         outcome.http_status == expected.http_status && outcome.wrong_data.empty();
}

std::string Describe(const Expected& expected) {
  std::string results;
  for (const int32_t result : expected.results) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    results += (results.empty() ? "" : " or ") + std::string(text);
  }
  const std::string returned = expected.returned == kSameAsResult
                                   ? std::string("the result")
                                   : std::to_string(expected.returned);
  return "returned " + returned + ", kind " + std::to_string(expected.kind) + ", result " +
         results + ", HTTP status " + std::to_string(expected.http_status);
}

struct WatchedRun {
  std::optional<Outcome> outcome;  // none when the call hung
  milliseconds took{0};
};

// The exchange on a thread of its own, so a hang is reported instead of
// holding the test until CTest kills it.
WatchedRun RunWatched(ExchangeRig& rig) {
  std::packaged_task<Outcome()> task([&rig] { return rig.Run(); });
  std::future<Outcome> done = task.get_future();
  const auto started = std::chrono::steady_clock::now();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(kWatchdog) == std::future_status::ready;
  if (!in_time && !rig.emulator().Stop()) {
    // The fixture's emulator cannot be stopped from here: nothing ends the call.
    std::fprintf(stderr, "hung: still running after %lld s\n",
                 static_cast<long long>(kWatchdog.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  done.wait();
  WatchedRun run;
  run.took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  runner.join();
  if (in_time) run.outcome = done.get();
  return run;
}

// Arms the cell's fault, or routes its exchange to `refusing`.
void Arm(const Cell& cell, ExchangeRig& rig, std::optional<UnlistenedPort>& refusing) {
  if (cell.fault == Fault::kRefused) {
    refusing.emplace();
    rig.RouteExchangeTo(refusing->port());
  } else {
    rig.SetFault(cell.line(rig));
  }
  if (cell.cancel_after_body) rig.CancelOnceTheBodyIsOut();
}

WatchedRun RunDivided(const Cell& cell, ExchangeRig& rig) {
  const platform::ScopedTimeLimitDivisor shorter_limits(DivisorFor(cell.exchange));
  return RunWatched(rig);
}

class FaultMatrixTest : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrixTest, GivesItsOutcomeInBoundedTimeAndReleasesWhatItHeld) {
  const Cell& cell = GetParam();
  if (kWindowsBuild && cell.not_run_on_windows != nullptr) {
    GTEST_SKIP() << "not run on Windows, it hangs: " << cell.not_run_on_windows;
  }
  const std::vector<Expected> expected = kWindowsBuild && !cell.windows_expected.empty()
                                             ? cell.windows_expected
                                             : std::vector<Expected>{cell.expected};
  const char* const library_fault =
      kWindowsBuild && cell.windows_library_fault ? cell.windows_library_fault
                                                  : cell.library_fault;
  if (kWindowsBuild) {
    // Wine makes some handles once per process, the first time a path runs
    // (measured: one or two after the first cut connection), which a single
    // run cannot tell from a leak: the cell runs once before it is counted.
    ExchangeRig first(cell.exchange);
    std::optional<UnlistenedPort> refusing;
    Arm(cell, first, refusing);
    RunDivided(cell, first);
  }
  ExchangeRig rig(cell.exchange);
  std::optional<UnlistenedPort> refusing;
  Arm(cell, rig, refusing);
  const ProcessResources baseline = SteadyProcessResources();
  const WatchedRun run = RunDivided(cell, rig);
  ASSERT_TRUE(run.outcome.has_value())
      << "hung: still running after " << kWatchdog.count() << " s, ended by stopping the emulator";
  const ProcessResources after = WaitForProcessResources(baseline, kSettling);

  std::vector<std::string> faults;
  if (run.took >= kBound) faults.push_back("took " + std::to_string(run.took.count()) + " ms");
  if (!ReleasedAll(after, baseline)) {
    faults.push_back("held before: " + Describe(baseline) + "; after " +
                     std::to_string(kSettling.count()) + " ms: " + Describe(after));
  }
  const Outcome& outcome = *run.outcome;
  if (std::none_of(expected.begin(), expected.end(),
                   [&outcome](const Expected& one) { return Matches(outcome, one); })) {
    std::string wanted;
    for (const Expected& one : expected) wanted += "\nexpected " + Describe(one);
    faults.push_back("saw " + Describe(outcome) + wanted);
  }
  std::string seen;
  for (const std::string& fault : faults) seen += "\n" + fault;
  if (library_fault == nullptr) {
    EXPECT_TRUE(faults.empty()) << seen;
  } else if (faults.empty()) {
    ADD_FAILURE() << "the library fault no longer shows, drop its note: " << library_fault;
  } else {
    GTEST_SKIP() << "library fault: " << library_fault << seen;
  }
}

// A handshake that never completes is a sign-in cell only: the other
// exchanges run over plain HTTP here, as a deployment without
// REELPOST_USE_HTTPS has them.
std::vector<Cell> SignInCells() {
  using E = Exchange;
  const E x = E::kSignIn;
  return {
      {x, Fault::kRefused, {}, Fails(REELPOST_FAILURE_NETWORK, kRefusedConnect)},
      FaultOnWindows({x, Fault::kResetAtStart, Line("login reset-after-kib=0"),
                      Fails(REELPOST_FAILURE_NETWORK, kCut)},
                     "a reset in the TLS handshake is a TLS channel failure (12157)"),
      // Inside the last line: "YouTubeUser=de", the end of "mo\n" cut off.
      {x, Fault::kResetMidway,
       [](const ExchangeRig& rig) {
         return "login reply-reset-after-bytes=" + std::to_string(rig.sign_in_reply_bytes() - 3);
       },
       Fails(REELPOST_FAILURE_NETWORK, kCut, 200)},
      OnWindows({x, Fault::kCloseAfterHead, Line("login close-after-head"), kNothingCameBack},
                {kClosedLikeAReset}),
      {x, Fault::kStall, Line("login reply-stall-seconds=600"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kTrickle, Line("login reply-bytes-per-second=1"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      // The reply cap is 1 MiB.
      {x, Fault::kOversized, Line("login reply-oversized-kib=1025"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
      {x, Fault::kEndless, Line("login reply-endless"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
      {x, Fault::kMalformed, Line("login reply-malformed"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
      // The connect time-out covers the handshake.
      FaultOnWindows({x, Fault::kHandshakeNever, Line("login handshake-never"),
                      Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
                     "the worker in a TLS handshake that never ends stays blocked once the "
                     "exchange has timed out, holding its thread"),
  };
}

std::vector<Cell> CategoryCells() {
  const Exchange x = Exchange::kCategories;
  const std::string target = "api path=/schemas/ ";
  return {
      {x, Fault::kRefused, {}, Fails(REELPOST_FAILURE_NETWORK, kRefusedConnect)},
      {x, Fault::kResetAtStart, Line(target + "reset-after-kib=0"),
       Fails(REELPOST_FAILURE_NETWORK, kCut)},
      {x, Fault::kResetMidway, Line(target + "reply-reset-after-bytes=2048"),
       Fails(REELPOST_FAILURE_NETWORK, kCut, 200)},
      OnWindows({x, Fault::kCloseAfterHead, Line(target + "close-after-head"), kNothingCameBack},
                {kClosedLikeAReset}),
      {x, Fault::kStall, Line(target + "reply-stall-seconds=600"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kTrickle, Line(target + "reply-bytes-per-second=1"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      // The document cap is 16 MiB.
      {x, Fault::kOversized, Line(target + "reply-oversized-kib=16385"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
      {x, Fault::kEndless, Line(target + "reply-endless"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
      {x, Fault::kMalformed, Line(target + "reply-malformed"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
  };
}

// The creation POST is refused (the title exists), so CreatePlaylist falls
// back to the feed; the fault takes the feed GET only. Not here: a refused
// connection, since the feed lives on the host the POST just reached (the
// creation's own cell covers it).
std::vector<Cell> PlaylistLookupCells() {
  const Exchange x = Exchange::kPlaylistLookup;
  const std::string target = "api method=GET path=/feeds/api/users/ ";
  return {
      {x, Fault::kResetAtStart, Line(target + "reset-after-kib=0"),
       Fails(REELPOST_FAILURE_NETWORK, kCut)},
      {x, Fault::kResetMidway, Line(target + "reply-reset-after-bytes=300"),
       Fails(REELPOST_FAILURE_NETWORK, kCut, 200)},
      OnWindows({x, Fault::kCloseAfterHead, Line(target + "close-after-head"), kNothingCameBack},
                {kClosedLikeAReset}),
      {x, Fault::kStall, Line(target + "reply-stall-seconds=600"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kTrickle, Line(target + "reply-bytes-per-second=1"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      // The feed cap is 16 MiB.
      {x, Fault::kOversized, Line(target + "reply-oversized-kib=16385"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
      {x, Fault::kEndless, Line(target + "reply-endless"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
      {x, Fault::kMalformed, Line(target + "reply-malformed"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 200)},
  };
}

std::vector<Cell> PlaylistCreationCells() {
  const Exchange x = Exchange::kPlaylistCreation;
  const std::string target = "api method=POST path=/feeds/api/users/ ";
  return {
      {x, Fault::kRefused, {}, Fails(REELPOST_FAILURE_NETWORK, kRefusedConnect)},
      {x, Fault::kResetAtStart, Line(target + "reset-after-kib=0"),
       Fails(REELPOST_FAILURE_NETWORK, kCut)},
      // The playlist was made before its reply was cut: the feed finds it.
      {x, Fault::kResetMidway, Line(target + "reply-reset-after-bytes=200"), Succeeds()},
      OnWindows({x, Fault::kCloseAfterHead, Line(target + "close-after-head"), kNothingCameBack},
                {kClosedLikeAReset}),
      {x, Fault::kStall, Line(target + "reply-stall-seconds=600"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kTrickle, Line(target + "reply-bytes-per-second=1"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      // The entry cap is 1 MiB.
      {x, Fault::kOversized, Line(target + "reply-oversized-kib=1025"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 201)},
      {x, Fault::kEndless, Line(target + "reply-endless"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 201)},
      {x, Fault::kMalformed, Line(target + "reply-malformed"), Succeeds()},
  };
}

std::vector<Cell> PlaylistMemberCells() {
  const Exchange x = Exchange::kPlaylistMember;
  const std::string target = "api method=POST path=/feeds/api/playlists/ ";
  return {
      {x, Fault::kRefused, {}, Fails(REELPOST_FAILURE_NETWORK, kRefusedConnect)},
      {x, Fault::kResetAtStart, Line(target + "reset-after-kib=0"),
       Fails(REELPOST_FAILURE_NETWORK, kCut)},
      // The 2xx status decides, and it came before the cut.
      {x, Fault::kResetMidway, Line(target + "reply-reset-after-bytes=100"), Succeeds()},
      OnWindows({x, Fault::kCloseAfterHead, Line(target + "close-after-head"), kNothingCameBack},
                {kClosedLikeAReset}),
      {x, Fault::kStall, Line(target + "reply-stall-seconds=600"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kTrickle, Line(target + "reply-bytes-per-second=1"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kOversized, Line(target + "reply-oversized-kib=1025"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 201)},
      {x, Fault::kEndless, Line(target + "reply-endless"),
       Fails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 201)},
      {x, Fault::kMalformed, Line(target + "reply-malformed"), Succeeds()},
  };
}

// Any reply head is an answer, whatever follows it. Not here: an oversized
// body, which a check that reads none meets as it meets an endless one.
std::vector<Cell> ConnectivityCheckCells() {
  const Exchange x = Exchange::kConnectivityCheck;
  const std::string target = "api path=/schemas/ ";
  return {
      {x, Fault::kRefused, {}, Fails(REELPOST_FAILURE_NETWORK, kRefusedConnect)},
      {x, Fault::kResetAtStart, Line(target + "reset-after-kib=0"),
       Fails(REELPOST_FAILURE_NETWORK, kCut)},
      // The cut comes after the head, which is the check's answer.
      {x, Fault::kResetMidway, Line(target + "reply-reset-after-bytes=0"), Succeeds()},
      OnWindows({x, Fault::kCloseAfterHead, Line(target + "close-after-head"), kNothingCameBack},
                {kClosedLikeAReset}),
      {x, Fault::kStall, Line(target + "reply-stall-seconds=600"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kTrickle, Line(target + "reply-bytes-per-second=1"),
       Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      {x, Fault::kEndless, Line(target + "reply-endless"), Succeeds()},
      {x, Fault::kMalformed, Line(target + "reply-malformed"), Succeeds()},
  };
}

// The request body. Not here: a trickle, since sending a body has no
// deadline (a slow link is a slow upload; the receive time-out catches one
// that takes nothing, the stall). The stall outlasts the divided receive
// time-out by 5 s: a peer that gave up has its FIN queued behind the body
// bytes it still holds, so the emulator learns of it only when it reads on.
std::vector<Cell> UploadBodyCells() {
  const Exchange x = Exchange::kUploadBody;
  return {
      {x, Fault::kRefused, {}, UploadFails(REELPOST_FAILURE_NETWORK, kRefusedConnect)},
      {x, Fault::kResetAtStart, Line("upload reset-after-kib=0"),
       UploadFails(REELPOST_FAILURE_NETWORK, kCut)},
      OnWindows({x, Fault::kResetMidway, Line("upload reset-after-kib=1024"),
                 UploadFails(REELPOST_FAILURE_NETWORK, kCut)},
                kBodyCutOrHeldByWine),
      {x, Fault::kCloseAfterHead, Line("upload close-after-head"),
       UploadFails(REELPOST_FAILURE_NETWORK, kCut)},
      {x, Fault::kStall, Line("upload stall-after-kib=1024 stall-seconds=10"),
       UploadFails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
  };
}

// The reply, after the whole body was stored. Not here: a refused
// connection and a close after the request head, which come before any
// reply (the body's cells).
std::vector<Cell> UploadReplyCells() {
  const Exchange x = Exchange::kUploadReply;
  return {
      // The head (201) arrives, then the reset. The result stays 0, as for
      // any reply; the failure tells why no watch page came.
      {x,
       Fault::kResetAtStart,
       Line("upload reply-reset-after-bytes=0"),
       {0, REELPOST_FAILURE_NETWORK, kCut, 201}},
      {x,
       Fault::kResetMidway,
       Line("upload reply-reset-after-bytes=600"),
       {0, REELPOST_FAILURE_NETWORK, kCut, 201}},
      {x, Fault::kStall, Line("upload reply-stall-seconds=600"),
       UploadFails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
      FaultOnWindows({x, Fault::kTrickle, Line("upload reply-bytes-per-second=1"),
                      UploadFails(REELPOST_FAILURE_TIMEOUT, kTimedOut)},
                     "the reply head's time limit runs from its first byte, not its first "
                     "line, so it ends the trickle before the reply deadline: not understood "
                     "(12152)"),
      // The first 4 MiB are kept; they hold the whole entry, and the video
      // is published: the host gets its watch page.
      {x, Fault::kOversized, Line("upload reply-oversized-kib=4097"), Succeeds(0, 201)},
      {x, Fault::kEndless, Line("upload reply-endless"), Succeeds(0, 201)},
      {x, Fault::kMalformed, Line("upload reply-malformed"),
       UploadFails(REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, kNoResult, 201)},
      // The head (201) at once, then the entry two bytes a second: the host
      // asks to stop once the body is out, and the run ends cancelled.
      {x, Fault::kTrickleThenCancel, Line("upload reply-body-bytes-per-second=2"),
       UploadFails(REELPOST_FAILURE_CANCELLED, {E_UPLOAD_CANCELLED}, 201), nullptr,
       /*cancel_after_body=*/true},
  };
}

// Heads no service sends, on every exchange that reads a reply: the
// status line garbage, a header line longer than any head should be, more
// header lines than any head should have, and header lines two a second
// (each within the receive time-out; only a limit on the whole head ends
// them).
std::vector<Cell> ReplyHeadCells() {
  using E = Exchange;
  std::vector<Cell> cells;
  const auto add = [&cells](E x, const std::string& target, const Expected& refused,
                            const Expected& trickled) {
    cells.push_back({x, Fault::kGarbageStatus, Line(target + "reply-garbage-status"), refused});
    cells.push_back(
        {x, Fault::kLongHeaderLine, Line(target + "reply-long-header-kib=128"), refused});
    cells.push_back({x, Fault::kHeaderFlood, Line(target + "reply-header-lines=100000"), refused});
    cells.push_back({x, Fault::kHeadTrickle,
                     Line(target + "reply-header-lines=100000 reply-head-lines-per-second=2"),
                     trickled});
  };
  add(E::kSignIn, "login ", kHeadNotUnderstood, kHeadNotUnderstood);
  // Over TLS (the sign-in) the Windows build bounds the head only once it is
  // whole; a garbage status line it does refuse.
  static constexpr char kTlsHeadUnbounded[] = "the reply head is not bounded over TLS";
  for (std::size_t i = cells.size() - 4; i < cells.size(); ++i) {
    if (cells[i].fault == Fault::kGarbageStatus) continue;
    cells[i] = cells[i].fault == Fault::kHeaderFlood ? HangsOnWindows(cells[i], kTlsHeadUnbounded)
                                                     : FaultOnWindows(cells[i], kTlsHeadUnbounded);
  }
  add(E::kCategories, "api path=/schemas/ ", kHeadNotUnderstood, kHeadNotUnderstood);
  add(E::kPlaylistLookup, "api method=GET path=/feeds/api/users/ ", kHeadNotUnderstood,
      kHeadNotUnderstood);
  add(E::kPlaylistCreation, "api method=POST path=/feeds/api/users/ ", kHeadNotUnderstood,
      kHeadNotUnderstood);
  add(E::kPlaylistMember, "api method=POST path=/feeds/api/playlists/ ", kHeadNotUnderstood,
      kHeadNotUnderstood);
  // The check's own bound comes before the head's limit, which is not divided here.
  add(E::kConnectivityCheck, "api path=/schemas/ ", kHeadNotUnderstood,
      Fails(REELPOST_FAILURE_TIMEOUT, kTimedOut));
  add(E::kUploadReply, "upload ", kUploadHeadNotUnderstood, kUploadHeadNotUnderstood);
  return cells;
}

std::vector<Cell> AllCells() {
  std::vector<Cell> cells;
  for (auto rows :
       {SignInCells, CategoryCells, PlaylistLookupCells, PlaylistCreationCells, PlaylistMemberCells,
        ConnectivityCheckCells, UploadBodyCells, UploadReplyCells, ReplyHeadCells}) {
    for (Cell& cell : rows()) cells.push_back(std::move(cell));
  }
  return cells;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  return std::string(Name(info.param.exchange)) + "_" + Name(info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(EveryExchange, FaultMatrixTest, ::testing::ValuesIn(AllCells()), CellName);

}  // namespace
}  // namespace reelpost::testing
