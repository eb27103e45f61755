// A failure that ends the program: one line for stderr, the exit status that
// scripts see and, for --json, what the library said about it. Thrown by the
// command code, caught once in main.
#ifndef REELPOST_CLI_COMMAND_ERROR_H
#define REELPOST_CLI_COMMAND_ERROR_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "exit_codes.h"

namespace reelpost::cli {

struct FailureDetails {
  // A failure_kind of the JSON report ("network", "file", ...); empty when
  // none fits, such as an internal failure.
  std::string kind;
  std::optional<int32_t> result;       // the library's result code
  std::optional<int32_t> http_status;  // of the exchange that failed
  std::optional<std::string> service_error;
  std::optional<std::string> captcha_url;
  std::optional<std::string> captcha_token;
  // The library's words on what to do about it (ReelpostFailure's detail).
  std::optional<std::string> detail;
};

class CommandError : public std::runtime_error {
 public:
  CommandError(ExitCode code, const std::string& message, FailureDetails details = {})
      : std::runtime_error(message), code_(code), details_(std::move(details)) {}
  ExitCode code() const { return code_; }
  const FailureDetails& details() const { return details_; }

 private:
  ExitCode code_;
  FailureDetails details_;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_COMMAND_ERROR_H
