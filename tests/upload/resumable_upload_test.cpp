// Resumable transactions against a loopback server that plays the session
// service: the bytes of every exchange on the wire, the sink's sequence and
// the rule that the service's count is the one resumed from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/time_limits.h"
#include "reelpost/reelpost.h"
#include "upload/multipart_body.h"
#include "upload/resume_policy.h"
#include "upload_server_fixture.h"

namespace reelpost::upload {
namespace {

using testing::RecordedRequest;
using testing::RecordingSink;
using testing::Reply;
using testing::SinkCall;

constexpr char kSessionPath[] = "/resumable/sessions/s-1";
constexpr char16_t kSessionUrl[] = u"http://uploads.reelpost.test/resumable/sessions/s-1";

std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
  return content;
}

// The header lines a test wrote itself, in order, without those the HTTP
// stack adds.
std::vector<std::pair<std::string, std::string>> AddedHeaders(const RecordedRequest& request) {
  std::vector<std::pair<std::string, std::string>> added;
  for (const auto& header : request.headers) {
    if (header.first == "Host" || header.first == "User-Agent" ||
        header.first == "Content-Length" || header.first == "Accept" ||
        header.first == "Cache-Control" || header.first == "Connection") {
      continue;
    }
    added.push_back(header);
  }
  return added;
}

class ResumableUploadTest : public UploadServerTest {
 protected:
  int32_t UploadResumable(RecordingSink& sink, const std::u16string& resume = u"") {
    UploadDescription description = configuration_.Snapshot();
    description.user_name = u"alice";
    GDataUploader uploader(&sink, std::move(description), configuration_);
    if (resume.empty()) {
      uploader.set_mode(UploadMode::kResumable);
    } else {
      uploader.ResumeSession(resume);
    }
    const int32_t result = uploader.Upload();
    reply_body_ = uploader.ReplyBody();
    http_status_ = uploader.HttpStatus();
    progress_ = uploader.resumable_progress();
    return result;
  }

  static Reply Created() {
    return {.status = 201,
            .headers = {{"Content-Type", "application/atom+xml; charset=UTF-8"}},
            .body = kCreatedEntry};
  }

  ResumableProgress progress_;
};

TEST_F(ResumableUploadTest, ASessionThenOnePutOfTheWholeFile) {
  const std::string content = Content(200000);
  AddFile("holiday trip.mp4", content);
  server_.SetHandler([](const RecordedRequest& request) {
    if (request.method == "POST") {
      return Reply{.status = 200,
                   .headers = {{"Location",
                                "http://uploads.reelpost.test/resumable/sessions/s-1"}}};
    }
    return Created();
  });
  RecordingSink sink;
  ASSERT_EQ(UploadResumable(sink), 0);
  EXPECT_EQ(http_status_, 201);
  EXPECT_EQ(reply_body_, kCreatedEntry);

  ASSERT_TRUE(server_.WaitForRequests(2, std::chrono::seconds(30)));
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& start = requests[0];
  EXPECT_TRUE(start.head.starts_with(
      "POST /resumable/feeds/api/users/alice/uploads HTTP/1.1\r\n"))
      << start.head;
  using Header = std::pair<std::string, std::string>;
  EXPECT_THAT(AddedHeaders(start),
              ::testing::ElementsAre(
                  Header("Authorization", "GoogleLogin auth=DQAAAHx-token"),
                  Header("X-GData-Key", "key=AI39si-developer-key"),
                  Header("Slug", "holiday trip.mp4"),
                  Header("Content-Type", "application/atom+xml; charset=UTF-8")));
  EXPECT_EQ(start.body, BuildAtomEntry(kDescribedFields));

  const RecordedRequest& put = requests[1];
  EXPECT_TRUE(put.head.starts_with(std::string("PUT ") + kSessionPath + " HTTP/1.1\r\n"))
      << put.head;
  EXPECT_THAT(AddedHeaders(put),
              ::testing::ElementsAre(Header("Authorization", "GoogleLogin auth=DQAAAHx-token"),
                                     Header("X-GData-Key", "key=AI39si-developer-key"),
                                     Header("Content-Type", "application/octet-stream")));
  EXPECT_EQ(put.Header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(put.body, content);

  EXPECT_EQ(progress_.attempts, 1u);
  EXPECT_EQ(progress_.bytes_acknowledged, content.size());
  EXPECT_EQ(progress_.bytes_sent, content.size());
  EXPECT_EQ(progress_.session_url, kSessionUrl);

  // As a single-request upload: the file framed once, then the completion.
  const std::vector<SinkCall> calls = sink.Calls(/*include_status_notifications=*/false);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), SinkCall::kFileStart), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), SinkCall::kFileComplete), 1);
  EXPECT_EQ(sink.EventsOf(SinkCall::kFileComplete).front().result, 0);
}

