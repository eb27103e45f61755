// The upload takes the scheme of its target: an https one goes over TLS on
// port 443, verified as the sign-in is, with the same request and
// notifications as over plain HTTP; an HTTPS deployment never sends through
// a plain one.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "reelpost/reelpost.h"
#include "support/platform_skip.h"
#include "upload_server_fixture.h"

namespace reelpost::upload {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::SinkCall;

constexpr char16_t kHttpsUploadUrl[] = u"https://uploads.reelpost.test/feeds/users/alice/uploads";

LoopbackServer::Options TlsFor(const char* host_name, bool expired = false) {
  LoopbackServer::Options options;
  options.tls = true;
  options.tls_host_name = host_name;
  options.tls_certificate_expired = expired;
  return options;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A request with its fresh boundary replaced, so two uploads compare.
std::string WithoutBoundary(const RecordedRequest& request) {
  const std::string content_type = request.Header("Content-Type").value_or("");
  const auto at = content_type.find("boundary=");
  const std::string boundary =
      at == std::string::npos ? std::string() : content_type.substr(at + 9);
  return ReplaceAll(request.head + request.body, boundary, "BOUNDARY");
}

// The sink calls without the progress reports, whose number follows the clock.
std::vector<SinkCall> CallsWithoutProgress(const RecordingSink& sink) {
  std::vector<SinkCall> calls;
  for (const SinkCall call : sink.Calls()) {
    if (call != SinkCall::kFileProgress) calls.push_back(call);
  }
  return calls;
}

class UploadOverHttpsTest : public ::testing::Test {
 protected:
  UploadOverHttpsTest() {
    testing::Reply created;
    created.status = 201;
    created.body = kCreatedEntry;
    plain_.SetReply(created);
    tls_.SetReply(created);
    for (const auto& [key, value] : kDescribedFields) configuration_.SetFormField(key, value);
    configuration_.AddFilePart(
        u"field_uploadfile",
        platform::Utf8ToUtf16(folder_.WriteFile("clip.mp4", std::string(300000, 'v'))),
        u"application/octet-stream");
  }

  int32_t UploadTo(std::u16string_view target, RecordingSink& sink) {
    EXPECT_TRUE(configuration_.SetUploadTarget(target));
    GDataUploader uploader(&sink, configuration_);
    const int32_t result = uploader.Upload();
    http_status_ = uploader.HttpStatus();
    bad_setting_ = uploader.bad_setting();
    return result;
  }

  void UseHttps(const char* value) { use_https_.emplace("REELPOST_USE_HTTPS", value); }

  LoopbackServer plain_;
  LoopbackServer tls_{TlsFor(kUploadHost)};
  ScopedEnv connect_to_{"REELPOST_CONNECT_TO", plain_.ConnectToEntry(kUploadHost, 80) + "," +
                                                   tls_.ConnectToEntry(kUploadHost, 443)};
  ScopedEnv ca_file_{"REELPOST_CA_FILE", tls_.WriteCaFile()};
  std::optional<ScopedEnv> use_https_;
  testing::TempDir folder_;
  UploadRequestConfiguration configuration_;
  int32_t http_status_ = 0;
  std::string bad_setting_;
};

TEST_F(UploadOverHttpsTest, AnHttpsTargetChangesOnlyTheTransport) {
  UseHttps("0");
  RecordingSink over_http;
  ASSERT_EQ(UploadTo(kUploadUrl, over_http), 0);
  ASSERT_EQ(plain_.Requests().size(), 1u);
  EXPECT_TRUE(tls_.Requests().empty());

  // The target decides, whatever the setting.
  for (const char* use_https : {"0", "1"}) {
    SCOPED_TRACE(std::string("REELPOST_USE_HTTPS=") + use_https);
    UseHttps(use_https);
    RecordingSink over_tls;
    ASSERT_EQ(UploadTo(kHttpsUploadUrl, over_tls), 0);
    EXPECT_EQ(http_status_, 201);
    EXPECT_EQ(plain_.Requests().size(), 1u) << "nothing more in the clear";
    const std::vector<RecordedRequest> requests = tls_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().body_complete);
    EXPECT_EQ(WithoutBoundary(requests.back()), WithoutBoundary(plain_.Requests().front()));
    EXPECT_EQ(CallsWithoutProgress(over_tls), CallsWithoutProgress(over_http));
  }
}

TEST_F(UploadOverHttpsTest, AnHttpsDeploymentSendsNothingThroughAPlainTarget) {
  UseHttps("1");
  RecordingSink sink;
  EXPECT_EQ(UploadTo(kUploadUrl, sink), REELPOST_E_INVALID_URL);
  EXPECT_TRUE(sink.Calls().empty());
  EXPECT_EQ(plain_.ConnectionCount(), 0u);
  EXPECT_EQ(tls_.ConnectionCount(), 0u);
}

TEST_F(UploadOverHttpsTest, AValueOtherThanZeroOrOneIsABadSetting) {
  for (const char* value : {"yes", "2", "true", " 1"}) {
    SCOPED_TRACE(value);
    UseHttps(value);
    RecordingSink sink;
    EXPECT_EQ(UploadTo(kHttpsUploadUrl, sink), REELPOST_E_BAD_SETTING);
    EXPECT_EQ(bad_setting_, "REELPOST_USE_HTTPS");
  }
  EXPECT_EQ(plain_.ConnectionCount() + tls_.ConnectionCount(), 0u);
}

struct RefusedPeer {
  const char* name;
  LoopbackServer::Options options;
  bool trusted;
  int32_t result;
};

// The same verification as the sign-in, and the handshake fails before a
// byte of the body, credentials included, leaves.
TEST_F(UploadOverHttpsTest, APeerThatFailsVerificationReceivesNothingOfTheBody) {
  UseHttps("1");
  const RefusedPeer peers[] = {
      {"authority not trusted", TlsFor(kUploadHost), false, REELPOST_E_INVALID_CA},
      {"name of another host", TlsFor("other.reelpost.test"), true, REELPOST_E_CERT_NAME_INVALID},
      {"expired", TlsFor(kUploadHost, /*expired=*/true), true, REELPOST_E_CERT_DATE_INVALID},
  };
  for (const RefusedPeer& peer : peers) {
    SCOPED_TRACE(peer.name);
    LoopbackServer server(peer.options);
    ScopedEnv route("REELPOST_CONNECT_TO", server.ConnectToEntry(kUploadHost, 443));
    ScopedEnv trust("REELPOST_CA_FILE", peer.trusted ? server.WriteCaFile() : tls_.WriteCaFile());
    RecordingSink sink;
    EXPECT_EQ(UploadTo(kHttpsUploadUrl, sink), peer.result);
    EXPECT_EQ(http_status_, kNoHttpStatus);
    EXPECT_TRUE(server.WaitForConnections(1, std::chrono::seconds(10))) << "the peer was reached";
    for (const RecordedRequest& request : server.Requests()) {
      EXPECT_EQ(request.body_bytes, 0u);
      if (!testing::kHeadPrecedesOwnTlsCheck) {
        EXPECT_EQ(request.head, "");
      }
    }
    EXPECT_EQ(sink.CountOf(SinkCall::kFileComplete), 0u);
  }
}

}  // namespace
}  // namespace reelpost::upload
