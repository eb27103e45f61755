// The resumable upload protocol of the emulator, spoken by hand: sessions
// opened, bytes sent, cut, queried and resumed, over the fault switches and
// across a restart on the same data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/text.h"
#include "emulator/xml_reader.h"
#include "emulator_fixture.h"
#include "support/loopback_client.h"
#include "support/sha256.h"

namespace {

using namespace reelpost::emulator_testing;
using reelpost::testing::LoopbackClient;
using reelpost::testing::Sha256Hex;

// Ends in a slash, so what follows it in a session's address is the id alone. One test matches it
// as part of the address prefix, another finds it to cut the path out of the full URL.
constexpr char kSessionPath[] = "/resumable/sessions/";

// The value of the last `name:` header line of `headers` (case ignored), or
// nullopt.
std::optional<std::string> HeaderValue(const std::string& headers, const std::string& name) {
  // Overwritten by each match, so if the headers hold several blocks, such as an interim 100
  // Continue before the final answer, the value of the final one is returned.
  std::optional<std::string> value;
  std::istringstream lines(headers);
  for (std::string line; std::getline(lines, line);) {
    // getline stops at the line feed, which leaves the carriage return of an HTTP line ending on
    // the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    // The status line and the blank line that ends a block have no colon and are passed over here.
    if (colon == std::string::npos ||
        !reelpost::emulator::EqualsIgnoreCase(line.substr(0, colon), name)) {
      continue;
    }
    value = std::string(reelpost::emulator::TrimSpaces(line.substr(colon + 1)));
  }
  return value;
}

// A missing Range header comes back as "", which is how the tests recognise a session that holds
// nothing.
std::string RangeOf(const Reply& reply) { return HeaderValue(reply.headers, "Range").value_or(""); }

// The end of a range is inclusive: 40000 held bytes read "bytes=0-39999". Needs `held` of at least
// 1, since 0 - 1 wraps round in uint64_t; callers test for 0 first.
std::string HeldRange(uint64_t held) { return "bytes=0-" + std::to_string(held - 1); }

// The first error of a reply's GData error document as "domain code
// location" (location type xpath), or what is wrong with the reply.
std::string FirstError(const Reply& reply) {
  using reelpost::emulator::kGDataNamespace;
  // An exact comparison, so a charset parameter after the media type would count as a different
  // type.
  if (HeaderValue(reply.headers, "Content-Type") != "application/vnd.google.gdata.error+xml") {
    return "not an error document: " + reply.headers;
  }
  std::string problem;
  const auto document = reelpost::emulator::XmlDocument::Parse(reply.body, problem);
  if (!document) return "does not parse: " + problem;
  if (!document->Root().Is(kGDataNamespace, "errors")) return "no errors root: " + reply.body;
  const auto error = document->Root().Child(kGDataNamespace, "error");
  if (!error) return "no error: " + reply.body;
  // A missing child reads as "", so a document without a location gives a string that ends in a
  // space, as in "GData ParseException ". The expected strings in the tests keep that space.
  const auto text = [&](const char* name) {
    const auto child = error->Child(kGDataNamespace, name);
    return child ? child->Text() : std::string();
  };
  const auto location = error->Child(kGDataNamespace, "location");
  // An error may have no location at all; the type is checked when there is one.
  if (location && location->Attribute("type") != "xpath") return "location not an xpath";
  return text("domain") + " " + text("code") + " " + text("location");
}

// `end` is one past the last byte, while the header names the last byte itself: (40000, 50000,
// 102400) gives "bytes 40000-49999/102400". `end` must be above 0, or the subtraction wraps.
std::string ContentRange(uint64_t first, uint64_t end, uint64_t total) {
  return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" +
         std::to_string(total);
}

class ResumableUploadTest : public EmulatorTest {
 protected:
  // The base class is set up first, because signing in needs a running emulator. A failed
  // assertion here keeps the test body from running, so no test starts with an empty token.
  void SetUp() override {
    EmulatorTest::SetUp();
    token_ = SignIn();
    ASSERT_FALSE(token_.empty());
  }

