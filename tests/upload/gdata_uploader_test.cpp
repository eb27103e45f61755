// Whole transactions: the bytes on the wire, the sink calls, and the
// failures of the file, the peer and the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reelpost/reelpost.h"
#include "support/http_stack_lines.h"
#include "support/platform_skip.h"
#include "upload/file_streamer.h"
#include "upload_server_fixture.h"

namespace reelpost::upload {
namespace {

using ::testing::ElementsAre;
using testing::RecordingSink;
using testing::SinkCall;

// std::mt19937 yields the same sequence for a seed on each platform, so a failing body comparison
// can be repeated. The low eight bits of each draw become one byte, so the content may hold NUL,
// CR, LF or dashes and must travel by length, not as a C string.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Takes the Atom part from BuildAtomPart but spells out the file part headers and the delimiters
// by hand, so a change in those pieces shows up as a difference instead of being copied into the
// expectation. An empty content still gives a header and a CR LF.
std::string ExpectedBody(const std::string& boundary, const std::vector<std::string>& contents) {
  std::string body = BuildAtomPart(kDescribedFields, boundary);
  for (const std::string& content : contents) {
    body +=
        "--" + boundary +
        "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    body += content;
    body += "\r\n";
  }
  // The last part has already written its own CR LF, so the closing delimiter adds a second one.
  // The boundary begins with two dashes itself: with --0A1B2C3D the body ends in CR LF CR LF
  // ----0A1B2C3D--.
  body += "\r\n--" + boundary + "--";
  return body;
}

// Drops the status notifications through the recorder's own switch and kBackgroundUploadComplete
// by hand. What is left keeps its order, so a test can pin the exact sequence of calls about the
// file without naming the connection steps around it.
std::vector<SinkCall> FileCalls(const RecordingSink& sink) {
  std::vector<SinkCall> calls;
  for (const SinkCall call : sink.Calls(/*include_status_notifications=*/false)) {
    if (call != SinkCall::kBackgroundUploadComplete) calls.push_back(call);
  }
  return calls;
}

using GDataUploaderTest = UploadServerTest;

TEST_F(GDataUploaderTest, OneFileGoesOutExactlyAsMeasured) {
  const std::string content = RandomBytes(100000, 1);
  AddFile("holiday.mp4", content);
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  EXPECT_EQ(http_status_, 201);
  EXPECT_EQ(reply_body_, kCreatedEntry);

  const testing::RecordedRequest request = OnlyRequest();
  const std::string boundary = BoundaryOf(request);
  // Two dashes and eight hex digits. Asserted before use, because the expected body and the
  // expected length below are both built from this boundary.
  ASSERT_EQ(boundary.size(), 10u);
  EXPECT_TRUE(request.head.starts_with(std::string("POST ") + kExpectedTarget + " HTTP/1.1\r\n"))
      << request.head;
  EXPECT_EQ(request.body, ExpectedBody(boundary, {content}));
  EXPECT_TRUE(request.body_complete);
  // The length computed in advance, the bytes the server counted and the Content-Length line have
  // to be one number. A larger header would leave the server waiting for bytes that never come, a
  // smaller one would cut off the closing delimiter. The file must still be on disk here, since
  // its size is taken again.
  EXPECT_EQ(request.body_bytes, ComputeBodyLength(configuration_.Snapshot(), boundary).body_bytes);
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body_bytes));

  // One part: the totals are the file's own counts, headers never counted;
  // the last report repeats the estimates of the one before.
  const auto progress = sink.EventsOf(SinkCall::kFileProgress);
  // size() is unsigned, so with a single report the index size() - 2 below would wrap around to a
  // huge number; with none, back() would be undefined. Hence an assertion that ends the test
  // rather than an expectation.
  ASSERT_GE(progress.size(), 2u);
  for (const auto& event : progress) {
    EXPECT_EQ(event.progress.total_bytes, event.progress.file_bytes);
    EXPECT_EQ(event.progress.total_bytes_sent, event.progress.file_bytes_sent);
    EXPECT_EQ(event.progress.file_bytes, content.size());
  }
  const auto& last = progress.back().progress;
  const auto& before_last = progress[progress.size() - 2].progress;
  EXPECT_EQ(last.file_bytes_sent, content.size());
  EXPECT_EQ(last.file_time_left, before_last.file_time_left);
  EXPECT_EQ(last.total_time_left, before_last.total_time_left);
}

