#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cancellation.h"
#include "terminal.h"

namespace reelpost::cli {
namespace {

int DescriptorOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return STDIN_FILENO;
    case StandardStream::kOutput:
      return STDOUT_FILENO;
    case StandardStream::kError:
      break;
  }
  return STDERR_FILENO;
}

std::atomic<bool> size_changed{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::once_flag size_watch_installed;

extern "C" void OnTerminalResized(int) { size_changed.store(true); }

// Turns terminal echo off for its lifetime and always puts it back, also
// when the prompt ends with Ctrl-C. The line end still echoes, so what
// follows the prompt starts on a line of its own.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    active_ = tcgetattr(fd_, &saved_) == 0;
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)) != 0; }

std::optional<size_t> TerminalColumns(StandardStream stream) {
  winsize size{};
  if (ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

void WatchTerminalSize() {
  std::call_once(size_watch_installed, [] {
    struct sigaction action {};
    action.sa_handler = OnTerminalResized;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
  });
}

bool TerminalSizeMayHaveChanged() { return size_changed.exchange(false); }

ControlSequences::ControlSequences(StandardStream stream) : stream_(stream) {
  enabled_ = IsTerminal(stream_) && EnvironmentVariable("TERM") != "dumb";
}

ControlSequences::~ControlSequences() = default;

// Terminals take UTF-8 as it is.
void WriteText(StandardStream stream, std::string_view utf8) {
  std::FILE* file = stream == StandardStream::kError ? stderr : stdout;
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fflush(file);
}

// One byte at a time, so nothing beyond the line is taken from the terminal.
// The caller has turned SA_RESTART off, so Ctrl-C ends the read with EINTR.
LineRead ReadLine(std::string& line, Echo echo) {
  std::optional<EchoOff> echo_off;
  if (echo == Echo::kOff) echo_off.emplace(STDIN_FILENO);
  char byte = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1 && byte != '\n') {
      line += byte;
      continue;
    }
    if (got < 0 && errno == EINTR && !InterruptRequested()) continue;
    break;
  }
  return InterruptRequested() ? LineRead::kInterrupted : LineRead::kLine;
}

void WipeMemory(void* data, size_t size) { explicit_bzero(data, size); }

}  // namespace reelpost::cli