  std::string SessionsUrl(const std::string& user = "default", bool tls = false) {
    return (tls ? "https://" : "http://") + Host("REELPOST_UPLOAD_HOST") +
           "/resumable/feeds/api/users/" + user + "/uploads";
  }

  // The atom entry travels as the body and the file name in Slug. The refusal tests start from
  // this complete request and take away or replace one thing at a time.
  Request Opening(const std::string& atom = AtomEntry("Harbour"), bool tls = false) {
    Request request{SessionsUrl("default", tls), Credentials(token_), atom};
    request.headers.push_back("Slug: harbour at dusk.mp4");
    request.headers.push_back("Content-Type: application/atom+xml; charset=UTF-8");
    return request;
  }

  // A new session's address, as its Location names it; "" on failure.
  std::string Open(bool tls = false) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. After a failure the test goes on with whatever Location
    // there was, or "".
    const Reply reply = Perform(Opening(AtomEntry("Harbour"), tls));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return HeaderValue(reply.headers, "Location").value_or("");
  }

  Request Put(const std::string& session, const std::string& bytes,
              const std::string& content_range = {}) {
    Request request{session, Credentials(token_), bytes};
    request.method = "PUT";
    request.headers.push_back("Content-Type: application/octet-stream");
    if (!content_range.empty()) request.headers.push_back(content_range);
    return request;
  }

  // The bytes of `data` from `first` on, as a resumed PUT.
  Request Resume(const std::string& session, const std::string& data, uint64_t first) {
    // Claims everything from `first` to the end of the file, so success completes the session.
    // `first` must be below data.size(): at the size itself the range would end before it starts,
    // and beyond it substr throws.
    return Put(session, data.substr(first), ContentRange(first, data.size(), data.size()));
  }

  Reply Query(const std::string& session, uint64_t total) {
    // The asterisk stands in place of a byte range: the request carries no bytes and asks how much
    // of `total` is held.
    Request request = Put(session, "", "Content-Range: bytes */" + std::to_string(total));
    return Perform(request);
  }

  // The held-byte count a status query reports.
  uint64_t Held(const std::string& session, uint64_t total) {
    // Meant for a session still under way. A complete one answers 201 and an expired one 410, and
    // either fails the expectation below.
    const Reply reply = Query(session, total);
    EXPECT_EQ(reply.status, 308) << reply.body;
    const std::string range = RangeOf(reply);
    if (range.empty()) return 0;
    // The number after the dash is the last byte held, so one is added: "bytes=0-39999" gives
    // 40000.
    return std::stoull(range.substr(range.find('-') + 1)) + 1;
  }

  // The upload entry answered, its stored file the same bytes as `data`
  // and its SHA-256 that of `data`.
  void ExpectStored(const Reply& reply, const std::string& data) {
    // ASSERT leaves this helper but not the test that called it, so the test carries on after a
    // failure here.
    ASSERT_EQ(reply.status, 201) << reply.body;
    const std::string id = VideoIdOf(reply.body);
    ASSERT_EQ(id.size(), 11u) << reply.body;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the binary content of both
    // files.
    EXPECT_TRUE(ReadFile(emulator_->data_dir() / "videos" / (id + ".bin")) == data);
    const std::string state = emulator_->StateJson();
    EXPECT_NE(state.find("\"sha256\": \"" + Sha256Hex(data) + "\""), std::string::npos) << state;
  }

  // Not renewed by Restart(); the tests that restart the emulator sign in again and assign it
  // before their next request.
  std::string token_;
};

