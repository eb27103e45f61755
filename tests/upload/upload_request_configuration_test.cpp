#include "upload/upload_request_configuration.h"

#include <gtest/gtest.h>

#include <string>

namespace reelpost::upload {
namespace {

TEST(UploadRequestConfigurationTest, StartsEmptyWithTheInitialRate) {
  const UploadRequestConfiguration configuration;
  EXPECT_EQ(configuration.host(), u"");
  EXPECT_EQ(configuration.path(), u"");
  EXPECT_TRUE(configuration.form_fields().empty());
  EXPECT_TRUE(configuration.file_parts().empty());
  EXPECT_EQ(configuration.rate_estimate(), 5600u);
}

TEST(UploadRequestConfigurationTest, TheProcessWideInstanceIsOne) {
  EXPECT_EQ(&UploadRequestConfiguration::Instance(), &UploadRequestConfiguration::Instance());
}

struct TargetCase {
  std::u16string url;
  bool accepted;
  std::u16string host;  // stored when accepted
  std::u16string path;
  bool secure = false;
};

class SetUploadTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SetUploadTargetTest, AcceptsOnlyHttpOnPort80AndHttpsOnPort443) {
  for (const char16_t* previous :
       {u"http://previous.test/before", u"https://previous.test/before"}) {
    UploadRequestConfiguration configuration;
    ASSERT_TRUE(configuration.SetUploadTarget(previous));
    const bool previous_secure = configuration.secure();
    const TargetCase& target = GetParam();
    EXPECT_EQ(configuration.SetUploadTarget(target.url), target.accepted);
    if (target.accepted) {
      EXPECT_EQ(configuration.host(), target.host);
      EXPECT_EQ(configuration.path(), target.path);
      EXPECT_EQ(configuration.secure(), target.secure);
      EXPECT_EQ(configuration.Snapshot().secure, target.secure);
    } else {
      EXPECT_EQ(configuration.host(), u"previous.test");
      EXPECT_EQ(configuration.path(), u"/before");
      EXPECT_EQ(configuration.secure(), previous_secure);
    }
  }
}

const std::u16string kLongLabel(260, u'a');

INSTANTIATE_TEST_SUITE_P(
    Urls, SetUploadTargetTest,
    ::testing::Values(TargetCase{u"http://uploads.example.test/feeds/users/al%20ice/uploads", true,
                                 u"uploads.example.test", u"/feeds/users/al%20ice/uploads"},
                      TargetCase{u"http://uploads.example.test:80/feeds", true,
                                 u"uploads.example.test", u"/feeds"},
                      TargetCase{u"http://uploads.example.test", true, u"uploads.example.test",
                                 u""},
                      TargetCase{u"https://uploads.example.test/feeds", true,
                                 u"uploads.example.test", u"/feeds", true},
                      TargetCase{u"https://uploads.example.test:443/feeds", true,
                                 u"uploads.example.test", u"/feeds", true},
                      TargetCase{u"http://uploads.example.test:8080/feeds", false},
                      TargetCase{u"http://uploads.example.test:443/feeds", false},
                      TargetCase{u"https://uploads.example.test:80/feeds", false},
                      TargetCase{u"https://uploads.example.test:8443/feeds", false},
                      TargetCase{u"https://user@uploads.example.test/feeds", false},
                      TargetCase{u"https://uploads.example.test/feeds?x=1", false},
                      TargetCase{u"HTTP://uploads.example.test/feeds", false},
                      TargetCase{u"HTTPS://uploads.example.test/feeds", false},
                      TargetCase{u"ftp://uploads.example.test/feeds", false},
                      TargetCase{u"http://user@uploads.example.test/feeds", false},
                      TargetCase{u"http://user:secret@uploads.example.test/feeds", false},
                      TargetCase{u"http://uploads.example.test/feeds?x=1", false},
                      TargetCase{u"http://uploads.example.test/feeds#top", false},
                      TargetCase{u"http://uploads.example.test/fe eds", false},
                      TargetCase{u"http://uploads.example.test/feeds\r\nX-Evil: 1", false},
                      TargetCase{u"http:///feeds", false}, TargetCase{u"not a url", false},
                      TargetCase{u"", false},
                      TargetCase{u"http://" + std::u16string(259, u'h') + u"/p", true,
                                 std::u16string(259, u'h'), u"/p"},
                      TargetCase{u"http://" + kLongLabel + u"/p", false},
                      TargetCase{u"http://host.test/" + std::u16string(258, u'p'), true,
                                 u"host.test", u"/" + std::u16string(258, u'p')},
                      TargetCase{u"http://host.test/" + std::u16string(259, u'p'), false}));

TEST(UploadRequestConfigurationTest, FormFieldsOverwriteAndAccumulate) {
  UploadRequestConfiguration configuration;
  configuration.SetFormField("video_title", "first");
  configuration.SetFormField("client_id", "abc");
  configuration.SetFormField("video_title", "second");
  const FormFields fields = configuration.form_fields();
  EXPECT_EQ(fields, (FormFields{{"client_id", "abc"}, {"video_title", "second"}}));
}

TEST(UploadRequestConfigurationTest, ClearFilePartsThenAddKeepsExactlyThatPart) {
  UploadRequestConfiguration configuration;
  configuration.AddFilePart(u"a", u"/tmp/a", u"x/a");
  configuration.AddFilePart(u"b", u"/tmp/b", u"x/b");
  configuration.ClearFileParts();
  configuration.AddFilePart(u"field_uploadfile", u"/videos/clip.mp4", u"application/octet-stream");
  const std::vector<FilePart> parts = configuration.file_parts();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].field_name, u"field_uploadfile");
  EXPECT_EQ(parts[0].file_path, u"/videos/clip.mp4");
  EXPECT_EQ(parts[0].content_type, u"application/octet-stream");
}

TEST(UploadRequestConfigurationTest, SnapshotCopiesEverything) {
  UploadRequestConfiguration configuration;
  ASSERT_TRUE(configuration.SetUploadTarget(u"http://h.test/p"));
  configuration.SetFormField("k", "v");
  configuration.AddFilePart(u"f", u"/x", u"t");
  const UploadDescription snapshot = configuration.Snapshot();
  configuration.SetFormField("k", "changed");
  configuration.ClearFileParts();
  EXPECT_EQ(snapshot.host, u"h.test");
  EXPECT_EQ(snapshot.path, u"/p");
  EXPECT_EQ(snapshot.form_fields.at("k"), "v");
  EXPECT_EQ(snapshot.file_parts.size(), 1u);
}

}  // namespace
}  // namespace reelpost::upload
