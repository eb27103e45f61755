// The reply to an upload: the entry of the new video and, for a refusal, the
// service's error document. Whatever the reply, the failure's texts fit the
// buffers the host reads them into.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "jobs/gdata_upload_thread.h"
#include "platform/failure.h"
#include "reelpost/reelpost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using reelpost::fuzz::Require;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  reelpost::platform::Failure failure;
  reelpost::jobs::ReadServiceError(reply, failure);
  Require(failure.error_domain.size() < REELPOST_MAX_ERROR_DOMAIN, "the domain fits");
  Require(failure.error_code.size() < REELPOST_MAX_ERROR_CODE, "the code fits");
  Require(failure.error_location.size() < REELPOST_MAX_ERROR_LOCATION, "the location fits");
  return 0;
}
