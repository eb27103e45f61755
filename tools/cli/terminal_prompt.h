// A question on the terminal, answered on standard input. Ctrl-C at the
// prompt cancels the command.
#ifndef REELPOST_CLI_TERMINAL_PROMPT_H
#define REELPOST_CLI_TERMINAL_PROMPT_H

#include <string>

#include "terminal.h"

namespace reelpost::cli {

// Writes `question` to stderr and appends the line typed to `answer`
// (reserved by the caller for a secret), without its line end. Throws
// CommandError(kCancelled) on Ctrl-C, wiping what was typed.
void AskOnTerminal(const std::string& question, std::string& answer, Echo echo);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_TERMINAL_PROMPT_H