TEST_F(GDataUploaderTest, TheHeadCarriesTheFourHeadersInOrderAndNothingUnasked) {
  AddFile("my holiday.mp4", "x");
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  const testing::RecordedRequest request = OnlyRequest();

  // The lines the HTTP stack adds itself, and exactly those, are set aside.
  std::vector<std::pair<std::string, std::string>> headers = request.headers;
  // Each of these lines must be present with exactly this name and value, and one copy of it is
  // taken out. A line the stack stops adding fails here, and one it adds beyond the list stays
  // behind and fails the comparison of names below.
  for (const auto& own_line : testing::HttpStackOwnLines("POST")) {
    const auto at = std::find(headers.begin(), headers.end(), own_line);
    ASSERT_NE(at, headers.end()) << own_line.first;
    headers.erase(at);
  }
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  // Compared without regard to order, as the place of Host, User-Agent and Content-Length among
  // the lines is not what this test settles. The other four are filtered out next and compared in
  // order.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "User-Agent", "Content-Length",
                                                     "Authorization", "X-GData-Key", "Slug",
                                                     "Content-Type"));
  std::vector<std::pair<std::string, std::string>> added;
  for (const auto& header : headers) {
    if (header.first != "Host" && header.first != "User-Agent" &&
        header.first != "Content-Length") {
      added.push_back(header);
    }
  }
  // ElementsAre checks order as well as content. The Slug keeps the space of the file name as it
  // is, and the boundary is read back from the request because each upload draws a new one.
  EXPECT_THAT(
      added,
      ElementsAre(
          std::pair<std::string, std::string>("Authorization", "GoogleLogin auth=DQAAAHx-token"),
          std::pair<std::string, std::string>("X-GData-Key", "key=AI39si-developer-key"),
          std::pair<std::string, std::string>("Slug", "my holiday.mp4"),
          std::pair<std::string, std::string>(
              "Content-Type", "multipart/related; boundary=" + BoundaryOf(request))));
  EXPECT_EQ(request.Header("User-Agent"), "ZerEvuvAriv/0.0.4");
  EXPECT_EQ(request.Header("Host"), kUploadHost);
}

TEST_F(GDataUploaderTest, SeveralPartsFollowOneAnotherAndCountTogether) {
  // The empty file in the middle goes out as a header and a CR LF with nothing between them; it is
  // not refused here, unlike an empty file sent alone. The sizes add up to 70000 + 0 + 200000 =
  // 270000, the total expected in each progress report.
  const std::vector<std::string> contents = {RandomBytes(70000, 2), "", RandomBytes(200000, 3)};
  AddFile("a.bin", contents[0]);
  AddFile("b.bin", contents[1]);
  AddFile("c.bin", contents[2]);
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);

  const testing::RecordedRequest request = OnlyRequest();
  const std::string boundary = BoundaryOf(request);
  EXPECT_EQ(request.body, ExpectedBody(boundary, contents));
  EXPECT_EQ(request.body_bytes, ComputeBodyLength(configuration_.Snapshot(), boundary).body_bytes);

  // Three starts for three parts: the part without bytes is announced like the others.
  EXPECT_EQ(sink.CountOf(SinkCall::kFileStart), 3u);
  std::vector<uint32_t> totals_at_file_end;
  for (const auto& event : sink.EventsOf(SinkCall::kFileProgress)) {
    EXPECT_EQ(event.progress.total_bytes, 270000u);
    // This holds for reports at the end of a file, and also for those of the empty file, where 0
    // equals 0. The number of collected totals is therefore left open and just the last one is
    // compared.
    if (event.progress.file_bytes_sent == event.progress.file_bytes) {
      totals_at_file_end.push_back(event.progress.total_bytes_sent);
    }
  }
  EXPECT_EQ(totals_at_file_end.back(), 270000u);
}

