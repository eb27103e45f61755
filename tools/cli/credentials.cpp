#include "credentials.h"

#include <errno.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cancellation.h"
#include "command_error.h"

namespace reelpost::cli {
namespace {

void StripLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

Secret ReadPasswordFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw CommandError(ExitCode::kFileUnreadable,
                       "cannot read password file " + path + ": " + strerror(errno));
  }
  std::string text;
  std::getline(file, text);
  StripLineEnd(text);
  if (text.empty()) {
    throw CommandError(ExitCode::kFileUnreadable, "password file " + path + " is empty");
  }
  return Secret(std::move(text));
}

// Turns terminal echo off for its lifetime and always puts it back, also
// when the prompt ends with Ctrl-C.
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

Secret PromptForPassword(const std::string& email) {
  std::fprintf(stderr, "Password for %s: ", email.c_str());
  std::fflush(stderr);
  WatchForInterrupt(BlockingCalls::kInterrupt);
  std::string text;
  text.reserve(256);
  {
    EchoOff echo_off(STDIN_FILENO);
    char byte = 0;
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, &byte, 1);
      if (got == 1 && byte != '\n') {
        text += byte;
        continue;
      }
      if (got < 0 && errno == EINTR && !InterruptRequested()) continue;
      break;
    }
  }
  const bool interrupted = InterruptRequested();
  WatchForInterrupt(BlockingCalls::kRestart);
  if (interrupted) {
    Secret wipe(std::move(text));
    std::fputc('\n', stderr);
    throw CommandError(ExitCode::kCancelled, "cancelled");
  }
  StripLineEnd(text);
  return Secret(std::move(text));
}

}  // namespace

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

// Moves and growth leave bytes behind in the spare capacity; filling it up
// to the capacity makes all of it part of the text that gets wiped.
void Secret::Wipe() {
  text_.resize(text_.capacity());
  explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

Secret ReadPassword(const PasswordSources& sources) {
  if (sources.password_file) return ReadPasswordFile(*sources.password_file);
  if (const char* from_environment = std::getenv("REELPOST_PASSWORD");
      from_environment != nullptr && *from_environment != '\0') {
    return Secret(from_environment);
  }
  if (isatty(STDIN_FILENO)) return PromptForPassword(sources.email);
  throw CommandError(ExitCode::kUsage,
                     "no password: set REELPOST_PASSWORD, use --password-file, or run on a "
                     "terminal to be asked");
}

}  // namespace reelpost::cli