// An upload an earlier process began: the service is asked first, and the
// bytes it does not hold are sent with their range.
TEST_F(ResumableUploadTest, AResumedSessionAsksThenSendsTheRest) {
  const std::string content = Content(100000);
  AddFile("clip.mp4", content);
  server_.SetHandler([](const RecordedRequest& request) {
    if (request.body_bytes == 0) {
      return Reply{.status = 308, .headers = {{"Range", "bytes=0-39999"}}};
    }
    return Created();
  });
  RecordingSink sink;
  ASSERT_EQ(UploadResumable(sink, kSessionUrl), 0);
  EXPECT_EQ(http_status_, 201);

  ASSERT_TRUE(server_.WaitForRequests(2, std::chrono::seconds(30)));
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  using Header = std::pair<std::string, std::string>;
  const RecordedRequest& query = requests[0];
  EXPECT_TRUE(query.head.starts_with(std::string("PUT ") + kSessionPath + " HTTP/1.1\r\n"));
  EXPECT_THAT(AddedHeaders(query),
              ::testing::ElementsAre(Header("Authorization", "GoogleLogin auth=DQAAAHx-token"),
                                     Header("X-GData-Key", "key=AI39si-developer-key"),
                                     Header("Content-Range", "bytes */100000")));
  EXPECT_EQ(query.Header("Content-Length"), "0");

  const RecordedRequest& rest = requests[1];
  EXPECT_THAT(AddedHeaders(rest),
              ::testing::ElementsAre(Header("Authorization", "GoogleLogin auth=DQAAAHx-token"),
                                     Header("X-GData-Key", "key=AI39si-developer-key"),
                                     Header("Content-Type", "application/octet-stream"),
                                     Header("Content-Range", "bytes 40000-99999/100000")));
  EXPECT_EQ(rest.body, content.substr(40000));
  EXPECT_EQ(progress_.bytes_sent, 60000u);

  // Counts start where the service stands and never go back.
  const auto progress = sink.EventsOf(SinkCall::kFileProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().progress.file_bytes_sent, 40000u);
  EXPECT_EQ(progress.back().progress.file_bytes_sent, 100000u);
}

// After a lost send the service is asked where it stands; a question that
// fails too is an attempt of its own, waited for and counted like any
// other, so a service that stays down makes the upload give up.
TEST_F(ResumableUploadTest, FailedQuestionsAfterALostSendAreWaitedForAndCounted) {
  AddFile("clip.mp4", Content(1000));
  server_.SetHandler([](const RecordedRequest& request) {
    if (request.method == "POST") {
      return Reply{.status = 200,
                   .headers = {{"Location",
                                "http://uploads.reelpost.test/resumable/sessions/s-1"}}};
    }
    return Reply{.status = 503, .body = "busy"};
  });
  const platform::ScopedTimeLimitDivisor shorter_waits(1000);
  // Far more queries than the whole upload needs: a loop of questions that
  // never waits ends here instead of never.
  RecordingSink sink(/*cancel_at_query=*/5000);
  EXPECT_EQ(UploadResumable(sink), 0);
  EXPECT_EQ(http_status_, 503);
  EXPECT_EQ(progress_.attempts, kMaxFruitlessAttempts);
  EXPECT_EQ(progress_.fruitless_attempts, kMaxFruitlessAttempts);
  // The session, the send, then one question per attempt.
  EXPECT_EQ(server_.Requests().size(), 2 + kMaxFruitlessAttempts);
}

struct EndCase {
  const char* name;
  Reply reply;           // to the session's POST
  int32_t result;
  int32_t http_status;
  std::size_t requests;  // that reached the server
};

class ResumableEndTest : public ResumableUploadTest,
                         public ::testing::WithParamInterface<EndCase> {};

// Replies that end the upload at once, none of them retried; nothing is
// sent to an address that is not the upload host's.
TEST_P(ResumableEndTest, EndsWithoutRetrying) {
  AddFile("clip.mp4", Content(1000));
  const Reply reply = GetParam().reply;
  server_.SetHandler([reply](const RecordedRequest&) { return reply; });
  RecordingSink sink;
  EXPECT_EQ(UploadResumable(sink), GetParam().result);
  EXPECT_EQ(http_status_, GetParam().http_status);
  EXPECT_EQ(server_.Requests().size(), GetParam().requests);
  EXPECT_TRUE(sink.EventsOf(SinkCall::kFileStart).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ResumableEndTest,
    ::testing::Values(
        EndCase{"Forbidden", {.status = 403, .body = "no"}, 0, 403, 1},
        EndCase{"NoLocation", {.status = 200}, 0, 200, 1},
        EndCase{"LocationElsewhere",
                {.status = 200, .headers = {{"Location", "http://elsewhere.test/s"}}}, 0, 200, 1},
        EndCase{"LocationOverHttps",
                {.status = 200,
                 .headers = {{"Location", "https://uploads.reelpost.test/s"}}},
                0, 200, 1}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace reelpost::upload
