// The parts of reelpost that need no service: the progress bar's fit, the
// notices of a resumable upload, the CAPTCHA picture's address, the JSON
// text and the names of result codes.
#include <gtest/gtest.h>
#include <reelpost/reelpost.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "captcha.h"
#include "exit_table.h"
#include "flat_json.h"
#include "json_writer.h"
#include "progress_format.h"
#include "result_names.h"
#include "resumable_run.h"
#include "resume_tracker.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// Sweeps four transfers, each with and without a stall, over widths 1 to 220, then pins the exact
// text for one of them at three widths.
TEST(ProgressBarTest, NeverReachesTheLastColumnAndKeepsThePercentage) {
  // The third and fourth numbers count in half seconds, as the expected texts below show: 4 is
  // displayed as 0:02 left, and 655360 bytes as 1.2 MiB/s.
  const TransferCounts counts_at[] = {
      {0, 5 * 1024 * 1024, 0, 0, std::nullopt, false},
      {2621440, 5 * 1024 * 1024, 4, 655360, std::nullopt, true},
      {uint64_t{3} << 40, uint64_t{4} << 40, 900000, 1 << 30, std::nullopt, true},
      {5 * 1024 * 1024, 5 * 1024 * 1024, 0, 0, 3.5e6, true},
  };
  for (const TransferCounts& counts : counts_at) {
    for (const bool stalled : {false, true}) {
      // The stall is given in seconds. 3725 is 1 h 2 min 5 s, so the sweep also covers a stall
      // longer than an hour.
      const auto stall = stalled ? std::optional<uint64_t>(3725) : std::nullopt;
      // The sweep starts at 1 because a width of 0 sets no limit: below it gives the full bar.
      for (size_t columns = 1; columns <= 220; ++columns) {
        const std::string bar = FormatProgressBar(counts, columns, stall);
        // The comparison is strict, so at one column the bar has to be empty.
        ASSERT_LT(bar.size(), columns) << columns << " columns: " << bar;
        // Narrower than six columns, the percentage may be missing; from six on it has to survive
        // whatever else is dropped.
        if (columns > 5) {
          EXPECT_NE(bar.find('%'), std::string::npos) << bar;
        }
      }
    }
  }
  const TransferCounts halfway = counts_at[1];
  // This is the full form: 24 cells, half of them filled, then percentage, amounts, rate and time
  // left, 72 characters together.
  EXPECT_EQ(FormatProgressBar(halfway, 0),
            "[############............]  50%  2.5 MiB / 5.0 MiB  1.2 MiB/s  0:02 left");
  // To fit 50 columns the rate goes and the bar shrinks to 12 cells. The text is then 49
  // characters, the longest that keeps the last column free.
  EXPECT_EQ(FormatProgressBar(halfway, 50), "[######......]  50%  2.5 MiB / 5.0 MiB  0:02 left");
  // A stall takes the place of both the rate and the time left, even where there is room for them;
  // 65 seconds read as 1:05.
  EXPECT_EQ(FormatProgressBar(halfway, 200, 65),
            "[############............]  50%  "
            "2.5 MiB / 5.0 MiB  stalled 1:05");
}

TEST(ProgressBarTest, ShowsATimeLeftOnlyOnceTheEstimateIsTrusted) {
  // The estimate is already filled in, 150 half seconds or 1:15, but its last field marks it as
  // not yet trusted. Only that flag changes between the two halves of the test, so the numbers
  // alone must not bring up a time left.
  TransferCounts early{32768, 5 * 1024 * 1024, 150, 65536, std::nullopt, false};
  EXPECT_EQ(FormatProgressBar(early, 0).find("left"), std::string::npos);
  EXPECT_EQ(FormatProgressLine(early).find("left"), std::string::npos);
  early.estimate_trusted = true;
  EXPECT_NE(FormatProgressBar(early, 0).find("1:15 left"), std::string::npos);
  EXPECT_NE(FormatProgressLine(early).find("about 1:15 left"), std::string::npos);
}

