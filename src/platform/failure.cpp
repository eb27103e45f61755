#include "platform/failure.h"

namespace reelpost::platform {

FailureKind KindOfTransportError(Status status) {
  switch (status.win32_error()) {
    case kErrorSuccess:
      return FailureKind::kNone;
    case kErrorInternetTimeout:
      return FailureKind::kTimeout;
    case kErrorInternetSecCertDateInvalid:
    case kErrorInternetSecCertCnInvalid:
    case kErrorInternetInvalidCa:
    case kErrorInternetSecurityChannelError:
      return FailureKind::kTls;
    case kErrorInternetOperationCancelled:
      return FailureKind::kCancelled;
    case kErrorInternetInvalidUrl:
    case kErrorHttpInvalidHeader:
    case kErrorInvalidParameter:
    case kErrorInvalidName:
      return FailureKind::kBadArgument;
    case kErrorHttpInvalidServerResponse:
      return FailureKind::kReplyNotUnderstood;
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorAccessDenied:
    case kErrorReadFault:
    case kErrorTooManyOpenFiles:
    case kErrorFileInvalid:
    case kErrorHandleEof:
      return FailureKind::kFile;
    default:
      return FailureKind::kNetwork;
  }
}

Failure TransportFailure(Status status, std::string_view dialled) {
  Failure failure;
  failure.kind = KindOfTransportError(status);
  failure.win32_error = status.win32_error();
  failure.detail = ConnectionDetail(status, dialled);
  return failure;
}

std::string ConnectionDetail(Status status, std::string_view dialled) {
  if (status.win32_error() != kErrorInternetCannotConnect) return {};
  return std::string(dialled);
}

Failure FailureOfKind(FailureKind kind, int32_t http_status) {
  Failure failure;
  // win32_error keeps its default of 0, which tells the host that the transport itself worked.
  failure.kind = kind;
  failure.http_status = http_status;
  return failure;
}

}  // namespace reelpost::platform
