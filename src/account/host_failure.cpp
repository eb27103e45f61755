#include "account/host_failure.h"

#include <cstddef>

#include "account/sized_struct_writer.h"

namespace reelpost::account {

int32_t WriteHostFailure(const platform::Failure& failure, ReelpostFailure* out) {
  if (out == nullptr || out->size < offsetof(ReelpostFailure, setting)) return 0;
  const SizedStructWriter writer(*out);
  out->kind = static_cast<int32_t>(failure.kind);
  out->result = platform::HresultFromWin32(failure.win32_error);
  out->httpStatus = failure.http_status;
  writer.Narrow(out->setting, failure.setting);
  writer.Text(out->serviceError, failure.service_error);
  writer.Text(out->serviceUrl, failure.service_url);
  writer.Text(out->captchaToken, failure.captcha_token);
  writer.Text(out->captchaUrl, failure.captcha_url);
  writer.Text(out->errorDomain, failure.error_domain);
  writer.Text(out->errorCode, failure.error_code);
  writer.Text(out->errorLocation, failure.error_location);
  writer.Number(out->attempts, failure.attempts);
  writer.Text(out->detail, platform::Utf8ToUtf16(failure.detail));
  return failure.failed() ? 1 : 0;
}

}  // namespace reelpost::account