// The service would publish a video of no bytes: it is refused before a
// connection is made, in either mode.
TEST_F(GDataUploaderTest, AnEmptyFileIsRefusedBeforeAnythingIsSent) {
  AddFile("empty.mp4", "");
  for (const UploadMode mode : {UploadMode::kSingle, UploadMode::kResumable}) {
    RecordingSink sink;
    // The engine is built by hand instead of through the fixture's Upload, because the mode has to
    // be set between construction and the call. Sink and engine are new in each round, so nothing
    // carries over from one mode to the other.
    GDataUploader uploader(&sink, configuration_);
    uploader.set_mode(mode);
    EXPECT_EQ(uploader.Upload(), REELPOST_E_FILE_EMPTY);
    EXPECT_TRUE(sink.Events().empty());
  }
  // Read after the loop, so a single check covers both modes.
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(GDataUploaderTest, FirstEstimatesComeFromTheCarriedRateAndAZeroRateCountsAsOne) {
  AddFile("clip.mp4", std::string(5000, 'v'));
  // Must be set before Upload, as the first progress report already draws its estimates from this
  // rate.
  configuration_.set_rate_estimate(0);
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  const auto first = sink.EventsOf(SinkCall::kFileProgress).front().progress;
  // Nothing has been sent yet, so both sent counts are 0. Dividing by a rate of 0 is not possible;
  // taken as 1, it turns the 5000 remaining bytes into an estimate of 5000 for the file and again
  // for the total.
  EXPECT_EQ(first, (testing::FileProgress{0, 5000, 5000, 0, 5000, 5000, 0}));
  const auto last = sink.EventsOf(SinkCall::kFileProgress).back().progress;
  EXPECT_EQ(last.file_bytes_sent, 5000u);
  EXPECT_EQ(last.total_bytes_sent, 5000u);
}

TEST_F(GDataUploaderTest, StatusNotificationsFrameTheFileOnTheCallingThread) {
  AddFile("clip.mp4", "content");
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  const auto events = sink.Events();
  ASSERT_FALSE(events.empty());
  // The sink notes the thread of each call as it arrives. The calls recorded here come on the
  // thread that runs Upload, before it returns, so a host's sink must expect them while its own
  // call is still in progress.
  for (const auto& event : events) EXPECT_EQ(event.thread, std::this_thread::get_id());

  EXPECT_EQ(events.front().call, SinkCall::kResolvingName);
  // The text is the bare host name in UTF-16, without scheme or path, while the connected
  // notification below carries the numeric address the name led to.
  EXPECT_EQ(events.front().text, u"uploads.reelpost.test");
  const auto connected = sink.EventsOf(SinkCall::kConnectedToServer);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].text, u"127.0.0.1");

  const auto calls = sink.Calls();
  // Gives the index of the first such call, so the comparisons below speak of first occurrences. A
  // call that was never made gives calls.size(), one past the last index, and so fails wherever it
  // stands on the smaller side of EXPECT_LT.
  const auto position = [&calls](SinkCall call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(position(SinkCall::kConnectedToServer), position(SinkCall::kFileStart));
  EXPECT_LT(position(SinkCall::kFileComplete), position(SinkCall::kReceivingResponse));
  EXPECT_LT(position(SinkCall::kResponseReceived), position(SinkCall::kClosingConnection));
  EXPECT_EQ(calls.back(), SinkCall::kConnectionClosed);
}

TEST_F(GDataUploaderTest, ForbiddenReplyStillSucceedsWithItsStatus) {
  AddFile("clip.mp4", "content");
  testing::Reply forbidden;
  forbidden.status = 403;
  forbidden.body = "<errors><error><code>TokenExpired</code></error></errors>";
  server_.SetReply(forbidden);
  RecordingSink sink;
  // An HTTP error status is still an answer: the transaction ran to its end, so Upload returns 0
  // and hands over status and body. A caller has to look at the status as well as the result to
  // learn whether the video was accepted.
  EXPECT_EQ(Upload(sink), 0);
  EXPECT_EQ(http_status_, 403);
  EXPECT_EQ(reply_body_, forbidden.body);
}

TEST_F(GDataUploaderTest, ReplyLargerThanOneReadArrivesWhole) {
  AddFile("clip.mp4", "content");
  testing::Reply big;
  big.status = 201;
  big.body =
      "<entry><id>x:videos/abc</id><summary>" + std::string(300000, 's') + "</summary></entry>";
  server_.SetReply(big);
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  EXPECT_EQ(reply_body_, big.body);
  uint64_t received = 0;
  // The reply may arrive in several pieces, each reported with its own count, so the counts are
  // summed. At least, not exactly, the body size is required, which leaves room for bytes such as
  // the reply's head.
  for (const auto& event : sink.EventsOf(SinkCall::kResponseReceived)) received += event.count;
  EXPECT_GE(received, big.body.size());
}

