// Why an operation failed, in the terms a host can act on: the kind of
// failure, the platform's result code and the HTTP status, plus what the
// service itself said. Each subsystem fills in what it knows; the exported
// failure functions hand it to the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result_codes.h"

namespace reelpost::platform {

// Numbered as the public header numbers them.
enum class FailureKind : int32_t {
  kNone = 0,
  kNetwork = 1,             // name, connection, proxy, reset
  kTls = 2,                 // the peer's certificate or the TLS channel
  kTimeout = 3,             // an inactivity time-out or a deadline
  kServiceRefused = 4,      // the service answered, and said no
  kReplyNotUnderstood = 5,  // the service answered something we cannot use
  kBadArgument = 6,         // the caller's input cannot be sent
  kBadSetting = 7,          // a REELPOST_* variable holds a value we cannot use
  kCancelled = 8,           // the host asked to stop
  kFile = 9,                // the file to upload cannot be read
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  uint32_t win32_error = 0;  // 0 when the transport worked
  int32_t http_status = -1;  // -1 without a reply
  std::string setting;       // kBadSetting: the variable's name
  // A refused sign-in: the reply's Error=, Url=, CaptchaToken=, CaptchaUrl=.
  std::u16string service_error, service_url, captcha_token, captcha_url;
  // A GData error document: its first error's domain, code and location.
  std::u16string error_domain, error_code, error_location;
  uint32_t attempts = 0;  // a resumable upload's sends and session exchanges
  // UTF-8 words on what to do about it: a bad setting's reason, the address
  // a refused connection dialled, a refusal's first line of text. Bounded by
  // whoever fills it, to fit the host's field.
  std::string detail;

  bool failed() const { return kind != FailureKind::kNone; }
};

// The kind of a transport failure; kNone for success.
FailureKind KindOfTransportError(Status status);

// The detail a transport failure gives: for a connection refused, the
// address `dialled` (HttpRequest::DialledAddress); else nothing.
std::string ConnectionDetail(Status status, std::string_view dialled);

// A transport failure, with its kind, code and ConnectionDetail.
Failure TransportFailure(Status status, std::string_view dialled = {});
// A failure of `kind` without a platform error.
Failure FailureOfKind(FailureKind kind, int32_t http_status = -1);

}  // namespace reelpost::platform
