/*
 * Copies a failure into a struct whose size the caller states in its size field, so callers with a
 * shorter layout are served too. The leading numeric fields are written once a minimum size is
 * confirmed; each text field after them passes its own bounds check.
 */
#include "account/host_failure.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace reelpost::account {
namespace {

// The fields a caller's struct of `size` bytes holds: each is written only
// when it lies wholly inside.
class FieldWriter {
 public:
  FieldWriter(ReelpostFailure* out, uint32_t size) : out_(out), size_(size) {}

  template <typename Field>
  bool Holds(const Field& field) const {
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&field) -
                                                 reinterpret_cast<const char*>(out_));
    // A field straddling the end is skipped whole: one of 64 bytes at offset 16 needs a size of at
    // least 80.
    return offset + sizeof(Field) <= size_;
  }

  template <std::size_t N>
  void Text(ReelpostChar (&field)[N], const std::u16string& value) const {
    if (!Holds(field)) return;
    if (!platform::CopyToBuffer(value, field, N)) field[0] = 0;
  }

  template <std::size_t N>
  void Narrow(char (&field)[N], const std::string& value) const {
    if (!Holds(field)) return;
    // Text that doesn't fit with its NUL is dropped, not cut: with N = 8, seven characters are
    // copied, while eight give an empty string.
    const std::size_t count = value.size() < N ? value.size() : 0;
    std::memcpy(field, value.data(), count);
    field[count] = '\0';
  }

 private:
  ReelpostFailure* out_;
  uint32_t size_;
};

}  // namespace

int32_t WriteHostFailure(const platform::Failure& failure, ReelpostFailure* out) {
  // The caller must set size before the call, since it is read here to decide what may be written.
  if (out == nullptr || out->size < offsetof(ReelpostFailure, setting)) return 0;
  const FieldWriter writer(out, out->size);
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
  return failure.failed() ? 1 : 0;
}

}  // namespace reelpost::account