TEST_F(GDataUploaderTest, MissingFileFailsWithoutFileNotifications) {
  // AddFilePath registers a path without writing a file, so the name is in the configuration while
  // the open has nothing to find.
  AddFilePath(folder_.path() + "/no-such-video.mp4");
  RecordingSink sink;
  EXPECT_EQ(Upload(sink), REELPOST_E_FILE_NOT_FOUND);
  // FileCalls hides the connection notifications, so this states just that no file was announced.
  // It leaves open whether a connection was made before the failure.
  EXPECT_TRUE(FileCalls(sink).empty());
  EXPECT_EQ(http_status_, -1);
  EXPECT_EQ(reply_body_, "");
}

TEST_F(GDataUploaderTest, CancelAtTheFirstQuerySendsNoChunk) {
  AddFile("clip.mp4", RandomBytes(100000, 4));
  RecordingSink sink(/*cancel_at_query=*/1);
  EXPECT_EQ(Upload(sink), E_UPLOAD_CANCELLED);
  // The first progress report comes before the first query, so the host sees the totals even if it
  // cancels at once. A file that was started is also completed, with the cancel code as its
  // result, so a host can release in kFileComplete what it set up in kFileStart.
  EXPECT_THAT(FileCalls(sink), ElementsAre(SinkCall::kFileStart, SinkCall::kFileProgress,
                                           SinkCall::kIsCancelled, SinkCall::kFileComplete));
  EXPECT_EQ(sink.EventsOf(SinkCall::kFileComplete)[0].result, E_UPLOAD_CANCELLED);
  EXPECT_TRUE(ChunkSizes(sink).empty());
  EXPECT_EQ(http_status_, -1);
  EXPECT_EQ(reply_body_, "");

  const testing::RecordedRequest request = OnlyRequest();
  EXPECT_FALSE(request.body_complete);
  // The part header has already gone out when the first query is asked. The received body
  // therefore stops right behind that header, with no byte of the file after it.
  EXPECT_TRUE(
      request.body.ends_with(BuildFilePartHeader(BoundaryOf(request), "application/octet-stream")));
}

TEST_F(GDataUploaderTest, CancelAtALaterQueryStopsAfterThatChunk) {
  // The 4194304 bytes must be more than two chunks hold; otherwise the file would be finished
  // before the third query and nothing would be left to cancel.
  AddFile("clip.mp4", RandomBytes(4u << 20, 5));
  const uint64_t rate_before = configuration_.rate_estimate();
  RecordingSink sink(/*cancel_at_query=*/3);
  EXPECT_EQ(Upload(sink), E_UPLOAD_CANCELLED);
  EXPECT_EQ(sink.CountOf(SinkCall::kIsCancelled), 3u);
  // A query comes before each chunk: the first two are each followed by one, the third stops the
  // upload. Three queries thus go with two chunks.
  EXPECT_EQ(ChunkSizes(sink).size(), 2u);
  const auto complete = sink.EventsOf(SinkCall::kFileComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].result, E_UPLOAD_CANCELLED);
  EXPECT_EQ(sink.Calls(false).back(), SinkCall::kFileComplete);
  // A cancelled transaction leaves the carried rate as it was, so the first estimates of the next
  // upload do not rest on a broken-off one.
  EXPECT_EQ(configuration_.rate_estimate(), rate_before);
  EXPECT_FALSE(OnlyRequest().body_complete);
}

TEST_F(GDataUploaderTest, ServerResettingMidBodyFailsTheFile) {
  // The 8388608 bytes are far more than the 50000 after which the server resets, so most of the
  // body is still to be sent when the connection breaks.
  AddFile("clip.mp4", RandomBytes(8u << 20, 6));
  testing::Faults faults;
  faults.reset_after_body_bytes = 50000;
  server_.SetFaults(faults);
  RecordingSink sink;
  const int32_t result = Upload(sink);
  // The exact code is left open; what is fixed is that the result is a failure, that it cannot be
  // mistaken for a cancel by the host, and that kFileComplete reports the same value as Upload.
  EXPECT_LT(result, 0);
  EXPECT_NE(result, E_UPLOAD_CANCELLED);
  const auto complete = sink.EventsOf(SinkCall::kFileComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].result, result);
  EXPECT_EQ(http_status_, -1);
}

TEST_F(GDataUploaderTest, ServerClosingAfterTheHeadFailsTheUpload) {
  AddFile("clip.mp4", RandomBytes(1u << 20, 7));
  testing::Faults faults;
  faults.close_after_head = true;
  server_.SetFaults(faults);
  RecordingSink sink;
  EXPECT_LT(Upload(sink), 0);
  // The close may be noticed before the file is started or while it is being sent, so neither
  // count is fixed. Equal counts allow zero of each, but not a started file that is never
  // completed.
  EXPECT_EQ(sink.CountOf(SinkCall::kFileComplete), sink.CountOf(SinkCall::kFileStart));
  EXPECT_EQ(http_status_, -1);
}