TEST_F(ResumableUploadTest, AWholeFilePutStoresTheVideoOnEitherListener) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "over TLS" : "plain");
    const std::string session = Open(tls);
    const std::string prefix =
        std::string(tls ? "https://" : "http://") + Host("REELPOST_UPLOAD_HOST") + kSessionPath;
    ASSERT_TRUE(session.starts_with(prefix)) << session;
    const std::string id = session.substr(prefix.size());
    EXPECT_GE(id.size(), 32u);
    // The id is part of a URL path, so it must consist of characters that need no escaping there.
    EXPECT_EQ(
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    // The total of 1 asked about here differs from the 204803 bytes put next, and that PUT must
    // still succeed: a query on a new session must not fix its total.
    EXPECT_EQ(Held(session, 1), 0u) << "a new session holds nothing";

    const std::string data = RandomBytes(200 * 1024 + 3);
    const Reply stored = Perform(Put(session, data));
    ExpectStored(stored, data);
    EXPECT_NE(stored.body.find("<media:title type='plain'>Harbour</media:title>"),
              std::string::npos);
    const Reply again = Query(session, data.size());
    EXPECT_EQ(again.status, 201) << "a complete session answers with its entry";
    EXPECT_EQ(again.body, stored.body);
    EXPECT_NE(
        emulator_->StateJson().find("\"id\": \"" + id + "\", \"owner\": \"demo\", \"held\": " +
                                    std::to_string(data.size())),
        std::string::npos)
        << emulator_->StateJson();
  }
  // Both rounds run against the same emulator, so the files of the plain and the TLS upload add
  // up.
  EXPECT_EQ(StoredFiles().size(), 2u);
}

TEST_F(ResumableUploadTest, BytesThatArrivedBeforeAFaultAreHeldAndTheRestResumes) {
  struct Case {
    const char* fault;
    long status;    // of the faulted PUT; 0: no answer
    uint64_t held;  // after it
  };
  // The held counts follow from the switch: 64 KiB before the reset leaves 65536 bytes. A stall
  // only delays the PUT, which then completes, so its `held` is the whole file and is not
  // compared.
  const Case cases[] = {
      {"upload reset-after-kib=64 method=PUT", 0, 64 << 10},
      // Without method=: the session's short POST does not use the switch up.
      {"upload reset-after-kib=64", 0, 64 << 10},
      {"upload status-after-kib=0 status=503 method=PUT", 503, 0},
      {"upload status-after-kib=16 status=503 method=PUT", 503, 16 << 10},
      {"upload stall-after-kib=16 stall-seconds=1 method=PUT", 201, 300 << 10},
  };
  const std::string data = RandomBytes(300 << 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Set before the session is opened, so a switch without method= meets the opening POST first.
    // It must also be used up by the faulted PUT, or the resumed PUT at the end of the round would
    // be cut as well.
    ASSERT_EQ(SetFault(c.fault).status, 200);
    const std::string session = Open();
    const Reply faulted = Perform(Put(session, data));
    EXPECT_EQ(faulted.status, c.status) << faulted.body;
    if (c.status == 201) {
      ExpectStored(faulted, data);
      continue;
    }
    const Reply query = Query(session, data.size());
    EXPECT_EQ(query.status, 308);
    // Nothing held means no Range header at all, not an empty range, and HeldRange cannot express
    // 0.
    EXPECT_EQ(RangeOf(query), c.held == 0 ? "" : HeldRange(c.held));
    ExpectStored(Perform(Resume(session, data, c.held)), data);
  }
}

