// The URL splitter and the upload target built on it: no input crashes them,
// and what they accept has no blank or control character where a request
// line would carry it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/http_client.h"
#include "platform/text.h"
#include "upload/upload_request_configuration.h"

namespace {

using reelpost::fuzz::Require;

// The unit is unsigned, so the first comparison covers NUL to space and nothing from 0x80 up
// counts as a control.
bool HasBlankOrControl(std::u16string_view text) {
  for (const char16_t c : text) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

void CheckCracked(const std::u16string& url) {
  reelpost::platform::UrlParts parts;
  // Refusing a URL is a valid outcome, so the parts are examined only after acceptance.
  if (!reelpost::platform::CrackUrl(url, parts)) return;
  for (const std::u16string* component :
       {&parts.scheme, &parts.user, &parts.password, &parts.host, &parts.path, &parts.extra}) {
    Require(!HasBlankOrControl(*component), "cracked component has no blank or control");
    Require(component->size() < 260, "cracked component fits 260 units");
  }
  Require(!parts.host.empty(), "cracked URL has a host");
  // An empty path is allowed, and testing for it first keeps front() from being called on an empty
  // string.
  Require(parts.path.empty() || parts.path.front() == u'/', "cracked path starts with /");
}

void CheckUploadTarget(const std::u16string& url) {
  reelpost::upload::UploadRequestConfiguration configuration;
  if (!configuration.SetUploadTarget(url)) {
    // The configuration is new, so the previous target is the empty one and a refusal must leave
    // both host and path empty.
    Require(configuration.host().empty() && configuration.path().empty(),
            "refused target leaves the previous one");
    return;
  }
  const std::u16string host = configuration.host();
  const std::u16string path = configuration.path();
  Require(!host.empty(), "accepted target has a host");
  Require(!HasBlankOrControl(host) && !HasBlankOrControl(path),
          "accepted host and path have no blank or control");
  // This limit is inclusive: a component of exactly kMaxUrlComponentLength units passes, unlike
  // the strict bound of 260 in CheckCracked.
  Require(host.size() <= reelpost::upload::kMaxUrlComponentLength &&
              path.size() <= reelpost::upload::kMaxUrlComponentLength,
          "accepted host and path fit");
  Require(path.find_first_of(u"?#") == std::u16string::npos, "accepted path has no query");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string url = reelpost::platform::Utf8ToUtf16(bytes);
  CheckCracked(url);
  // Runs even when CrackUrl refused the text, since CheckCracked reports nothing back. Each input
  // therefore reaches both entry points with the same decoded string.
  CheckUploadTarget(url);
  return 0;
}
