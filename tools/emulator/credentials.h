// The credentials every authorized API and upload request carries:
// "Authorization: GoogleLogin auth=<token from a sign-in>" and
// "X-GData-Key: key=<developer key>".
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "emulator/accounts.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace reelpost::emulator {

// A refusal with the status and the plain-text reason to send back.
struct HttpError {
  int status;
  std::string message;
};

// The signed-in user, or 401 for a missing or unknown token and 403 for a
// wrong developer key.
std::variant<std::string, HttpError> Authorize(const httplib::Request& request,
                                               const Accounts& accounts,
                                               std::string_view developer_key);

// Writes `error` as a plain-text reply (with the challenge header on 401).
void AnswerError(const HttpError& error, httplib::Response& response);

}  // namespace reelpost::emulator