TEST_F(ResumableUploadTest, PutsThatDoNotFitTheSessionAreRefusedAndStoreNothing) {
  // 102400 bytes. The cases below spell this total out in their literal headers, so the size and
  // those literals must change together.
  const std::string data = RandomBytes(100 << 10);
  const uint64_t total = data.size();
  const std::string session = Open();
  // Puts the session into the state that the cases start from and must leave as it was: 40000
  // bytes held, total fixed at 102400.
  const Reply short_put =
      Perform(Put(session, data.substr(0, 40000), ContentRange(0, 40000, total)));
  EXPECT_EQ(short_put.status, 308) << short_put.body;
  EXPECT_EQ(RangeOf(short_put), HeldRange(40000));

  // The bytes sent match the range claimed, while `of` may differ from the real size to provoke a
  // refusal.
  const auto put = [&](uint64_t first, uint64_t end, uint64_t of) {
    return Put(session, data.substr(first, end - first), ContentRange(first, end, of));
  };
  // Drops the header lines of the same name before adding the new one, so the server sees one
  // value and not two. The name is matched with its colon and in the same letter case.
  const auto with = [&](Request request, const std::string& header) {
    std::erase_if(request.headers, [&](const std::string& line) {
      return line.starts_with(header.substr(0, header.find(':') + 1));
    });
    request.headers.push_back(header);
    return request;
  };
  struct Case {
    const char* name;
    Request request;
    long status;
    const char* says;  // in the body, or the Range of a 308
  };
  // A well-formed range that starts at the wrong byte is answered 308 with the true Range, so the
  // client can realign; the others are errors. In the range longer than the body, 40000-50000
  // claims 10001 bytes while 10000 are sent. The total over the limit is 64 GiB, 68719476736, plus
  // one.
  const Case cases[] = {
      {"FIRST before what it holds", put(0, 50000, total), 308, "bytes=0-39999"},
      {"FIRST after what it holds", put(50000, 60000, total), 308, "bytes=0-39999"},
      {"another total", put(40000, 50000, total + 1), 400, "bytes, not"},
      {"LAST past the total",
       with(put(40000, 50000, total), "Content-Range: bytes 40000-49999/45000"), 400, "LAST"},
      {"a range longer than the body",
       with(put(40000, 50000, total), "Content-Range: bytes 40000-50000/102400"), 400,
       "Content-Length"},
      {"a range that is no range", with(put(40000, 50000, total), "Content-Range: 40000-49999"),
       400, "FIRST-LAST/TOTAL"},
      {"a total over 64 GiB",
       with(put(40000, 50000, total), "Content-Range: bytes 40000-49999/68719476737"), 413,
       "64 GiB"},
      {"a status query with a body",
       with(put(40000, 50000, total), "Content-Range: bytes */102400"), 400, "no body"},
      {"bytes that are not a file", with(put(40000, 50000, total), "Content-Type: text/plain"), 400,
       "octet-stream"},
      {"a whole-file PUT of another size", Put(session, data.substr(0, 1000)), 400, "bytes, not"},
      {"an unknown session", Put(session + "x", "", "Content-Range: bytes */102400"), 404,
       "no such upload session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Perform(c.request);
    // A refusal has to reach the client as a complete answer, not as a dropped connection, even
    // when the request carried bytes.
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 308) {
      EXPECT_EQ(RangeOf(reply), c.says);
    } else {
      EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    }
    // Checked after each case, since they share one session and a change made by one would distort
    // the next.
    EXPECT_EQ(Held(session, total), 40000u) << "a refused PUT changes nothing";
  }
  // The refusals must not have spoilt the session: it still completes from byte 40000, with the
  // right hash.
  ExpectStored(Perform(Resume(session, data, 40000)), data);

  const std::string empty = Open();
  const Reply refused = Perform(Put(empty, ""));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("empty"), std::string::npos) << refused.body;
  // The one file is that of the first session; the empty PUT must not have left another.
  EXPECT_EQ(StoredFiles().size(), 1u);
}

TEST_F(ResumableUploadTest, AWholeFilePutStartsTheSessionOver) {
  const std::string data = RandomBytes(64 << 10);
  const std::string session = Open();
  const std::string other = RandomBytes(64 << 10) + "x";
  // These 1000 bytes come from different content than `data`. If the whole-file PUT below kept
  // them instead of starting at byte 0, the stored file and its hash would not match.
  ASSERT_EQ(Perform(Put(session, other.substr(0, 1000), ContentRange(0, 1000, data.size()))).status,
            308);
  ExpectStored(Perform(Put(session, data)), data);
}

