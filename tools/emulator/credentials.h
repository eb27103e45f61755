// The credentials every authorized API and upload request carries:
// "Authorization: GoogleLogin auth=<token from a sign-in>" and
// "X-GData-Key: key=<developer key>".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "emulator/accounts.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace reelpost::emulator {

// The one error of the service's error document: its domain, its code and,
// when a part of the entry is at fault, an XPath to that part.
struct ErrorDetail {
  std::string domain;
  std::string code;
  std::string location;  // empty: none
};

// A refusal with the status and the reason to send back: in plain text, or
// with a detail as the service's error document (the reason in it too).
struct HttpError {
  int status;
  std::string message;
  std::optional<ErrorDetail> detail = std::nullopt;
};

// A refusal of what a client sent about its video, such as a title missing
// at "media:group/media:title/text()".
HttpError ValidationError(std::string message, std::string code, std::string location = {});

// The signed-in user, or 401 for a missing or unknown token and 403 for a
// wrong developer key.
std::variant<std::string, HttpError> Authorize(const httplib::Request& request,
                                               const Accounts& accounts,
                                               std::string_view developer_key);

// Writes `error` as a plain-text reply (with the challenge header on 401), or
// as an error document when it has a detail.
void AnswerError(const HttpError& error, httplib::Response& response);

}  // namespace reelpost::emulator
