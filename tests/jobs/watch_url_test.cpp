/*
 * Checks how the reply to an upload is turned into the address of the video's watch page. Each row
 * of the table pairs a reply with the address expected on one fixed host, and an empty address
 * means that no video could be named from the reply. The rows cover the ids that are recognised,
 * which of two wins, how characters are encoded, and replies that are not a whole entry. Two
 * single tests add the longest address that fits the host's buffer and what a job answers before
 * its first run.
 */
#include <gtest/gtest.h>

#include <string>

#include "jobs/gdata_upload_thread.h"

namespace reelpost::jobs {
namespace {

// The id goes in unescaped, so a row that wants an ampersand in it has to write "&amp;" itself.
std::string EntryWithId(const std::string& id) {
  return "<?xml version='1.0' encoding='UTF-8'?>"
         "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:yt='http://gdata.youtube.com/schemas/"
         "2007'><id>" +
         id + "</id><title>t</title></entry>";
}

// The name becomes the last part of the test's name, so it must be unique among the rows and made
// of characters gtest accepts there.
struct WatchUrlCase {
  std::string name;
  std::string reply;
  std::u16string url;
};

class WatchUrlFromReplyTest : public ::testing::TestWithParam<WatchUrlCase> {};

TEST_P(WatchUrlFromReplyTest, FormsTheAddressFromEntryId) {
  EXPECT_EQ(WatchUrlFromReply(GetParam().reply, "watch.example.test"), GetParam().url);
}

// The rows also fix which characters are encoded: a slash in the id stays, while a blank, '?',
// '=', '&' and '#' become %20, %3F, %3D, %26 and %23. TruncatedXml cuts at 120 characters, inside
// the opening entry tag, which ends at 130, so no id is left to read.
INSTANTIATE_TEST_SUITE_P(
    Replies, WatchUrlFromReplyTest,
    ::testing::Values(
        WatchUrlCase{"PrefixMarkerId", EntryWithId("tag:youtube.com,2008:videos/abc123"),
                     u"http://watch.example.test/watch?v=abc123"},
        WatchUrlCase{"MarkerAtStart", EntryWithId("videos/abc123"), u""},
        // An empty id names no video: no address rather than one ending in "v=".
        WatchUrlCase{"MarkerAtEnd", EntryWithId("tag:x:videos/"), u""},
        WatchUrlCase{"TwoMarkersUseTheFirst", EntryWithId("a:videos/b/videos/c"),
                     u"http://watch.example.test/watch?v=b/videos/c"},
        // The later entry format: "tag:...:video:ID", and the id in yt:videoid.
        WatchUrlCase{"TagVideoId", EntryWithId("tag:youtube.com,2008:video:abc"),
                     u"http://watch.example.test/watch?v=abc"},
        WatchUrlCase{"TagVideoIdEncoded", EntryWithId("tag:x,2008:video:a?b=1"),
                     u"http://watch.example.test/watch?v=a%3Fb%3D1"},
        WatchUrlCase{"NotATag", EntryWithId("urn:x:video:abc"), u""},
        WatchUrlCase{"TagWithoutId", EntryWithId("tag:x,2008:video:"), u""},
        WatchUrlCase{"VideoIdElement",
                     "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:media='m' xmlns:yt='y'>"
                     "<id>urn:x</id><media:group><yt:videoid>Vid-9_z</yt:videoid></media:group>"
                     "</entry>",
                     u"http://watch.example.test/watch?v=Vid-9_z"},
        WatchUrlCase{"VideoIdElementUnderEntry",
                     "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:yt='y'><id></id>"
                     "<yt:videoid>q 1</yt:videoid></entry>",
                     u"http://watch.example.test/watch?v=q%201"},
        WatchUrlCase{"VideosMarkerComesFirst",
                     "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:yt='y'>"
                     "<id>tag:x:videos/first</id><yt:videoid>second</yt:videoid></entry>",
                     u"http://watch.example.test/watch?v=first"},
        WatchUrlCase{"EmptyId", EntryWithId(""), u""}, WatchUrlCase{"EmptyReply", "", u""},
        WatchUrlCase{"NotXml", "Upload rejected: quota", u""},
        WatchUrlCase{"TruncatedXml", EntryWithId("tag:videos/abc").substr(0, 120), u""},
        WatchUrlCase{"RootIsNotEntry",
                     "<feed xmlns='http://www.w3.org/2005/Atom'><entry><id>x:videos/q</id></entry>"
                     "</feed>",
                     u""},
        WatchUrlCase{"PrefixedElementsDoNotMatch",
                     "<a:entry xmlns:a='http://www.w3.org/2005/Atom'><a:id>x:videos/q</a:id>"
                     "</a:entry>",
                     u""},
        WatchUrlCase{"EntitiesResolved", EntryWithId("x:videos/a&amp;b"),
                     u"http://watch.example.test/watch?v=a%26b"},
        WatchUrlCase{"QueryAndBlanksEncoded", EntryWithId("x:videos/id 1?x=1#f"),
                     u"http://watch.example.test/watch?v=id%201%3Fx%3D1%23f"},
        WatchUrlCase{"NonAsciiAsUtf8", EntryWithId("x:videos/\xC3\xA9"),
                     u"http://watch.example.test/watch?v=%C3%A9"}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(WatchUrlFromReplyTest, AnAddressThatWouldNotFitTheBufferIsEmpty) {
  const std::string prefix = "http://watch.example.test/watch?v=";
  // The 1 is for the terminator. The prefix has 34 characters, so room is REELPOST_MAX_WATCH_URL -
  // 35, and each 'a' takes one character, as it needs no encoding. An id of that length just fits;
  // one more and the address is dropped whole, not cut short.
  const std::size_t room = REELPOST_MAX_WATCH_URL - 1 - prefix.size();
  EXPECT_EQ(
      WatchUrlFromReply(EntryWithId("x:videos/" + std::string(room, 'a')), "watch.example.test")
          .size(),
      REELPOST_MAX_WATCH_URL - 1);
  EXPECT_EQ(WatchUrlFromReply(EntryWithId("x:videos/" + std::string(room + 1, 'a')),
                              "watch.example.test"),
            u"");
}

TEST(GDataUploadThreadTest, BeforeAnyRunTheWatchUrlIsEmptyAndNoStatusWasRead) {
  GDataUploadThread job(std::make_unique<upload::GDataUploader>(), nullptr);
  ReelpostChar buffer[REELPOST_MAX_WATCH_URL];
  // The array is not initialised, so a nonzero first character is put there to show that the 0
  // checked below was written by GetWatchUrl.
  buffer[0] = u'x';
  job.GetWatchUrl(buffer);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(job.GetHttpStatus(), -1);
  EXPECT_EQ(job.Wait(), REELPOST_WAIT_NOT_STARTED);
}

}  // namespace
}  // namespace reelpost::jobs