TEST(ResumeNoticeTest, SaysWhatHappenedAndWhenItGoesOn) {
  using Kind = ResumeNotice::Kind;
  struct Case {
    ResumeNotice notice;
    const char* expected;
  };
  // Waits are rounded up to whole seconds: 3001 ms reads as 4 s and 1 ms as 1 s, while 60000 ms
  // stays 60 s. Without a percentage the "at" part is left out, and the notice for an earlier
  // upload doesn't mention the loss cause it carries.
  const Case cases[] = {
      {{Kind::kWaiting, LossCause::kConnectionLost, 61, 3001, 2, 8, 0},
       "connection lost at 61%: resuming in 4 s, attempt 2 of 8"},
      {{Kind::kWaiting, LossCause::kCutShortByService, 61, 1, 8, 8, 0},
       "the service cut the upload short at 61%: resuming in 1 s, attempt 8 of 8"},
      {{Kind::kWaiting, LossCause::kConnectionLost, std::nullopt, 60000, 3, 8, 0},
       "connection lost: resuming in 60 s, attempt 3 of 8"},
      {{Kind::kResumingAtOnce, LossCause::kConnectionLost, 61, 0, 0, 0, 58},
       "connection lost at 61%: resuming from 58%"},
      {{Kind::kResumingEarlier, LossCause::kConnectionLost, std::nullopt, 0, 0, 0, 40},
       "resuming the earlier upload from 40%"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatResumeNotice(c.notice), c.expected);
}

// Readings of the library's resumable progress, as the timer takes them,
// and the notices they call for: one per loss, none for a reading that
// only repeats where things stand.
TEST(ResumeTrackerTest, GivesOneNoticePerLossAndNoneForProgressAlone) {
  using Kind = ResumeNotice::Kind;
  struct Reading {
    ResumableSnapshot now;
    // Left out, this means that the reading must produce no notice.
    std::optional<Kind> notice;
    uint32_t attempt = 0;       // of a wait
    unsigned held_percent = 0;  // of going on
  };
  struct Case {
    const char* name;
    bool resumed;
    std::vector<Reading> readings;
  };
  // Amounts are out of 1000, so 580 held is 58%. When the first counter rises with no wait
  // pending, a notice is due only while less than 1000 is held: 580 of 610 sent gives one, 1000 of
  // 1030 sent does not. A wait is announced once its time is set, as the attempt after the second
  // counter: count 1 gives attempt 2. The last waiting reading follows another wait directly, so
  // the changed count alone must mark it as new.
  const Case cases[] = {
      {"a send that went through",
       false,
       {{{0, 0, 0, 0, 400}}, {{0, 0, 0, 0, 1000}}, {{1, 0, 0, 1000, 1000}}}},
      {"a lost send the service kept most of",
       false,
       {{{0, 0, 0, 0, 610}},
        {{1, 0, 0, 580, 610}, Kind::kResumingAtOnce, 0, 58},
        {{1, 0, 0, 580, 700}},
        {{2, 0, 0, 1000, 1030}}}},
      {"waits, each announced once, the count read when the wait starts",
       false,
       {{{1, 1, 0, 0, 0}},
        {{1, 1, 3500, 0, 0}, Kind::kWaiting, 2},
        {{1, 1, 3000, 0, 0}},
        {{2, 2, 0, 0, 0}},
        {{2, 2, 7000, 0, 0}, Kind::kWaiting, 3},
        {{3, 3, 100, 0, 0}, Kind::kWaiting, 4}}},
      {"a session of an earlier run",
       true,
       {{{0, 0, 0, 0, 0}},
        {{1, 0, 0, 400, 0}, Kind::kResumingEarlier, 0, 40},
        {{1, 0, 0, 400, 300}},
        {{2, 0, 0, 1000, 600}}}},
      {"a session of an earlier run, then a loss of this run's send",
       true,
       {{{1, 0, 0, 400, 0}, Kind::kResumingEarlier, 0, 40},
        {{2, 0, 0, 700, 300}, Kind::kResumingAtOnce, 0, 70}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tracker compares a reading with what it saw before, so each case needs its own, fed in
    // order. The 1000 is the total that the held percentages are taken from.
    ResumeTracker tracker(c.resumed, 1000);
    for (size_t i = 0; i < c.readings.size(); ++i) {
      SCOPED_TRACE("reading " + std::to_string(i));
      const Reading& reading = c.readings[i];
      const std::optional<ResumeNotice> notice = tracker.Next(reading.now);
      // This has to stop the test on a mismatch, because the checks below dereference both the
      // notice and the expected kind.
      ASSERT_EQ(notice.has_value(), reading.notice.has_value());
      if (!notice) continue;
      EXPECT_EQ(notice->kind, *reading.notice);
      if (notice->kind == Kind::kWaiting) {
        EXPECT_EQ(notice->attempt, reading.attempt);
        EXPECT_EQ(notice->attempts, kAttemptsBeforeGivingUp);
        // The wait comes from the very reading that triggered the notice, not from an earlier or
        // later one.
        EXPECT_EQ(notice->wait_ms, reading.now.next_attempt_ms);
      } else {
        EXPECT_EQ(notice->held_percent, reading.held_percent);
      }
    }
  }
}

TEST(ResumableRunTest, KeepsTheSessionOnlyAfterWhatALaterRunCanGetPast) {
  struct Case {
    const char* name;
    int32_t result;
    int32_t kind;
    bool kept;
  };
  // Neither value decides alone. REELPOST_E_CONNECTION_RESET drops the session when the service
  // refused and keeps it when the network failed; REELPOST_FAILURE_FILE drops it for a changed
  // file and keeps it for one that can't be read at the moment.
  const Case cases[] = {
      {"published", REELPOST_OK, REELPOST_FAILURE_NONE, false},
      {"refused after the whole file", REELPOST_OK, REELPOST_FAILURE_SERVICE_REFUSED, false},
      {"refused before the end", REELPOST_E_CONNECTION_RESET, REELPOST_FAILURE_SERVICE_REFUSED,
       false},
      {"a reply not understood", REELPOST_OK, REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD, false},
      {"the file changed", REELPOST_E_FILE_CHANGED, REELPOST_FAILURE_FILE, false},
      {"the stored address refused", REELPOST_E_INVALID_URL, REELPOST_FAILURE_BAD_ARGUMENT, false},
      {"gave up on the network", REELPOST_E_CONNECTION_RESET, REELPOST_FAILURE_NETWORK, true},
      {"timed out", REELPOST_E_TIMEOUT, REELPOST_FAILURE_TIMEOUT, true},
      {"Ctrl-C", E_UPLOAD_CANCELLED, REELPOST_FAILURE_CANCELLED, true},
      {"a TLS failure", REELPOST_E_INVALID_CA, REELPOST_FAILURE_TLS, true},
      {"a bad setting", REELPOST_E_BAD_SETTING, REELPOST_FAILURE_BAD_SETTING, true},
      {"the file unreadable for now", REELPOST_E_ACCESS_DENIED, REELPOST_FAILURE_FILE, true},
  };
  for (const Case& c : cases) {
    LibraryFailure failure;
    failure.kind = c.kind;
    // The result is passed twice, here and as its own argument below, and the two agree in each
    // case.
    failure.result = c.result;
    EXPECT_EQ(SessionOutlivesRun(c.result, failure), c.kept) << c.name;
  }
}

TEST(CaptchaUrlTest, ResolvesTheReferenceAgainstTheReplysUrl) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  // A relative path replaces what follows the last slash of the base, then dot segments are
  // removed: "../Captcha" on /a/b/c becomes /a/b/../Captcha and so /a/Captcha. A reference with
  // only a query keeps the path and replaces the query, an empty one keeps both, and a fragment in
  // the reference is carried over.
  const Case cases[] = {
      {"https://h/accounts/ServiceLogin", "Captcha?ctoken=X",
       "https://h/accounts/Captcha?ctoken=X"},
      {"https://h/accounts/ServiceLogin?a=1", "Captcha?ctoken=X",
       "https://h/accounts/Captcha?ctoken=X"},
      {"https://h/accounts/ServiceLogin", "/Captcha?ctoken=X", "https://h/Captcha?ctoken=X"},
      {"https://h/a/b/c", "../Captcha", "https://h/a/Captcha"},
      {"https://h/a/b/c", "./d/../Captcha#top", "https://h/a/b/Captcha#top"},
      {"https://h/a/b", "//other:8443/pic", "https://other:8443/pic"},
      {"https://h/a/b", "http://other/pic?x", "http://other/pic?x"},
      {"https://h/a/b?q", "?ctoken=Y", "https://h/a/b?ctoken=Y"},
      {"https://h/a/b?q", "", "https://h/a/b?q"},
      {"https://h", "Captcha", "https://h/Captcha"},
      // Without an authority, a path starting with "//" must not read as one.
      {"https:/a/b", "..//evil/pic", "https:/.//evil/pic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveUrlReference(c.base, c.reference), c.expected)
        << c.base << " + " << c.reference;
  }
  // No service_url is set at first, so the picture's address has to be built from the login
  // endpoint and its /accounts/ folder.
  LibraryFailure refusal;
  refusal.captcha_token = "T";
  refusal.captcha_url = "Captcha?ctoken=X";
  // 443 is the default port of https, and the expected addresses leave it out.
  const Endpoint login{"https", "accounts.example", 443};
  EXPECT_EQ(ChallengeOf(refusal, login).picture_url,
            "https://accounts.example/accounts/Captcha?ctoken=X");
  // A Url that is no absolute address cannot be a base.
  for (const char* url : {"ServiceLogin", "/accounts/ServiceLogin", "1https://h/"}) {
    // The three fail differently: no scheme, only a path, and a scheme that starts with a digit.
    // Each must give the same address as having no service_url.
    refusal.service_url = url;
    EXPECT_EQ(ChallengeOf(refusal, login).picture_url,
              "https://accounts.example/accounts/Captcha?ctoken=X")
        << url;
  }
}

TEST(JsonWriterTest, AnyTextComesBackWhole) {
  // The NUL is appended as a single char because a string literal converted to std::string would
  // end at it.
  const std::string texts[] = {
      "plain",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x1f\t\r\n and NUL ") + '\0' + " inside",
      "Größe — テスト 🎬",
  };
  for (const std::string& text : texts) {
    // The null member after the text shows that the escaping closed the string properly and that
    // later members still parse.
    const std::string json = JsonObject().Add("text", text).AddNull("none").Text();
    const auto parsed = reelpost::testing::ParseFlatJson(json);
    ASSERT_TRUE(parsed.has_value()) << json;
    EXPECT_EQ(std::get<std::string>(parsed->at("text")), text) << json;
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(parsed->at("none")));
  }
  // Bytes that are no UTF-8 do not make the JSON invalid.
  const auto parsed = reelpost::testing::ParseFlatJson(JsonObject()
                                                           .Add("t",
                                                                "a\xff"
                                                                "b")
                                                           .Text());
  ASSERT_TRUE(parsed.has_value());
  // The stray byte 0xFF comes back as U+FFFD, which is EF BF BD in UTF-8, with its neighbours
  // intact. The literals are split because "b" is a hex digit and would otherwise join the escape
  // before it.
  EXPECT_EQ(std::get<std::string>(parsed->at("t")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ResultNamesTest, EveryCodeTheLibraryGivesHasAName) {
  // This list is kept by hand, so a code added to the library is checked only once it is entered
  // here too.
  const int32_t library_codes[] = {
      REELPOST_OK,
      E_UPLOAD_CANCELLED,
      REELPOST_E_UPLOAD_NOT_DESCRIBED,
      REELPOST_E_FILE_CHANGED,
      REELPOST_E_FILE_NOT_FOUND,
      REELPOST_E_PATH_NOT_FOUND,
      REELPOST_E_ACCESS_DENIED,
      REELPOST_E_OUT_OF_MEMORY,
      REELPOST_E_TIMEOUT,
      REELPOST_E_INVALID_URL,
      REELPOST_E_NAME_NOT_RESOLVED,
      REELPOST_E_OPERATION_CANCELLED,
      REELPOST_E_CANNOT_CONNECT,
      REELPOST_E_CONNECTION_ABORTED,
      REELPOST_E_CONNECTION_RESET,
      REELPOST_E_CERT_DATE_INVALID,
      REELPOST_E_CERT_NAME_INVALID,
      REELPOST_E_INVALID_CA,
      REELPOST_E_SECURITY_CHANNEL_ERROR,
      REELPOST_E_INVALID_HEADER,
      REELPOST_E_BAD_SETTING,
      static_cast<int32_t>(REELPOST_WAIT_NOT_STARTED),
      static_cast<int32_t>(REELPOST_WAIT_ON_OWN_THREAD),
  };
  for (const int32_t code : library_codes) {
    EXPECT_NE(ResultName(code), "unknown") << ResultHex(code);
  }
  // WinInet's numbers as the Windows platform passes them on.
  for (uint32_t error = 12001; error <= 12057; ++error) {
    if (error == 12035 || error == 12051) continue;  // not assigned
    // A Win32 error becomes an HRESULT by setting the 0x8007 upper half: 12001 is 0x2EE1, giving
    // 0x80072EE1.
    EXPECT_NE(ResultName(static_cast<int32_t>(0x80070000u | error)), "unknown") << error;
  }
  for (uint32_t error = 12150; error <= 12175; ++error) {
    EXPECT_NE(ResultName(static_cast<int32_t>(0x80070000u | error)), "unknown") << error;
  }
  EXPECT_EQ(DescribeResult(static_cast<int32_t>(0x80072EF3u)),
            "0x80072EF3 (incorrect handle state)");
  EXPECT_EQ(DescribeResult(static_cast<int32_t>(0x80072F78u)),
            "0x80072F78 (invalid server response)");
  // A code without a name still shows its hex digits, whether or not its upper half is the Win32
  // one.
  EXPECT_EQ(DescribeResult(static_cast<int32_t>(0x8007ABCDu)), "0x8007ABCD (unknown)");
  EXPECT_EQ(DescribeResult(static_cast<int32_t>(0x12345678u)), "0x12345678 (unknown)");
}

// The statuses a row of the README's table or of --help names.
std::set<int> StatusesIn(const std::string& text, const std::regex& row) {
  std::set<int> statuses;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The rows are matched line by line, so "^" in a pattern means the start of a line; the first
    // group has to hold the digits that stoi reads. A status named on several rows counts once.
    if (std::regex_search(line, match, row)) statuses.insert(std::stoi(match[1]));
  }
  return statuses;
}

TEST(ExitStatusTest, ReadmeHelpAndTheTableNameTheSameStatuses) {
  std::ifstream file(REELPOST_README);
  ASSERT_TRUE(file) << REELPOST_README;
  const std::string readme{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const size_t start = readme.find("**Exit statuses**");
  ASSERT_NE(start, std::string::npos);
  // The end is the first blank line after the row for status 0, not after the heading, since a
  // blank line between heading and table would cut the slice off before its rows.
  const std::string table =
      readme.substr(start, readme.find("\n\n", readme.find("| 0 |", start)) - start);
  const std::set<int> documented = StatusesIn(table, std::regex(R"(^\| (\d+) \|)"));
  // Exactly two spaces have to precede the number, so more deeply indented continuation lines
  // don't count as statuses.
  const std::set<int> helped = StatusesIn(std::string(kExitCodeHelp), std::regex(R"(^  (\d+) )"));
  EXPECT_EQ(documented, helped);
  // Two empty sets would also be equal, so this catches patterns that no longer match anything.
  EXPECT_TRUE(documented.contains(0) && documented.contains(130));
  // This is checked in one direction only: the help may name statuses for which no rule exists.
  for (const ExitRule& rule : ExitRules()) {
    EXPECT_TRUE(helped.contains(ToInt(rule.code))) << ToInt(rule.code);
  }
}

TEST(PrintableTest, ControlCharactersFromOutsideCannotReachTheTerminal) {
  // Each control byte becomes one "?", so CR LF gives two. The rest of the escape sequence stays
  // as plain text, harmless without its ESC.
  EXPECT_EQ(Printable("Film\x1b[2J\r\nnext\x7f"), "Film?[2J??next?");
  // C2 9B is one character in two bytes and gives a single "?", while the multi-byte letters of
  // "Größe" pass unchanged; replacing by byte value would break them.
  EXPECT_EQ(Printable("Größe \xC2\x9B"
                      "x"),
            "Größe ?x");  // C1 CSI
}

}  // namespace
}  // namespace reelpost::cli
