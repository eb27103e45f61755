/*
 * Asks one question on stderr and reads the reply, letting a signal break blocking calls only
 * while the read runs.
 */
#include "terminal_prompt.h"

#include "cancellation.h"
#include "command_error.h"

namespace reelpost::cli {

void AskOnTerminal(const std::string& question, std::string& answer, Echo echo) {
  WriteText(StandardStream::kError, question);
  WatchForInterrupt(BlockingCalls::kInterrupt);
  const LineRead read = ReadLine(answer, echo);
  WatchForInterrupt(BlockingCalls::kRestart);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (read == LineRead::kInterrupted) {
    // Wiped before clear, which only resets the length and would leave the characters in the
    // buffer.
    WipeMemory(answer.data(), answer.size());
    answer.clear();
    WriteText(StandardStream::kError, "\n");
    throw CommandError(ExitCode::kCancelled, "cancelled");
  }
}

}  // namespace reelpost::cli
