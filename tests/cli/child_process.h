// A program run by a test, with its output captured and a bounded wait.
// Stops (SIGKILL) and reaps the child in the destructor if it still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace reelpost::testing {

struct ChildExit {
  bool exited = false;  // ended through exit(); otherwise killed by `signal`
  int code = -1;
  int signal = 0;
};

struct ChildSetup {
  // Written to the child's stdin, which then ends; /dev/null when absent.
  std::optional<std::string> input;
  // Runs the child on a pseudo-terminal of this many columns: its stdin and
  // stderr are the terminal (its controlling one), stdout stays a pipe.
  std::optional<uint16_t> terminal_columns;
};

enum class Stream { kStdout, kStderr };

class ChildProcess {
 public:
  // `environment` entries are added to (or replace those of) this process's.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, ChildSetup setup = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal_number);
  // Empty when the child is still running after `limit`.
  std::optional<ChildExit> Wait(std::chrono::milliseconds limit);
  // True once the stream holds `text` after its first `from` bytes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit,
                     Stream stream = Stream::kStdout, size_t from = 0);

  // On a pseudo-terminal only: types `text` and changes the width, as a
  // terminal window does (the kernel's SIGWINCH, and one more of our own).
  void Type(const std::string& text);
  void ResizeTerminal(uint16_t columns);

  std::string Stdout() const;
  // On a pseudo-terminal: everything the child wrote to it, with the echo.
  std::string Stderr() const;

 private:
  void SpawnWithPipes(std::vector<char*>& argv, std::vector<char*>& envp, const ChildSetup& setup);
  void ForkOnTerminal(std::vector<char*>& argv, std::vector<char*>& envp, uint16_t columns);
  void Drain(int fd, std::string& into);
  void JoinReaders();

  pid_t pid_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's master side
  std::optional<ChildExit> exit_;
  mutable std::mutex mutex_;
  std::condition_variable output_changed_;
  std::string stdout_;
  std::string stderr_;
  std::thread stdin_writer_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

}  // namespace reelpost::testing