TEST_F(ResumableUploadTest, OpeningAndPuttingAreRefusedWithoutTheRightCredentialsOrMetadata) {
  const std::string session = Open();
  // The CAPTCHA account, signed in: a user other than the session's.
  const std::string challenge =
      LineValue(SignInAs(LoginForm("captcha", "secret")).body, "CaptchaToken");
  // Signing in to this account takes two steps: the first attempt yields a challenge, and the
  // second sends it back with the answer to get a token.
  const auto answer = emulator_->CaptchaAnswer(challenge);
  ASSERT_TRUE(answer);
  const std::string other_token =
      LineValue(SignInAs(LoginForm("captcha", "secret", challenge, *answer)).body, "Auth");
  ASSERT_FALSE(other_token.empty());

  const auto without = [](Request request, const std::string& prefix) {
    std::erase_if(request.headers, [&](const std::string& h) { return h.starts_with(prefix); });
    return request;
  };
  // Removes the old line before adding the new one, so the request does not carry both the valid
  // and the changed value.
  const auto replaced = [&](Request request, const std::string& header) {
    request = without(std::move(request), header.substr(0, header.find(':') + 1));
    request.headers.push_back(header);
    return request;
  };
  const std::string data = RandomBytes(4096);
  Request chunked = Opening();
  chunked.chunked = true;
  Request other_user = Opening();
  other_user.url = SessionsUrl("seconduser");
  struct Case {
    const char* name;
    Request request;
    long status;
    const char* says;
  };
  // All requests are built once with plain http addresses and the one session opened above. The 2
  // MiB title alone takes its entry over the 1 MiB limit.
  const Case cases[] = {
      {"opening without Authorization", without(Opening(), "Authorization:"), 401, "Authorization"},
      {"opening with an unknown token",
       replaced(Opening(), "Authorization: GoogleLogin auth=made-up"), 401, "token"},
      {"opening with another developer key", replaced(Opening(), "X-GData-Key: key=Somebody"), 403,
       "developer key"},
      {"opening for another user", other_user, 403, "cannot upload to 'seconduser'"},
      {"opening without Slug", without(Opening(), "Slug:"), 400, "Slug"},
      {"opening with a form",
       replaced(Opening(), "Content-Type: application/x-www-form-urlencoded"), 400,
       "application/atom+xml"},
      {"opening in Latin-1",
       replaced(Opening(), "Content-Type: application/atom+xml; charset=ISO-8859-1"), 400, "UTF-8"},
      {"opening chunked", chunked, 411, "Content-Length"},
      {"opening without media:title", Opening(AtomEntry("", "Music", false)), 400, "media:title"},
      {"opening with a deprecated category", Opening(AtomEntry("Old", "Shortmov")), 400,
       "assignable"},
      {"opening with an entry of 2 MiB", Opening(AtomEntry(std::string(2 << 20, 'x'))), 413,
       "1 MiB"},
      {"putting without Authorization", without(Put(session, data), "Authorization:"), 401,
       "Authorization"},
      {"putting with another developer key",
       replaced(Put(session, data), "X-GData-Key: key=Somebody"), 403, "developer key"},
      {"putting with another user's token",
       replaced(Put(session, data), "Authorization: GoogleLogin auth=" + other_token), 403,
       "captchauser"},
      {"asking with another user's token",
       replaced(Put(session, "", "Content-Range: bytes */4096"),
                "Authorization: GoogleLogin auth=" + other_token),
       403, "captchauser"},
  };
  for (const bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? " over TLS" : ""));
      Request request = c.request;
      // Swaps the first four characters, "http", for "https" and keeps the rest of the address.
      // The request was copied just above, so the shared case stays plain.
      if (tls) request.url.replace(0, 4, "https");
      const Reply reply = Perform(request);
      ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
      EXPECT_EQ(reply.status, c.status) << reply.body;
      EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    }
  }
  // The refused PUTs each carried 4096 bytes for this session, and none of them may have been
  // kept.
  EXPECT_EQ(Held(session, data.size()), 0u);
  EXPECT_EQ(emulator_->StateJson().find("\"owner\": \"captchauser\""), std::string::npos)
      << "no session was opened but the first";
}

