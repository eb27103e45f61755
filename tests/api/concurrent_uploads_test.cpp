// Many jobs of two accounts running at once in one process, through the
// shared library only: every request the upload host receives must carry
// its own job's account, title and file, and every job must learn its own
// video.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reelpost/reelpost.h"
#include "support/host_text.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"
#include "support/service_hosts.h"
#include "support/sha256.h"

namespace {

using reelpost::testing::FromHost;
using reelpost::testing::HostText;
using reelpost::testing::RecordedRequest;
using reelpost::testing::RecordingSink;
using reelpost::testing::Reply;

struct AccountDeleter {
  void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
};
struct JobDeleter {
  void operator()(IGDataUploadThread* job) const { ReleaseGDataUploadThread(job); }
};

struct SignedIn {
  std::string user;
  std::string token;
  std::unique_ptr<IYouTubeInfo, AccountDeleter> account;
};

struct Clip {
  std::string name;  // file name, and the video id the upload host gives it
  std::string title;
  std::string content;
  const SignedIn* owner = nullptr;
  RecordingSink sink;
  std::unique_ptr<IGDataUploadThread, JobDeleter> job;
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The bytes of the one file part of a recorded upload body.
std::optional<std::string> FilePartOf(const RecordedRequest& request) {
  const std::string head = "Content-Transfer-Encoding: binary\r\n\r\n";
  const std::size_t begin = request.body.find(head);
  // The part ends with its own CR LF, then the closing delimiter begins.
  const std::size_t end = request.body.rfind("\r\n\r\n--");
  if (begin == std::string::npos || end == std::string::npos || end < begin + head.size()) {
    return std::nullopt;
  }
  return request.body.substr(begin + head.size(), end - begin - head.size());
}

const RecordedRequest* RequestWithSlug(const std::vector<RecordedRequest>& requests,
                                       const std::string& slug) {
  for (const RecordedRequest& request : requests) {
    if (request.Header("Slug") == slug) return &request;
  }
  return nullptr;
}

class ConcurrentUploadsTest : public ::testing::Test {
 protected:
  static constexpr int kJobs = 16;

  ConcurrentUploadsTest() {
    // The service names the video after its file, so each job's watch
    // address tells which request it was answered for.
    hosts_.upload.SetHandler([](const RecordedRequest& request) {
      const std::string slug = request.Header("Slug").value_or("");
      const std::string id = slug.substr(0, slug.find('.'));
      return Reply{.status = 201,
                   .headers = {{"Content-Type", "application/atom+xml; charset=UTF-8"}},
                   .body = "<?xml version='1.0' encoding='UTF-8'?><entry "
                           "xmlns='http://www.w3.org/2005/Atom'><id>tag:youtube.com,2008:video:"
                           "videos/" +
                           id + "</id></entry>"};
    });
  }

  SignedIn SignIn(const std::string& user, const std::string& token) {
    hosts_.login.SetReply({.status = 200,
                           .body = "SID=s\nLSID=l\nAuth=" + token + "\nYouTubeUser=" + user + "\n"});
    SignedIn signed_in{user, token, std::unique_ptr<IYouTubeInfo, AccountDeleter>(CreateYouTubeInfo())};
    EXPECT_EQ(signed_in.account->Login(HostText(Wide(user + "@example.com")), HostText(u"pw")), 1);
    return signed_in;
  }

  reelpost::testing::ServiceHosts hosts_;
  reelpost::testing::TempDir folder_;
};

TEST_F(ConcurrentUploadsTest, EveryJobSendsItsOwnAccountTitleAndFile) {
  const std::array<SignedIn, 2> accounts = {SignIn("alice", "DQAAAHx-alice"),
                                            SignIn("bob", "DQAAAHx-bob")};
  // Every job is made before any starts, and its account describes the next
  // video right after: a job must have taken its own copy by then.
  std::vector<std::unique_ptr<Clip>> clips;
  for (int i = 0; i < kJobs; ++i) {
    auto clip = std::make_unique<Clip>();
    clip->name = "clip-" + std::to_string(i);
    clip->title = "Clip number " + std::to_string(i);
    clip->content = std::string(40000 + 997 * i, static_cast<char>('a' + i));
    clip->owner = &accounts[i % 2];
    const std::u16string path = Wide(folder_.WriteFile(clip->name + ".mp4", clip->content));
    ASSERT_EQ(clip->owner->account->SetVideoInfo(HostText(Wide(clip->title)), HostText(u""),
                                                 HostText(u"clip"), HostText(u"Film"),
                                                 HostText(u"public")),
              1);
    clip->job.reset(i % 4 == 0
                        ? CreateGDataUploadThread2(&clip->sink, clip->owner->account.get(),
                                                   HostText(path))
                        : CreateGDataUploadThread(&clip->sink, clip->owner->account.get(),
                                                  HostText(path)));
    ASSERT_NE(clip->job, nullptr);
    clips.push_back(std::move(clip));
  }
  for (const auto& clip : clips) ASSERT_TRUE(clip->job->Start());
  for (const auto& clip : clips) EXPECT_EQ(clip->job->Wait(), 0u) << clip->name;

  ASSERT_TRUE(hosts_.upload.WaitForRequests(kJobs, std::chrono::seconds(60)));
  const std::vector<RecordedRequest> requests = hosts_.upload.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kJobs));
  int right = 0;
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip->name);
    std::array<ReelpostChar, REELPOST_MAX_WATCH_URL> watch{};
    clip->job->GetWatchUrl(watch.data());
    EXPECT_EQ(Narrow(FromHost(watch.data())), "http://watch.reelpost.test/watch?v=" + clip->name);
    EXPECT_EQ(clip->job->GetHttpStatus(), 201);

    const RecordedRequest* request = RequestWithSlug(requests, clip->name + ".mp4");
    if (request == nullptr) {
      ADD_FAILURE() << "no request named the file";
      continue;
    }
    const bool own_account =
        request->target.starts_with("/feeds/users/" + clip->owner->user + "/uploads") &&
        request->Header("Authorization") == "GoogleLogin auth=" + clip->owner->token;
    const bool own_title = request->body.find("<media:title type=\"plain\">" + clip->title +
                                              "</media:title>") != std::string::npos;
    const std::optional<std::string> file = FilePartOf(*request);
    const bool own_file = file && reelpost::testing::Sha256Hex(*file) ==
                                      reelpost::testing::Sha256Hex(clip->content);
    EXPECT_TRUE(own_account) << request->target;
    EXPECT_TRUE(own_title);
    EXPECT_TRUE(own_file);
    if (own_account && own_title && own_file) ++right;
  }
  EXPECT_EQ(right, kJobs) << "uploads sent as their own job described them";
}

}  // namespace
