// The resumable upload protocol, the texts and rules of its exchanges apart
// from any connection:
//
// 1. A POST of the video's Atom entry to the upload host's resumable path
//    opens a session; the reply's Location is the session address.
// 2. A PUT of the file's bytes to the session address sends them; a send
//    that resumes names its bytes with "Content-Range: bytes F-L/T".
// 3. A 200 or 201 to a PUT carries the video's entry, as the single-request
//    upload's reply does.
// 4. After a loss, a PUT with no body and "Content-Range: bytes */T" asks
//    what the service holds: 308 with "Range: bytes=0-K" means K+1 bytes,
//    308 without Range none, 200 or 201 the whole video. 404 and 410 say the
//    session is gone.
// The service's count is the only truth: a client resumes where the service
// says it stands, never from what it believes it sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace reelpost::upload {

// "/resumable/feeds/api/users/" + the user (percent-encoded; "default", the
// signed-in user, when empty) + "/uploads".
std::string ResumableSessionPath(std::u16string_view user_name);

// "bytes F-L/T" for the bytes [first, total) of a file of `total` bytes.
std::string ContentRangeOf(uint64_t first, uint64_t total);
// "bytes */T": the question where the service stands.
std::string StatusQueryRangeOf(uint64_t total);

// How many bytes a 308 reply says the service holds: K+1 for a Range
// "bytes=0-K", 0 when there is no Range. Nothing for a Range of another
// form, one that does not start at 0, or one past `total`.
std::optional<uint64_t> HeldBytesOf(std::optional<std::string_view> range, uint64_t total);

// What a reply to a session exchange means for the upload.
enum class SessionReply {
  kComplete,    // 200 or 201: the video's entry
  kIncomplete,  // 308: the service holds part of the file
  kExpired,     // 404 or 410: the session is gone
  kRetry,       // 500, 502, 503 or 504: the service may do better later
  kRefused,     // any other status
};
SessionReply ClassifySessionReply(int32_t status);

// Where the PUTs go. A session address carries the upload's credentials
// with every PUT, so it must be on the upload host, with the scheme the
// deployment uses and that scheme's own port, and hold no user information
// or control characters.
struct SessionAddress {
  std::string host;
  std::string object;  // path and query, sent as given
  bool secure = false;
};
std::optional<SessionAddress> AcceptSessionAddress(std::u16string_view url,
                                                   std::string_view upload_host, bool use_https);

}  // namespace reelpost::upload