TEST_F(ResumableUploadTest, ExpiredSessionsAnswerGoneAndLoseTheirBytes) {
  const std::string data = RandomBytes(50000);
  const std::string session = Open();
  ASSERT_EQ(Perform(Put(session, data.substr(0, 1000), ContentRange(0, 1000, data.size()))).status,
            308);
  // The id is the last part of the address and also the stem of the session's file names on disk.
  const std::string id = session.substr(session.rfind('/') + 1);
  const auto sessions = emulator_->data_dir() / "sessions";
  EXPECT_TRUE(std::filesystem::exists(sessions / (id + ".part")));

  // The session opened above is the only one in this test, hence the count of 1.
  EXPECT_EQ(Perform({ApiUrl("/emulator/expire-sessions"), {}, ""}).body, "1 expired\n");
  // A status query and a PUT with bytes must both be answered 410. The literal total in the query
  // has to match the size of `data`.
  for (const Request& request :
       {Put(session, "", "Content-Range: bytes */50000"), Resume(session, data, 1000)}) {
    const Reply reply = Perform(request);
    EXPECT_EQ(reply.status, 410) << reply.body;
  }
  EXPECT_FALSE(std::filesystem::exists(sessions / (id + ".part")));
  EXPECT_NE(emulator_->StateJson().find("\"expired\": true"), std::string::npos);
  // A session that has already expired is not counted again.
  EXPECT_EQ(emulator_->ExpireSessions(), 0u);
  Restart();
  token_ = SignIn();
  EXPECT_EQ(Query(session, data.size()).status, 410) << "still expired after a restart";

  // A short lifetime: a session expires on its own.
  options_.session_lifetime = 1s;
  // The lifetime is changed before this call so that the restarted emulator runs with it.
  Restart();
  token_ = SignIn();
  const std::string brief = Open();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  long status = 0;
  // Asks every 100 ms, much more often than the lifetime of one second. If a query renewed the
  // session, it would stay at 308 until the deadline and the check below would fail.
  while (std::chrono::steady_clock::now() < deadline &&
         (status = Query(brief, data.size()).status) == 308) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 410);
}

TEST_F(ResumableUploadTest, ASessionCarriesOnAcrossARestartOnTheSameFolder) {
  const std::string data = RandomBytes(300 << 10);
  const std::string session = Open();
  ASSERT_EQ(
      Perform(Put(session, data.substr(0, 100000), ContentRange(0, 100000, data.size()))).status,
      308);
  const std::string id = session.substr(session.rfind('/') + 1);
  const auto sessions = emulator_->data_dir() / "sessions";
  // The temporary stream is closed at the end of the statement, so the broken record is complete
  // on disk before the restart reads the folder.
  std::ofstream(sessions / "Broken.session") << "id=Broken\nnot a record\n";

  Restart();
  token_ = SignIn();
  EXPECT_EQ(Held(session, data.size()), 100000u);
  EXPECT_EQ(emulator_->StateJson().find("Broken"), std::string::npos)
      << "a record that does not read is passed over";
  ExpectStored(Perform(Resume(session, data, 100000)), data);
  // Completing the session removes the partial bytes but keeps the record, from which the query
  // after the next restart is answered.
  EXPECT_TRUE(std::filesystem::exists(sessions / (id + ".session")));
  EXPECT_FALSE(std::filesystem::exists(sessions / (id + ".part")));

  Restart();
  token_ = SignIn();
  const Reply complete = Query(session, data.size());
  EXPECT_EQ(complete.status, 201) << "the entry outlives a restart too";
  EXPECT_NE(complete.body.find("<title>Harbour</title>"), std::string::npos) << complete.body;
}

TEST_F(ResumableUploadTest, AShortAcknowledgementIsMadeGoodByTrustingTheRange) {
  ASSERT_EQ(SetFault("upload ack-short-kib=16").status, 200);
  const std::string data = RandomBytes(100 << 10);
  const std::string session = Open();
  const Reply acknowledged = Perform(Put(session, data));
  EXPECT_EQ(acknowledged.status, 308) << acknowledged.body;
  // Of 102400 bytes sent, 16384 are left unacknowledged, so the Range is "bytes=0-86015". The
  // query that follows must agree with it: the session really holds 86016 bytes, and the client
  // has to send the tail again although it sent it once.
  EXPECT_EQ(RangeOf(acknowledged), HeldRange(data.size() - (16 << 10)));
  EXPECT_EQ(Held(session, data.size()), data.size() - (16 << 10));
  EXPECT_TRUE(StoredFiles().empty());
  ExpectStored(Perform(Resume(session, data, data.size() - (16 << 10))), data);
}

