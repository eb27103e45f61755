// What the library says about a failed operation (ReelpostGetLastFailure,
// ReelpostGetUploadFailure), as UTF-8 that is safe to show, and the words
// and exit statuses reelpost makes of it.
#ifndef REELPOST_CLI_LIBRARY_FAILURE_H
#define REELPOST_CLI_LIBRARY_FAILURE_H

#include <reelpost/reelpost.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command_error.h"
#include "exit_table.h"
#include "service_endpoints.h"

namespace reelpost::cli {

struct LibraryFailure {
  int32_t kind = REELPOST_FAILURE_NONE;
  int32_t result = 0;
  int32_t http_status = -1;
  std::string setting;
  std::string service_error;
  std::string service_url;
  std::string captcha_token;
  std::string captcha_url;
  std::string error_domain;
  std::string error_code;
  std::string error_location;
  std::string detail;
};

// nullopt when the account's last operation left no failure to report.
std::optional<LibraryFailure> LastFailure(IYouTubeInfo& account);
// Kind REELPOST_FAILURE_NONE when the upload succeeded.
LibraryFailure UploadFailure(IGDataUploadThread& job);

// The failure_kind of the JSON report: "network", "service_refused", ...
std::string_view FailureKindName(int32_t kind);
FailureDetails DetailsOf(const LibraryFailure& failure);

// "cannot connect to 127.0.0.1:8080 for uploads.example:80 (connection
// refused or host unreachable) (0x80072EFD): is the service or the emulator
// running?" with the address `dialled` (the failure's detail) where it is
// known; "accounts.example: certificate not trusted (0x80072F0D)"; without
// an endpoint, the same without the host.
std::string DescribeTransportFailure(int32_t result, const std::optional<Endpoint>& endpoint,
                                     const std::string& dialled = {});
// The cause of any failure in words.
std::string DescribeFailure(const LibraryFailure& failure, const std::optional<Endpoint>& endpoint);
// "REELPOST_API_HOST holds a value that cannot be used: 'a b' holds a
// space; give a host name, ..." with the library's reason where it gave one.
std::string BadSettingMessage(const LibraryFailure& failure);

// An operation of the account failed: the exit status comes from the exit
// table, the words are "`what`: the cause".
CommandError OperationFailed(Operation operation, const std::string& what,
                             const std::optional<LibraryFailure>& failure,
                             const std::optional<Endpoint>& endpoint);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_LIBRARY_FAILURE_H
