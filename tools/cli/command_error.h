// A failure that ends the program: one line for stderr and the exit status
// that scripts see. Thrown by the command code, caught once in main.
#ifndef REELPOST_CLI_COMMAND_ERROR_H
#define REELPOST_CLI_COMMAND_ERROR_H

#include <stdexcept>
#include <string>

#include "exit_codes.h"

namespace reelpost::cli {

class CommandError : public std::runtime_error {
 public:
  CommandError(ExitCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_COMMAND_ERROR_H