TEST_F(ResumableUploadTest, EveryKthPutIsResetAndStatusQueriesDoNotCount) {
  ASSERT_EQ(SetFault("upload reset-after-kib=32 method=PUT every=2").status, 200);
  const std::string data = RandomBytes(100 << 10);
  std::vector<long> statuses;
  for (int upload = 0; upload < 2; ++upload) {
    const std::string session = Open();
    // The first upload passes as PUT 1. The second is cut as PUT 2 and resumes from 32768 as PUT
    // 3. Had the query between them counted, the resumed PUT would have been the fourth and been
    // cut too, as its 69632 bytes exceed 32 KiB. The limit of 10 statuses ends the loop if no PUT
    // ever succeeds.
    for (uint64_t held = 0; statuses.size() < 10;) {
      const Reply reply = Perform(Resume(session, data, held));
      statuses.push_back(reply.status);
      if (reply.status == 201) break;
      held = Held(session, data.size());
    }
  }
  EXPECT_EQ(statuses, (std::vector<long>{201, 0, 201})) << "the 2nd and 4th PUT of bytes are cut";
  // The listing puts the parts in its own order, not in the order they were given in, and shows
  // that the switch is still set after it has fired.
  EXPECT_EQ(Perform({ApiUrl("/emulator/faults")}).body,
            "upload method=PUT reset-after-kib=32 every=2 always\n");
  // A fresh session, so the count belongs to the switch and runs on across sessions.
  const Reply fourth = Perform(Put(Open(), data));
  EXPECT_EQ(fourth.status, 0);
}

TEST_F(ResumableUploadTest, AClientThatLeavesMidPutLeavesWhatArrived) {
  const std::string data = RandomBytes(200 << 10);
  const std::string session = Open();
  // A request line needs the path alone, so scheme and host are cut off.
  const std::string path = session.substr(session.find(kSessionPath));
  // Written by hand because the request must promise more than it delivers: Content-Length says
  // 204800 while 70000 bytes follow.
  std::string head = "PUT " + path + " HTTP/1.1\r\nHost: " + Host("REELPOST_UPLOAD_HOST") + "\r\n";
  for (const std::string& line : Credentials(token_)) head += line + "\r\n";
  head +=
      "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(data.size()) +
      "\r\n\r\n";
  {
    // The inner block ends the client's life and with it the connection, with 134800 promised
    // bytes still unsent.
    LoopbackClient client(emulator_->upload_port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(head + data.substr(0, 70000)));
  }
  // The handler notices the end soon after the client has gone.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Held(session, data.size()) < 70000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // The loop also ends at its deadline or on a larger count, so the exact number is checked here.
  EXPECT_EQ(Held(session, data.size()), 70000u);
  ExpectStored(Perform(Resume(session, data, 70000)), data);
}

