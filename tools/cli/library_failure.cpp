#include "library_failure.h"

#include "result_names.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// Each text field ends with a terminator within its size, unless a library
// broke the header's promise: then it is cut at the end of its buffer.
template <size_t N>
std::string TextOf(const ReelpostChar (&field)[N]) {
  // The bound N is tested before the character is read, so a field without a terminator is not
  // read past its end. A field that starts with 0 gives an empty string, which the functions below
  // take as "not given".
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return Printable(ToUtf8(std::basic_string_view<ReelpostChar>(field, length)));
}

template <size_t N>
std::string TextOf(const char (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return Printable(std::string_view(field, length));
}

LibraryFailure Converted(const ReelpostFailure& raw) {
  return {
      .kind = raw.kind,
      .result = raw.result,
      .http_status = raw.httpStatus,
      .setting = TextOf(raw.setting),
      .service_error = TextOf(raw.serviceError),
      .service_url = TextOf(raw.serviceUrl),
      .captcha_token = TextOf(raw.captchaToken),
      .captcha_url = TextOf(raw.captchaUrl),
      .error_domain = TextOf(raw.errorDomain),
      .error_code = TextOf(raw.errorCode),
      .error_location = TextOf(raw.errorLocation),
      .detail = TextOf(raw.detail),
  };
}

std::string WithHost(const std::optional<Endpoint>& endpoint, const std::string& words) {
  return endpoint ? endpoint->host + ": " + words : words;
}

std::string WithHostAndPort(const std::optional<Endpoint>& endpoint, const std::string& words) {
  return endpoint ? endpoint->HostAndPort() + ": " + words : words;
}

// "127.0.0.1:8080 for uploads.example:80": where the connection went, and
// for which host when a mapping or a name look-up made it another.
std::string ConnectTarget(const std::optional<Endpoint>& endpoint, const std::string& dialled) {
  if (dialled.empty()) return endpoint ? endpoint->HostAndPort() : std::string();
  if (!endpoint || endpoint->HostAndPort() == dialled) return dialled;
  return dialled + " for " + endpoint->HostAndPort();
}

// What happened on the way to the host, without the code.
std::string TransportWords(int32_t result, const std::optional<Endpoint>& endpoint,
                           const std::string& dialled) {
  const std::string name(ResultName(result));
  switch (static_cast<uint32_t>(result)) {
    case static_cast<uint32_t>(REELPOST_E_CANNOT_CONNECT): {
      const std::string target = ConnectTarget(endpoint, dialled);
      return (target.empty() ? "cannot connect" : "cannot connect to " + target) +
             " (connection refused or host unreachable)";
    }
    case static_cast<uint32_t>(REELPOST_E_NAME_NOT_RESOLVED):
    case static_cast<uint32_t>(REELPOST_E_CERT_DATE_INVALID):
    case static_cast<uint32_t>(REELPOST_E_CERT_NAME_INVALID):
    case static_cast<uint32_t>(REELPOST_E_INVALID_CA):
    case static_cast<uint32_t>(REELPOST_E_SECURITY_CHANNEL_ERROR):
      return WithHost(endpoint, name);
    default:
      return WithHostAndPort(endpoint, name);
  }
}

}  // namespace

std::optional<LibraryFailure> LastFailure(IYouTubeInfo& account) {
  // Zeroing first means that a text field the library leaves alone reads as empty; size has to be
  // filled in before the call.
  ReelpostFailure raw{};
  raw.size = sizeof raw;
  if (ReelpostGetLastFailure(&account, &raw) == 0) return std::nullopt;
  return Converted(raw);
}

LibraryFailure UploadFailure(IGDataUploadThread& job) {
  ReelpostFailure raw{};
  raw.size = sizeof raw;
  // Unlike LastFailure, this reports "no failure" as a default LibraryFailure: kind
  // REELPOST_FAILURE_NONE, result 0 and http_status -1. Callers have to test kind.
  if (ReelpostGetUploadFailure(&job, &raw) == 0) return {};
  return Converted(raw);
}