// The upload fails, but the host still learns what the server answered;
// the reply text is kept only from a transaction that reached its end.
TEST_F(GDataUploaderTest, EarlyReplyMidBodyEndsTheUploadWithAFailure) {
  REELPOST_SKIP_ON_WINDOWS(
      "WinInet reads no reply before the body is out, and the server's lingering read takes it");
  AddFile("clip.mp4", RandomBytes(8u << 20, 8));
  testing::Faults faults;
  // The answer comes after 100000 of 8388608 bytes, while the engine still has most of the file to
  // send.
  faults.reply_after_body_bytes = 100000;
  server_.SetFaults(faults);
  testing::Reply too_large;
  too_large.status = 413;
  too_large.body = "<errors>too large</errors>";
  server_.SetReply(too_large);
  RecordingSink sink;
  const int32_t result = Upload(sink);
  EXPECT_LT(result, 0);
  const auto complete = sink.EventsOf(SinkCall::kFileComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].result, result);
  EXPECT_EQ(http_status_, 413);
  EXPECT_EQ(reply_body_, "");
}

// One way to leave an upload undescribed: absent_keys are held back from the otherwise full set of
// fields, and with_file tells whether a file part is added. The name becomes the test's suffix,
// where GoogleTest takes letters, digits and underscores.
struct UndescribedCase {
  std::string name;
  std::vector<std::string> absent_keys;
  bool with_file;
};

class UndescribedUploadTest : public UploadServerTest,
                              public ::testing::WithParamInterface<UndescribedCase> {};

TEST_P(UndescribedUploadTest, FailsBeforeAnythingIsSent) {
  // Starts from an empty configuration rather than the fixture's, because the keys have to be
  // truly absent. Setting them to an empty text would not do: a credential that is present but
  // empty counts as described.
  UploadRequestConfiguration bare;
  ASSERT_TRUE(bare.SetUploadTarget(kUploadUrl));
  for (const auto& [key, value] : kDescribedFields) {
    const auto& absent = GetParam().absent_keys;
    if (std::find(absent.begin(), absent.end(), key) == absent.end()) bare.SetFormField(key, value);
  }
  if (GetParam().with_file) {
    bare.AddFilePart(u"f", platform::Utf8ToUtf16(folder_.WriteFile("a.mp4", "a")), u"x/y");
  }
  RecordingSink sink;
  GDataUploader uploader(&sink, bare);
  EXPECT_EQ(uploader.Upload(), REELPOST_E_UPLOAD_NOT_DESCRIBED);
  EXPECT_TRUE(sink.Events().empty());
  // A connection opened just before Upload returned might not have been counted yet. The pause
  // gives it time to show, so that the zero below means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  EXPECT_EQ(uploader.HttpStatus(), -1);
}

// NoFile keeps each field and lacks just the file part; the other three have a file and lack
// credentials. So each case fails for its own reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndescribedUploadTest,
    ::testing::Values(UndescribedCase{"NoAuthToken", {"auth_token"}, true},
                      UndescribedCase{"NoDeveloperKey", {"developer_key"}, true},
                      UndescribedCase{"NoCredentials", {"auth_token", "developer_key"}, true},
                      UndescribedCase{"NoFile", {}, false}),
    [](const auto& test_case) { return test_case.param.name; });

struct UnsafeCredentialCase {
  std::string name;
  std::string key;
  std::string value;
};

class UnsafeCredentialTest : public UploadServerTest,
                             public ::testing::WithParamInterface<UnsafeCredentialCase> {};

