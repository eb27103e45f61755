// The checks both kinds of upload make of a request head: who uploads, the
// file name, the body's framing and the types of its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "emulator/accounts.h"
#include "emulator/credentials.h"

namespace httplib {
struct Request;
}  // namespace httplib

namespace reelpost::emulator {

// Far above any video a host sends, but refused at the head: a body that
// claims 2^63 bytes would otherwise hold a worker until the read time-out.
inline constexpr uint64_t kMaxUploadBytes = uint64_t{64} << 30;

// The signed-in user, who must be the one `path_user` names ("default"
// names the signed-in user).
std::variant<std::string, HttpError> AuthorizeUploader(const httplib::Request& request,
                                                       const Accounts& accounts,
                                                       std::string_view developer_key,
                                                       std::string_view path_user);

// The Slug header, the file's name; 400 when it is missing or blank.
std::variant<std::string, HttpError> UploadSlug(const httplib::Request& request);

// The body length the head announces, at most `limit` (413 above it, the
// message naming `limit_text`). Chunked, unannounced and encoded bodies are
// refused: the service reads an exact Content-Length of identity bytes.
std::variant<uint64_t, HttpError> AnnouncedBodyLength(const httplib::Request& request,
                                                      uint64_t limit, std::string_view limit_text);

// The refusal of a video of no bytes; `what` names the empty thing.
HttpError EmptyVideoError(std::string_view what);

// Whether a Content-Type is application/atom+xml, and whether its charset,
// if it names one, is UTF-8.
bool IsAtomContentType(std::string_view content_type);
bool HasUtf8Charset(std::string_view content_type);
// Whether a Content-Type may carry the video file: application/octet-stream
// or video/*.
bool IsFileContentType(std::string_view content_type);

}  // namespace reelpost::emulator
