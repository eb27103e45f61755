/*
 * Decides whether an upload request, and the types of the parts in its body, are acceptable. The
 * request checks return either the value they read or the refusal to send, so a caller must test
 * which one it holds. The content type checks are plain predicates that UploadBodyParser applies
 * to part headers.
 */
#include "emulator/upload_checks.h"

#include <httplib.h>

#include "emulator/text.h"

namespace reelpost::emulator {

std::variant<std::string, HttpError> AuthorizeUploader(const httplib::Request& request,
                                                       const Accounts& accounts,
                                                       std::string_view developer_key,
                                                       std::string_view path_user) {
  auto authorized = Authorize(request, accounts, developer_key);
  if (std::holds_alternative<HttpError>(authorized)) return authorized;
  const std::string& user = std::get<std::string>(authorized);
  // "default" stands for whichever user the token belongs to; any other name must match that user
  // exactly, including case.
  if (path_user != "default" && path_user != user) {
    return HttpError{
        403, "the token of " + QuoteValue(user) + " cannot upload to " + QuoteValue(path_user)};
  }
  return authorized;
}

std::variant<std::string, HttpError> UploadSlug(const httplib::Request& request) {
  std::string slug = request.get_header_value("Slug");
  // Trimming serves only this test: a blank slug is refused like a missing one, but an accepted
  // slug is returned with its spaces.
  if (TrimSpaces(slug).empty()) return HttpError{400, "missing Slug header (the file name)"};
  return slug;
}

std::variant<uint64_t, HttpError> AnnouncedBodyLength(const httplib::Request& request,
                                                      uint64_t limit, std::string_view limit_text) {
  // Tested first, so a chunked request is refused even when it also carries a Content-Length.
  if (request.has_header("Transfer-Encoding")) {
    return HttpError{411, "chunked bodies are not accepted: send Content-Length"};
  }
  if (!request.has_header("Content-Length")) {
    return HttpError{411, "missing Content-Length header"};
  }
  const auto length = ParseDecimal(request.get_header_value("Content-Length"));
  if (!length) return HttpError{400, "Content-Length is not a decimal number"};
  // A length equal to the limit passes. A number too large for uint64_t has already been refused
  // with 400, because ParseDecimal returns nullopt for it.
  if (*length > limit) {
    return HttpError{413, "Content-Length " + std::to_string(*length) + " is larger than the " +
                              std::string(limit_text)};
  }
  const std::string encoding = request.get_header_value("Content-Encoding");
  if (!encoding.empty() && !EqualsIgnoreCase(encoding, "identity")) {
    return HttpError{400, "Content-Encoding " + encoding + " is not accepted"};
  }
  return *length;
}

HttpError EmptyVideoError(std::string_view what) {
  return ValidationError(std::string(what) + " is empty: the service refuses empty videos",
                         "invalid_value");
}

bool IsAtomContentType(std::string_view content_type) {
  return MediaType(content_type) == "application/atom+xml";
}

bool HasUtf8Charset(std::string_view content_type) {
  const auto charset = ContentTypeParameter(content_type, "charset");
  // A missing or empty charset is accepted; only one that names something other than UTF-8, in any
  // case, is refused.
  return !charset || charset->empty() || EqualsIgnoreCase(*charset, "utf-8");
}

bool IsFileContentType(std::string_view content_type) {
  const std::string media_type = MediaType(content_type);
  // MediaType has lowered the case and cut the parameters, so "Video/MP4; x=1" matches as
  // "video/mp4".
  return media_type == "application/octet-stream" || media_type.starts_with("video/");
}

}  // namespace reelpost::emulator
