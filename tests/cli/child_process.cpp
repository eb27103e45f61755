/*
 * Runs a program as a child process and collects its output on background threads. The constructor
 * prepares the argument and environment arrays, then starts the child on pipes or on a
 * pseudo-terminal. Drain appends to stdout_ or stderr_ under mutex_ and wakes WaitForOutput
 * through output_changed_. Wait reaps the child and keeps the result in exit_; Signal and the
 * destructor check that first, because a reaped pid may already belong to another process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace reelpost::testing {
namespace {

// Has no destructor: whoever creates one must close both ends. Close-on-exec keeps the raw
// descriptors out of started programs, where a stray write end would hold back end of file.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = fds[0];
    write_end = fds[1];
  }
};

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Skips inherited variables that the caller overrides, so that no name appears twice in the
    // result.
    if (extra.count(name) == 0) merged.push_back(text);
  }
  for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
  return merged;
}

// The pointers refer into the strings, so `texts` must outlive them and stay unchanged. The
// closing null ends the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Exit code and signal exclude each other; the one that does not apply keeps its default, -1 or 0.
ChildExit Decode(int status) {
  ChildExit result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// A write may take only part of the text, so the loop goes on from `done`. An interrupted call is
// repeated, and another error ends the writing quietly, for instance when the child no longer
// reads.
void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

winsize WindowOf(uint16_t columns) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  return size;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           ChildSetup setup) {
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = MergedEnvironment(environment);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);
  // The terminal takes precedence: `input` is used only in the branch with pipes.
  if (setup.terminal_columns) {
    ForkOnTerminal(argv, envp, *setup.terminal_columns);
  } else {
    SpawnWithPipes(argv, envp, setup);
  }
}

void ChildProcess::SpawnWithPipes(std::vector<char*>& argv, std::vector<char*>& envp,
                                  const ChildSetup& setup) {
  Pipe out;
  Pipe err;
  std::optional<Pipe> in;
  if (setup.input) in.emplace();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) {
    // The duplicate made by dup2 does not inherit close-on-exec, so descriptors 0 to 2 survive the
    // exec while the originals close.
    posix_spawn_file_actions_adddup2(&actions, in->read_end, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);

  // The child starts with default signal handling whatever the test runner set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Returns the error number itself instead of setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copies of the write ends must go, or Drain would never see end of file after the
  // child exits.
  close(out.write_end);
  close(err.write_end);
  if (in) close(in->read_end);
  if (spawned != 0) {
    close(out.read_end);
    close(err.read_end);
    if (in) close(in->write_end);
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " +
                             std::strerror(spawned));
  }
  if (in) {
    // Writing from its own thread avoids a deadlock when the input exceeds the pipe's capacity
    // while the child waits for its output to be read. The text is copied because `setup` ends
    // with the constructor. Closing the descriptor gives the child its end of input.
    stdin_writer_ = std::thread([fd = in->write_end, text = *setup.input] {
      WriteAll(fd, text);
      close(fd);
    });
  }
  stdout_reader_ = std::thread([this, fd = out.read_end] { Drain(fd, stdout_); });
  stderr_reader_ = std::thread([this, fd = err.read_end] { Drain(fd, stderr_); });
}

// Between fork and exec only async-signal-safe calls: everything the child
// needs is made beforehand.
void ChildProcess::ForkOnTerminal(std::vector<char*>& argv, std::vector<char*>& envp,
                                  uint16_t columns) {
  Pipe out;
  winsize size = WindowOf(columns);
  pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // forkpty has put all three standard streams on the terminal; this moves only stdout back to
    // the pipe.
    dup2(out.write_end, STDOUT_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; 127 is the shell's code for a command not found.
    _exit(127);
  }
  close(out.write_end);
  // Keeps the master side out of programs started later by this process.
  fcntl(terminal_, F_SETFD, FD_CLOEXEC);
  stdout_reader_ = std::thread([this, fd = out.read_end] { Drain(fd, stdout_); });
  // The reader owns a duplicate, so Type and ResizeTerminal keep theirs.
  stderr_reader_ =
      std::thread([this, fd = fcntl(terminal_, F_DUPFD_CLOEXEC, 0)] { Drain(fd, stderr_); });
}

ChildProcess::~ChildProcess() {
  // The child is killed before the joins, since the readers finish only when its ends of the
  // streams close.
  if (!exit_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  JoinReaders();
  if (terminal_ >= 0) close(terminal_);
}

void ChildProcess::JoinReaders() {
  if (stdin_writer_.joinable()) stdin_writer_.join();
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

// A pseudo-terminal's master reads EIO once the child's side is closed.
void ChildProcess::Drain(int fd, std::string& into) {
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Taken after the read, so a reader blocked on a silent child does not hold up Stdout, Stderr
    // or WaitForOutput.
    std::lock_guard lock(mutex_);
    into.append(buffer.data(), static_cast<size_t>(got));
    output_changed_.notify_all();
  }
  close(fd);
}

void ChildProcess::Signal(int signal_number) {
  if (!exit_) kill(pid_, signal_number);
}

void ChildProcess::Type(const std::string& text) {
  if (terminal_ < 0) throw std::logic_error("Type needs a pseudo-terminal");
  WriteAll(terminal_, text);
}

void ChildProcess::ResizeTerminal(uint16_t columns) {
  if (terminal_ < 0) throw std::logic_error("ResizeTerminal needs a pseudo-terminal");
  const winsize size = WindowOf(columns);
  ioctl(terminal_, TIOCSWINSZ, &size);
  Signal(SIGWINCH);
}

std::optional<ChildExit> ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exit_) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, which allows polling every 20 ms against the
    // deadline. The child is checked before the clock, so a limit of zero still notices one that
    // has ended.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_ = Decode(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Output written just before the exit may still be in the pipes.
  JoinReaders();
  return exit_;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit,
                                 Stream stream, size_t from) {
  std::unique_lock lock(mutex_);
  const std::string& output = stream == Stream::kStdout ? stdout_ : stderr_;
  // The condition is tested before sleeping, so text that arrived earlier counts. The lock is
  // released during the sleep, which lets Drain append.
  return output_changed_.wait_for(lock, limit, [&] {
    return output.size() > from && output.find(text, from) != std::string::npos;
  });
}

std::string ChildProcess::Stdout() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, as the reader may still be appending.
  return stdout_;
}

std::string ChildProcess::Stderr() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

}  // namespace reelpost::testing