TEST_F(ResumableUploadTest, ANewPutTakesOverFromOneThatStalls) {
  ASSERT_EQ(SetFault("upload stall-after-kib=16 stall-seconds=5 method=PUT").status, 200);
  const std::string data = RandomBytes(64 << 10);
  const std::string session = Open();
  Reply stalled;
  // Perform blocks until the stalled PUT is answered, so it runs on its own thread. It writes
  // `stalled` by reference, which must not be read before join(). No ASSERT may stand between here
  // and the join: returning early would destroy a running thread and end the whole program.
  std::thread first([&] { stalled = Perform(Put(session, data)); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Waits until the first 16384 bytes are held. A PUT resuming there any earlier would start after
  // what the session holds and be answered 308.
  while (Held(session, data.size()) < (16 << 10) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const Reply taken_over = Perform(Resume(session, data, 16 << 10));
  first.join();
  ExpectStored(taken_over, data);
  EXPECT_EQ(stalled.status, 409) << "the stalled PUT writes nothing more: " << stalled.body;
  EXPECT_EQ(StoredFiles().size(), 1u);
}

TEST_F(ResumableUploadTest, OpeningOneSessionTooManyExpiresTheOldest) {
  std::vector<std::string> sessions;
  // Opens 33 sessions, one more than the 32 that may be open together, so exactly the first has to
  // give way.
  for (std::size_t i = 0; i <= 32; ++i) sessions.push_back(Open());
  EXPECT_EQ(Query(sessions.front(), 10).status, 410);
  for (std::size_t i = 1; i < sessions.size(); ++i) {
    ASSERT_EQ(Query(sessions[i], 10).status, 308) << i;
  }
}

// What a client sent about its video is refused with the service's error
// document, the same for either kind of upload: a host reads the code and
// where in the entry the fault is. The reason stays in it for people.
TEST_F(ResumableUploadTest, RefusalsOfTheVideoCarryTheServiceErrorDocument) {
  // Cuts the whole line, from its two tabs through its line ending; the + 2 covers "\r\n". If the
  // entry were laid out differently and the text not found, erase would throw.
  const std::string without_keywords = [] {
    std::string entry = AtomEntry("Quay");
    const std::size_t start = entry.find("\t\t<media:keywords>");
    return entry.erase(start, entry.find("\r\n", start) + 2 - start);
  }();
  // Cuts from the space before the attribute up to the closing bracket, which stays, so the entry
  // is still well-formed XML and fails for the missing scheme alone.
  const std::string unschemed = [] {
    std::string entry = AtomEntry("Quay");
    const std::size_t start = entry.find(" scheme=");
    return entry.erase(start, entry.find('>', start) - start);
  }();
  struct Case {
    const char* name;
    std::string entry;
    const char* error;  // domain, code, location
    const char* says;
  };
  const Case cases[] = {
      {"no title", AtomEntry("", "Music", false),
       "yt:validation required media:group/media:title/text()", "no media:title"},
      {"blank title", AtomEntry(" \t "), "yt:validation required media:group/media:title/text()",
       "media:title is empty"},
      {"no keywords", without_keywords,
       "yt:validation required media:group/media:keywords/text()", "media:keywords"},
      {"deprecated category", AtomEntry("Old", "Shortmov"),
       "yt:validation deprecated media:group/media:category/text()", "assignable"},
      {"unknown category", AtomEntry("New", "Knitting"),
       "yt:validation invalid_value media:group/media:category/text()", "assignable"},
      {"category without a scheme", unschemed,
       "yt:validation required media:group/media:category/@scheme", "scheme"},
      {"not XML", "<entry><media:group>", "GData ParseException ", "does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same entry goes through the one-request upload and through the opening of a session, and
    // both must refuse it alike.
    const Reply whole = Perform(Upload(token_, UploadBody(c.entry, "bytes")));
    const Reply opening = Perform(Opening(c.entry));
    for (const Reply* reply : {&whole, &opening}) {
      EXPECT_EQ(reply->status, 400) << reply->body;
      EXPECT_EQ(FirstError(*reply), c.error);
      EXPECT_NE(reply->body.find(c.says), std::string::npos) << reply->body;
    }
  }
  SCOPED_TRACE("an empty file");
  const Reply whole = Perform(Upload(token_, UploadBody(AtomEntry("Void"), "")));
  const Reply put = Perform(Put(Open(), ""));
  for (const Reply* reply : {&whole, &put}) {
    EXPECT_EQ(reply->status, 400) << reply->body;
    // Ends in a space because there is no location: the fault lies in the file, not at a place in
    // the entry.
    EXPECT_EQ(FirstError(*reply), "yt:validation invalid_value ");
    EXPECT_NE(reply->body.find("empty videos"), std::string::npos) << reply->body;
  }
  // A stored video would show its title in the state, so its absence covers all the refused
  // uploads above at once.
  EXPECT_EQ(emulator_->StateJson().find("\"title\""), std::string::npos) << "nothing stored";
}

}  // namespace
