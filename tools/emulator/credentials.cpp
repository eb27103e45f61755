#include "emulator/credentials.h"

#include <httplib.h>

#include "emulator/text.h"
#include "emulator/xml_reader.h"

namespace reelpost::emulator {
namespace {

constexpr std::string_view kAuthorizationScheme = "GoogleLogin";
constexpr std::string_view kTokenParameter = "auth=";
constexpr std::string_view kKeyParameter = "key=";
constexpr char kErrorDocumentType[] = "application/vnd.google.gdata.error+xml";

// On one line, as a refusal in plain text is.
std::string ErrorDocument(const ErrorDetail& detail, std::string_view reason) {
  std::string document = std::string("<?xml version='1.0' encoding='UTF-8'?><errors xmlns='") +
                         kGDataNamespace + "'><error><domain>" + EscapeMarkup(detail.domain) +
                         "</domain><code>" + EscapeMarkup(detail.code) + "</code>";
  if (!detail.location.empty()) {
    document += "<location type='xpath'>" + EscapeMarkup(detail.location) + "</location>";
  }
  return document + "<internalReason>" + EscapeMarkup(reason) +
         "</internalReason></error></errors>\n";
}

}  // namespace

std::variant<std::string, HttpError> Authorize(const httplib::Request& request,
                                               const Accounts& accounts,
                                               std::string_view developer_key) {
  if (!request.has_header("Authorization")) {
    return HttpError{401, "missing Authorization header (GoogleLogin auth=TOKEN)"};
  }
  const std::string authorization = request.get_header_value("Authorization");
  const std::string_view value = TrimSpaces(authorization);
  // A value shorter than the scheme name just compares unequal, as substr stops at the end. The
  // size test keeps the index after it in range, and the space test refuses a longer word that
  // merely begins with the scheme.
  if (!EqualsIgnoreCase(value.substr(0, kAuthorizationScheme.size()), kAuthorizationScheme) ||
      value.size() <= kAuthorizationScheme.size() || value[kAuthorizationScheme.size()] != ' ') {
    return HttpError{401, "Authorization must use the GoogleLogin scheme"};
  }
  const std::string_view parameter = TrimSpaces(value.substr(kAuthorizationScheme.size()));
  if (!parameter.starts_with(kTokenParameter)) {
    return HttpError{401, "Authorization carries no auth= token"};
  }
  const auto user = accounts.UserForToken(parameter.substr(kTokenParameter.size()));
  if (!user) return HttpError{401, "the auth token is not one this service issued"};

  // An absent header reads as an empty string, so it fails the same test as a wrong key and
  // differs only in the message.
  const std::string key_header = request.get_header_value("X-GData-Key");
  const std::string_view key = TrimSpaces(key_header);
  if (!key.starts_with(kKeyParameter) || key.substr(kKeyParameter.size()) != developer_key) {
    return HttpError{403, key_header.empty() ? "missing X-GData-Key header (key=DEVELOPER_KEY)"
                                             : "X-GData-Key names an unknown developer key"};
  }
  return *user;
}

HttpError ValidationError(std::string message, std::string code, std::string location) {
  return HttpError{400, std::move(message),
                   ErrorDetail{"yt:validation", std::move(code), std::move(location)}};
}

void AnswerError(const HttpError& error, httplib::Response& response) {
  response.status = error.status;
  if (error.status == 401)
    response.set_header("WWW-Authenticate", "GoogleLogin realm=\"reelpost\"");
  if (error.detail) {
    response.set_content(ErrorDocument(*error.detail, error.message), kErrorDocumentType);
  } else {
    response.set_content(error.message + "\n", "text/plain; charset=utf-8");
  }
}

}  // namespace reelpost::emulator
