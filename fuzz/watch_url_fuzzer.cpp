// The watch-page address read from an upload reply: whatever the reply, the
// address fits its buffer, starts as promised and holds only characters that
// cannot reshape it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "jobs/gdata_upload_thread.h"
#include "reelpost/reelpost.h"

namespace {

bool IsAddressCharacter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'_' || c == u'.' || c == u'~' || c == u'/' || c == u'%';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using reelpost::fuzz::Require;
  constexpr std::u16string_view kPrefix = u"http://watch.reelpost.test/watch?v=";
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const std::u16string url = reelpost::jobs::WatchUrlFromReply(reply, "watch.reelpost.test");
  if (url.empty()) return 0;

  Require(url.size() < REELPOST_MAX_WATCH_URL, "address fits REELPOST_MAX_WATCH_URL");
  Require(url.starts_with(u"http://"), "address starts with http://");
  Require(url.starts_with(kPrefix), "address is the watch page of the host");
  for (const char16_t c : std::u16string_view(url).substr(kPrefix.size())) {
    Require(IsAddressCharacter(c), "video id holds only unreserved characters and escapes");
  }
  return 0;
}