std::string_view FailureKindName(int32_t kind) {
  switch (kind) {
    case REELPOST_FAILURE_NONE:
      return "none";
    case REELPOST_FAILURE_NETWORK:
      return "network";
    case REELPOST_FAILURE_TLS:
      return "tls";
    case REELPOST_FAILURE_TIMEOUT:
      return "timeout";
    case REELPOST_FAILURE_SERVICE_REFUSED:
      return "service_refused";
    case REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD:
      return "reply_not_understood";
    case REELPOST_FAILURE_BAD_ARGUMENT:
      return "bad_argument";
    case REELPOST_FAILURE_BAD_SETTING:
      return "bad_setting";
    case REELPOST_FAILURE_CANCELLED:
      return "cancelled";
    case REELPOST_FAILURE_FILE:
      return "file";
    default:
      return "unknown";
  }
}

FailureDetails DetailsOf(const LibraryFailure& failure) {
  FailureDetails details;
  details.kind = FailureKindName(failure.kind);
  details.result = failure.result;
  if (failure.http_status >= 0) details.http_status = failure.http_status;
  if (!failure.service_error.empty()) {
    details.service_error = failure.service_error;
  } else if (!failure.error_code.empty()) {
    details.service_error = failure.error_code;
  }
  // An account's bad setting has no platform result; a script still reads
  // the one an upload job gives, not 0.
  if (failure.kind == REELPOST_FAILURE_BAD_SETTING && failure.result == 0) {
    details.result = REELPOST_E_BAD_SETTING;
  }
  if (!failure.detail.empty()) details.detail = failure.detail;
  return details;
}

std::string DescribeTransportFailure(int32_t result, const std::optional<Endpoint>& endpoint,
                                     const std::string& dialled) {
  std::string words = TransportWords(result, endpoint, dialled);
  if (endpoint) {
    if (const std::optional<std::string> proxy = ProxyVariableFor(*endpoint)) {
      words += ", through the proxy in " + *proxy;
    }
  }
  words += " (" + ResultHex(result) + ")";
  if (result == REELPOST_E_CANNOT_CONNECT) words += ": is the service or the emulator running?";
  return words;
}

std::string DescribeFailure(const LibraryFailure& failure,
                            const std::optional<Endpoint>& endpoint) {
  const std::string status =
      failure.http_status >= 0 ? " (HTTP " + std::to_string(failure.http_status) + ")" : "";
  switch (failure.kind) {
    case REELPOST_FAILURE_SERVICE_REFUSED: {
      std::string words =
          (endpoint ? endpoint->host : std::string("the service")) + " refused it" + status;
      if (!failure.error_code.empty()) words += ": " + failure.error_code;
      if (!failure.error_location.empty()) words += " at " + failure.error_location;
      // Without an error document, the first line of the text it sent.
      if (failure.error_code.empty() && !failure.detail.empty()) words += ": " + failure.detail;
      return words;
    }
    case REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD:
      return "the reply was not understood" + status;
    case REELPOST_FAILURE_BAD_SETTING:
      return BadSettingMessage(failure);
    case REELPOST_FAILURE_CANCELLED:
      return "cancelled";
    case REELPOST_FAILURE_NONE:
      if (failure.result == 0) return "the library gave no reason";
      break;
    default:
      break;
  }
  return DescribeTransportFailure(failure.result, endpoint, failure.detail);
}

std::string BadSettingMessage(const LibraryFailure& failure) {
  const std::string words =
      (failure.setting.empty() ? std::string("a REELPOST_* variable") : failure.setting) +
      " holds a value that cannot be used";
  return failure.detail.empty() ? words : words + ": " + failure.detail;
}

CommandError OperationFailed(Operation operation, const std::string& what,
                             const std::optional<LibraryFailure>& failure,
                             const std::optional<Endpoint>& endpoint) {
  if (!failure) {
    return CommandError(ExitFor(operation, REELPOST_FAILURE_NONE, -1),
                        what + ": the library gave no reason");
  }
  const ExitCode code = ExitFor(operation, failure->kind, failure->http_status);
  if (const auto unavailable = UnavailableWords(operation, failure->kind, failure->http_status)) {
    return CommandError(code, what + ": " + *unavailable, DetailsOf(*failure));
  }
  switch (failure->kind) {
    case REELPOST_FAILURE_BAD_SETTING:
      return CommandError(code, BadSettingMessage(*failure), DetailsOf(*failure));
    case REELPOST_FAILURE_CANCELLED:
      return CommandError(code, "cancelled", DetailsOf(*failure));
    default:
      return CommandError(code, what + ": " + DescribeFailure(*failure, endpoint),
                          DetailsOf(*failure));
  }
}

}  // namespace reelpost::cli