// The header block is split into lines at LF: a credential holding one
// would add header lines of its own.
TEST_P(UnsafeCredentialTest, IsRefusedBeforeAConnectionIsOpened) {
  AddFile("clip.mp4", "content");
  // Replaces one credential in a configuration that is otherwise complete, so the refusal can come
  // from this value alone.
  configuration_.SetFormField(GetParam().key, GetParam().value);
  RecordingSink sink;
  EXPECT_EQ(Upload(sink), REELPOST_E_INVALID_HEADER);
  EXPECT_TRUE(sink.Events().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  EXPECT_EQ(http_status_, -1);
}

// The value with the NUL is built with an explicit length of 8, three letters, the NUL and four
// letters. Without it the constructor would stop at the NUL and test the harmless text "key".
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeCredentialTest,
    ::testing::Values(UnsafeCredentialCase{"TokenWithLf", "auth_token", "tok\nX-Injected: yes"},
                      UnsafeCredentialCase{"TokenWithCrLf", "auth_token", "tok\r\nX-Injected: yes"},
                      UnsafeCredentialCase{"KeyWithLf", "developer_key", "key\nX-Injected: yes"},
                      UnsafeCredentialCase{"KeyWithCr", "developer_key", "key\rmore"},
                      UnsafeCredentialCase{"KeyWithNul", "developer_key",
                                           std::string("key\0more", 8)}),
    [](const auto& test_case) { return test_case.param.name; });

// The Atom entry is XML: such a character in one of its texts makes a
// document no parser reads, which the service would refuse after the file.
TEST_F(GDataUploaderTest, EntryTextsXmlForbidsAreRefusedBeforeAConnectionIsOpened) {
  AddFile("clip.mp4", "content");
  for (const char* key :
       {"video_title", "video_description", "video_tags", "video_category", "category_scheme"}) {
    SCOPED_TRACE(key);
    // A copy, needed to restore the field at the end of the round so that one text at a time is
    // bad. at() throws on a key the configuration lacks, so a renamed field cannot slip through
    // untested.
    const std::string kept = configuration_.form_fields().at(key);
    // Below 0x20, XML 1.0 admits tab, LF and CR and nothing else, so the ESC character 0x1B is
    // refused while the printable rest of the text would pass.
    configuration_.SetFormField(key, kept + "\x1B[2J");
    RecordingSink sink;
    EXPECT_EQ(Upload(sink), REELPOST_E_INVALID_ARGUMENT);
    EXPECT_TRUE(sink.Events().empty());
    configuration_.SetFormField(key, kept);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.ConnectionCount(), 0u);

  // The counterpart: the three control characters XML does admit go through unchanged. The upload
  // also succeeds with the other four texts restored, which ties the refusals above to the ESC
  // alone.
  configuration_.SetFormField("video_title", "Tab\tCR\rLF\n");
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  EXPECT_NE(OnlyRequest().body.find("<media:title type=\"plain\">Tab\tCR\rLF\n</media:title>"),
            std::string::npos);
}

TEST_F(GDataUploaderTest, ControlCharactersInTheFileNameCannotAddHeaders) {
  REELPOST_SKIP_ON_WINDOWS("Windows file names cannot hold CR, LF or tab");
  AddFile("clip\r\nX-Injected: yes\t.mp4", "content");
  RecordingSink sink;
  ASSERT_EQ(Upload(sink), 0);
  const testing::RecordedRequest request = OnlyRequest();
  // CR, LF and tab turn into %0D, %0A and %09, while the space and the colon stay. The whole name
  // remains the value of one Slug line, so the text after the line break is not read as a header.
  EXPECT_EQ(request.Header("Slug"), "clip%0D%0AX-Injected: yes%09.mp4");
  EXPECT_FALSE(request.Header("X-Injected").has_value());
}

TEST_F(GDataUploaderTest, AnEngineWithoutSinkSendsNothing) {
  AddFile("clip.mp4", "content");
  // The constructor without a sink. The configuration is complete, yet the result is the code for
  // an undescribed upload, so a host cannot tell from the code alone which of the two was lacking.
  GDataUploader uploader(configuration_);
  EXPECT_EQ(uploader.Upload(), REELPOST_E_UPLOAD_NOT_DESCRIBED);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST(GDataUploaderTargetTest, NoTargetEverAcceptedFailsWithTheClientsError) {
  const testing::TempDir folder;
  // SetUploadTarget is never called on this configuration, while fields and file part are
  // complete. The check for a described upload therefore has nothing to object to, and the failure
  // stems from the absent target.
  UploadRequestConfiguration configuration;
  for (const auto& [key, value] : kDescribedFields) configuration.SetFormField(key, value);
  configuration.AddFilePart(u"f", platform::Utf8ToUtf16(folder.WriteFile("a.mp4", "a")), u"x/y");
  RecordingSink sink;
  GDataUploader uploader(&sink, configuration);
  const int32_t result = uploader.Upload();
  EXPECT_LT(result, 0);
  EXPECT_EQ(sink.CountOf(SinkCall::kFileStart), 0u);
}

}  // namespace
}  // namespace reelpost::upload
