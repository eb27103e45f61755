// Whole upload transactions against a loopback server: a configuration of
// the test's own (never the process-wide one), files in a temporary folder,
// and the request the server recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"
#include "upload/gdata_uploader.h"
#include "upload/multipart_body.h"
#include "upload/upload_request_configuration.h"

namespace reelpost::upload {

inline constexpr char kUploadHost[] = "uploads.reelpost.test";
inline constexpr char16_t kUploadUrl[] = u"http://uploads.reelpost.test/feeds/users/alice/uploads";
inline constexpr char kExpectedTarget[] =
    "/feeds/users/alice/uploads?client=defae-xdxpwnelav-pncxjpuhkf";
inline constexpr char kCreatedEntry[] =
    "<?xml version='1.0' encoding='UTF-8'?><entry xmlns='http://www.w3.org/2005/Atom'>"
    "<id>tag:youtube.com,2008:video:videos/Vid3o_Id-1</id><title>Holiday</title></entry>";

inline const FormFields kDescribedFields = {
    {"auth_token", "DQAAAHx-token"},
    {"category_scheme", "http://api.reelpost.test/schemas/2007/categories.cat"},
    {"client_id", "defae-xdxpwnelav-pncxjpuhkf"},
    {"developer_key", "AI39si-developer-key"},
    {"privacy", "true"},
    {"video_category", "Travel"},
    {"video_description", "Sun &amp; sea"},
    {"video_tags", "beach, sea"},
    {"video_title", "Holiday"},
};

class UploadServerTest : public ::testing::Test {
 protected:
  explicit UploadServerTest(testing::LoopbackServer::Options options = {})
      : server_(options),
        connect_to_("REELPOST_CONNECT_TO", server_.ConnectToEntry(kUploadHost, 80)) {
    EXPECT_TRUE(configuration_.SetUploadTarget(kUploadUrl));
    for (const auto& [key, value] : kDescribedFields) configuration_.SetFormField(key, value);
    testing::Reply created;
    created.status = 201;
    created.headers = {{"Content-Type", "application/atom+xml; charset=UTF-8"}};
    created.body = kCreatedEntry;
    server_.SetReply(created);
  }

  // Writes a file and adds it as a part; returns its path.
  std::string AddFile(const std::string& name, const std::string& content) {
    const std::string path = folder_.WriteFile(name, content);
    AddFilePath(path);
    return path;
  }
  void AddFilePath(const std::string& path) {
    configuration_.AddFilePart(u"field_uploadfile", platform::Utf8ToUtf16(path),
                               u"application/octet-stream");
  }

  // One transaction on an engine of the test's own.
  int32_t Upload(testing::RecordingSink& sink) {
    GDataUploader uploader(&sink, configuration_);
    const int32_t result = uploader.Upload();
    reply_body_ = uploader.ReplyBody();
    http_status_ = uploader.HttpStatus();
    return result;
  }

  // The one request the server saw.
  testing::RecordedRequest OnlyRequest() {
    EXPECT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(30)));
    const auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? testing::RecordedRequest() : requests.front();
  }

  // The boundary of a recorded request, from its Content-Type.
  static std::string BoundaryOf(const testing::RecordedRequest& request) {
    const std::string content_type = request.Header("Content-Type").value_or("");
    const std::string marker = "boundary=";
    const auto at = content_type.find(marker);
    return at == std::string::npos ? std::string() : content_type.substr(at + marker.size());
  }

  // The bytes of each file chunk: every piece written between a file's start
  // and its completion is one chunk.
  static std::vector<uint32_t> ChunkSizes(const testing::RecordingSink& sink) {
    std::vector<uint32_t> sizes;
    bool in_file = false;
    for (const testing::SinkEvent& event : sink.Events()) {
      if (event.call == testing::SinkCall::kFileStart) in_file = true;
      if (event.call == testing::SinkCall::kFileComplete) in_file = false;
      if (in_file && event.call == testing::SinkCall::kRequestSent) sizes.push_back(event.count);
    }
    return sizes;
  }

  testing::LoopbackServer server_;
  testing::ScopedEnv connect_to_;
  // The target is plain http, which an HTTPS deployment refuses.
  testing::ScopedEnv use_https_{"REELPOST_USE_HTTPS", "0"};
  testing::TempDir folder_;
  UploadRequestConfiguration configuration_;
  std::string reply_body_;
  int32_t http_status_ = 0;
};

}  // namespace reelpost::upload
