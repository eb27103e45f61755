#include <gtest/gtest.h>

#include <string>

#include "platform/http_client.h"
#include "platform/text.h"

namespace reelpost::platform {
namespace {

struct Cracked {
  std::u16string url;
  UrlParts parts;
};

void PrintTo(const Cracked& c, std::ostream* out) { *out << Utf16ToUtf8(c.url); }

class CrackUrlSplits : public ::testing::TestWithParam<Cracked> {};

TEST_P(CrackUrlSplits, IntoComponentsAsWritten) {
  UrlParts parts;
  ASSERT_TRUE(CrackUrl(GetParam().url, parts));
  const UrlParts& expected = GetParam().parts;
  EXPECT_EQ(parts.scheme, expected.scheme);
  EXPECT_EQ(parts.user, expected.user);
  EXPECT_EQ(parts.password, expected.password);
  EXPECT_EQ(parts.host, expected.host);
  EXPECT_EQ(parts.port, expected.port);
  EXPECT_EQ(parts.path, expected.path);
  EXPECT_EQ(parts.extra, expected.extra);
}

INSTANTIATE_TEST_SUITE_P(
    Url, CrackUrlSplits,
    ::testing::Values(
        Cracked{
            u"http://uploads.reelpost.test/feeds/users/jo%20e/uploads",
            {u"http", u"", u"", u"uploads.reelpost.test", u"/feeds/users/jo%20e/uploads", u"", 0}},
        Cracked{u"https://accounts.reelpost.test/login",
                {u"https", u"", u"", u"accounts.reelpost.test", u"/login", u"", 0}},
        Cracked{u"http://host.test:80/a", {u"http", u"", u"", u"host.test", u"/a", u"", 80}},
        Cracked{u"http://host.test:8080/a", {u"http", u"", u"", u"host.test", u"/a", u"", 8080}},
        Cracked{u"HTTP://Host.Test", {u"HTTP", u"", u"", u"Host.Test", u"", u"", 0}},
        Cracked{u"http://user:secret@host.test/p",
                {u"http", u"user", u"secret", u"host.test", u"/p", u"", 0}},
        Cracked{u"http://user@host.test:81/p",
                {u"http", u"user", u"", u"host.test", u"/p", u"", 81}},
        Cracked{u"http://host.test/p?q=1#frag",
                {u"http", u"", u"", u"host.test", u"/p", u"?q=1#frag", 0}},
        Cracked{u"http://host.test/p#frag?x",
                {u"http", u"", u"", u"host.test", u"/p", u"#frag?x", 0}},
        Cracked{u"http://host.test?q", {u"http", u"", u"", u"host.test", u"", u"?q", 0}},
        Cracked{u"http://127.0.0.1:65535/", {u"http", u"", u"", u"127.0.0.1", u"/", u"", 65535}},
        Cracked{u"http://[::1]:8080/x", {u"http", u"", u"", u"[::1]", u"/x", u"", 8080}},
        Cracked{u"http://h\u00E9.test/vid\u00E9o",
                {u"http", u"", u"", u"h\u00E9.test", u"/vid\u00E9o", u"", 0}}));

TEST(CrackUrl, RefusesWhatDoesNotParse) {
  for (const char16_t* url : {u"",
                              u"host.test/path",
                              u"http:/host.test/",
                              u"://host.test/",
                              u"1http://host.test/",
                              u"ht tp://host.test/",
                              u"http:///path",
                              u"http://user@/path",
                              u"http://host.test:/p",
                              u"http://host.test:0/p",
                              u"http://host.test:65536/p",
                              u"http://host.test:8o/p",
                              u"http://host.test:80:80/p",
                              u"http://[::1/p",
                              u"http://[::1]x/p",
                              u"http://[zz]/p",
                              u"http://host test/p",
                              u"http://host.test/a b",
                              u"http://host.test/a\r\nX: y",
                              u"http://host.test/\t",
                              u"http://ho\\st.test/p"}) {
    UrlParts parts;
    parts.host = u"unchanged";
    EXPECT_FALSE(CrackUrl(url, parts)) << Utf16ToUtf8(url);
    EXPECT_EQ(parts.host, u"unchanged") << Utf16ToUtf8(url);
  }
}

TEST(CrackUrl, RefusesComponentsOf260CharactersOrMore) {
  const std::u16string host_259 = std::u16string(254, u'h') + u".test";
  const std::u16string host_260 = host_259 + u"x";
  const std::u16string path_259 = u"/" + std::u16string(258, u'p');
  UrlParts parts;
  EXPECT_TRUE(CrackUrl(u"http://" + host_259 + u"/", parts));
  EXPECT_EQ(parts.host.size(), 259u);
  EXPECT_FALSE(CrackUrl(u"http://" + host_260 + u"/", parts));
  EXPECT_TRUE(CrackUrl(u"http://h.test" + path_259, parts));
  EXPECT_FALSE(CrackUrl(u"http://h.test" + path_259 + u"p", parts));
  EXPECT_FALSE(CrackUrl(u"http://h.test/?" + std::u16string(259, u'q'), parts));
  EXPECT_FALSE(CrackUrl(u"http://" + std::u16string(260, u'u') + u"@h.test/", parts));
  EXPECT_FALSE(CrackUrl(u"http://u:" + std::u16string(260, u'p') + u"@h.test/", parts));
  EXPECT_FALSE(CrackUrl(std::u16string(260, u'h') + u"://h.test/", parts));
}

}  // namespace
}  // namespace reelpost::platform
