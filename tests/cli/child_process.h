// A program run by a test, with its output captured and a bounded wait.
// Stops (SIGKILL) and reaps the child in the destructor if it still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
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

class ChildProcess {
 public:
  // `environment` entries are added to (or replace those of) this process's.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal_number);
  // Empty when the child is still running after `limit`.
  std::optional<ChildExit> Wait(std::chrono::milliseconds limit);
  // True once the standard output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  void Drain(int fd, std::string& into);
  void JoinReaders();

  pid_t pid_ = -1;
  std::optional<ChildExit> exit_;
  mutable std::mutex mutex_;
  std::condition_variable output_changed_;
  std::string stdout_;
  std::string stderr_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

}  // namespace reelpost::testing
