// What reelpost needs from the operating system around it: its arguments,
// the environment, the terminal (or console) and wiping secrets. One
// implementation per platform, terminal_posix.cpp and terminal_windows.cpp;
// every text that crosses this interface is UTF-8.
#ifndef REELPOST_CLI_TERMINAL_H
#define REELPOST_CLI_TERMINAL_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::cli {

enum class StandardStream { kInput, kOutput, kError };

// The program's arguments, the program name first. On Windows they come
// from the UTF-16 command line rather than through the ANSI code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Unset and unreadable variables are both nullopt.
std::optional<std::string> EnvironmentVariable(const char* name);

// A terminal on Linux, a console on Windows; a pipe, a file or NUL is not.
bool IsTerminal(StandardStream stream);
// Width of the terminal on `stream`; nullopt when it is none.
std::optional<size_t> TerminalColumns(StandardStream stream);

// From the first call on, notes when the terminal is resized: SIGWINCH on
// Linux. Windows sends a console program no such signal.
void WatchTerminalSize();
// True when the width may have changed since the last call, so it is worth
// asking again: once after each SIGWINCH on Linux, always on Windows.
bool TerminalSizeMayHaveChanged();

// While it lives, the terminal on `stream` takes control sequences (ESC[K
// to clear to the end of the line), where it can: a console needs a mode
// for them, which is put back at the end; a terminal that says it is dumb
// takes none.
class ControlSequences {
 public:
  explicit ControlSequences(StandardStream stream);
  ~ControlSequences();
  ControlSequences(const ControlSequences&) = delete;
  ControlSequences& operator=(const ControlSequences&) = delete;

  bool enabled() const { return enabled_; }

 private:
  StandardStream stream_;
  bool enabled_ = false;
  std::optional<unsigned long> saved_mode_;  // a console's, to put back
};

// Writes UTF-8 to standard output or error and flushes it. A console gets
// it as UTF-16, which it shows whatever its code page; elsewhere the bytes
// go out unchanged.
void WriteText(StandardStream stream, std::string_view utf8);

enum class LineRead { kLine, kInterrupted };
enum class Echo { kOn, kOff };

// Reads one line from the terminal on standard input, with echo off for a
// secret (always restoring it). Appends without the line end to `line`,
// which the caller reserves beforehand so that no copy of a secret is left
// in freed memory. Ends with kInterrupted on Ctrl-C (the caller has called
// WatchForInterrupt with BlockingCalls::kInterrupt).
LineRead ReadLine(std::string& line, Echo echo);

// A wipe that the compiler may not drop as a dead store.
void WipeMemory(void* data, size_t size);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_TERMINAL_H
