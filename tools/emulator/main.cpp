// reelpost-emulator: runs the emulator until SIGINT or SIGTERM. It prints the
// settings a host needs as shell export lines on stdout, and the address of
// the watch pages on stderr. With --detach it starts in the background once
// it listens, so that
//   eval "$(reelpost-emulator --detach --data DIR)"
// leaves REELPOST_* and REELPOST_EMULATOR_PID set in the calling shell.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "emulator/emulator.h"
#include "emulator/emulator_defaults.h"

namespace {

using reelpost::emulator::Emulator;

// A start that fails returns 1, a command line that does not parse returns 2, so a calling script
// can tell them apart.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Blocking and waiting share this one set: a signal that is waited for but not blocked could take
// its default action and end the process before Stop() runs.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Blocked in every thread, so only the final sigwait sees them.
void BlockStopSignals() {
  // A new thread inherits the mask of the thread that creates it, so this has to run before the
  // emulator starts any. A stop signal that arrives during start-up stays pending and ends the
  // later sigwait at once.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal() {
  const sigset_t signals = StopSignals();
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
}

std::string HumanLine(const Emulator& emulator) {
  return "reelpost-emulator: watch pages at " + emulator.WatchPageAddress() +
         "<video id>, every upload at http://127.0.0.1:" + std::to_string(emulator.api_port()) +
         "/ (data in " + emulator.data_dir().string() + ")\n";
}

void LogToStderr(const std::string& line) { std::cerr << line << std::endl; }

// A write to a pipe may take only part of the text, so the loop goes on from the first unsent
// byte. An interrupted write is retried; any other failure gives false, with part of the text
// possibly sent.
bool WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Why the emulator could not start; nullopt once it listens.
std::optional<std::string> StartFailure(Emulator& emulator) {
  // Turns the exception into a value, because the two ways of running report it differently: the
  // foreground prints it to stderr, the background child sends it through the pipe.
  try {
    emulator.Start();
  } catch (const std::exception& error) {
    return error.what();
  }
  return std::nullopt;
}

int RunInForeground(Emulator::Options options) {
  BlockStopSignals();
  options.log = LogToStderr;
  Emulator emulator(std::move(options));
  if (const auto error = StartFailure(emulator)) {
    std::cerr << "reelpost-emulator: " << *error << "\n";
    return kExitFailure;
  }
  std::cout << emulator.ExportLines() << std::flush;
  std::cerr << HumanLine(emulator) << std::flush;
  WaitForStopSignal();
  emulator.Stop();
  return 0;
}

// The background child: starts, sends the parent "ok" with what to print (or
// "error" and why) through `report`, then serves with its output in the log.
int RunDetachedChild(Emulator::Options options, int report) {
  // A new session has no controlling terminal, so closing the caller's terminal does not take the
  // emulator down. A freshly forked child leads no process group, which setsid() requires.
  setsid();
  signal(SIGHUP, SIG_IGN);
  BlockStopSignals();
  options.log = LogToStderr;
  Emulator emulator(std::move(options));
  if (const auto error = StartFailure(emulator)) {
    // The first line is the verdict the parent tests; what follows "error\n" is printed to the
    // user as it stands.
    WriteAll(report, "error\n" + *error + "\n");
    return kExitFailure;
  }
  const std::string log_path = (emulator.data_dir() / "emulator.log").string();
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Besides sending output to the log, this lets go of the caller's stdout. Inside eval "$(...)"
  // the shell reads until every writer has closed that pipe, so a child still holding it would
  // keep the shell waiting for as long as the emulator runs. The copies dup2 makes do not carry
  // O_CLOEXEC.
  if (log < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(log, STDOUT_FILENO) < 0 ||
      dup2(log, STDERR_FILENO) < 0) {
    WriteAll(report, "error\ncannot write " + log_path + "\n");
    return kExitFailure;
  }
  close(log);
  close(null);
  std::cerr << HumanLine(emulator) << std::flush;
  // Sent only now that the emulator listens and its output is redirected, so the parent's success
  // means both. Closing the pipe afterwards gives the parent its end of file; without that it
  // would go on reading.
  WriteAll(report, "ok\n" + emulator.ExportLines() + "\n" + HumanLine(emulator));
  close(report);
  WaitForStopSignal();
  emulator.Stop();
  return 0;
}

// Forks, then the parent collects the child's whole report, prints it and returns while the child
// serves on. The emulator is built in the child, after the fork, because threads started before it
// would not exist there.
int RunDetached(Emulator::Options options) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    std::perror("reelpost-emulator: pipe");
    return kExitFailure;
  }
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("reelpost-emulator: fork");
    return kExitFailure;
  }
  if (child == 0) {
    close(pipe_ends[0]);
    // The emulator is local to this call, so its destructor has run by the time _exit ends the
    // process without any clean-up of its own.
    const int status = RunDetachedChild(std::move(options), pipe_ends[1]);
    std::cout.flush();
    std::cerr.flush();
    _exit(status);  // never the parent's exit handlers
  }
  // The parent's own copy of the write end must go, or the read below would never see end of file,
  // even after the child has died.
  close(pipe_ends[1]);
  std::string report;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_ends[0]);
  if (!report.starts_with("ok\n")) {
    // "error\n" is 6 characters long. A child that died before reporting leaves an empty report,
    // which gets the general text.
    const std::string reason =
        report.starts_with("error\n") ? report.substr(6) : "the background process ended\n";
    std::cerr << "reelpost-emulator: " << reason;
    // On this path the child is ending too; waiting for it leaves no zombie and lets its clean-up
    // finish before the caller sees the failure.
    waitpid(child, nullptr, 0);
    return kExitFailure;
  }
  // "ok", the export lines, a blank line, then the line for people.
  const std::size_t blank = report.find("\n\n");
  // The export lines start after "ok\n" at index 3 and run through the newline at `blank`: with
  // blank = 40 that is indexes 3 to 40, or 38 = blank - 2 characters. The line for people starts
  // at 42. This relies on ExportLines() ending in a newline and holding no blank line itself.
  std::cout << report.substr(3, blank - 2) << "export REELPOST_EMULATOR_PID=" << child << "\n"
            << std::flush;
  std::cerr << report.substr(blank + 2) << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "reelpost-emulator: the video service on 127.0.0.1 (account login over TLS, categories,\n"
      "playlists, uploads, watch pages) for the demo, tests and offline host development.\n"
      "Prints the REELPOST_* settings as shell export lines; runs until SIGINT or SIGTERM.",
      "reelpost-emulator"};
  Emulator::Options options;
  bool detach = false;
  std::string data_dir;
  std::string accounts_file;
  app.add_option("--data", data_dir,
                 "Data folder, one emulator's at a time (default: a new temporary folder, removed "
                 "on exit)");
  app.add_option("--login-port", options.login_port, "Port of the TLS login listener (0: free)");
  app.add_option("--api-port", options.api_port, "Port of the API and watch listener (0: free)");
  app.add_option("--upload-port", options.upload_port, "Port of the upload listener (0: free)");
  app.add_option("--api-tls-port", options.api_tls_port,
                 "Port of the API listener over TLS, for REELPOST_USE_HTTPS=1 (0: free)");
  app.add_option("--upload-tls-port", options.upload_tls_port,
                 "Port of the upload listener over TLS, for REELPOST_USE_HTTPS=1 (0: free)");
  app.add_option("--accounts", accounts_file,
                 "Accounts file: 'email password username [NotVerified|AccountDisabled|"
                 "CaptchaRequired]' per line")
      ->check(CLI::ExistingFile);
  app.add_option("--developer-key", options.developer_key, "The developer key to accept")
      ->default_str(reelpost::emulator::defaults::kDeveloperKey);
  app.add_option("--login-host", options.login_host, "Account-login host name")
      ->default_str(reelpost::emulator::defaults::kLoginHost);
  app.add_option("--api-host", options.api_host, "API host name")
      ->default_str(reelpost::emulator::defaults::kApiHost);
  app.add_option("--upload-host", options.upload_host, "Upload host name")
      ->default_str(reelpost::emulator::defaults::kUploadHost);
  app.add_option("--watch-host", options.watch_host,
                 "Host of the watch-page addresses, a port allowed (default: 127.0.0.1:<api "
                 "port>, where a browser on this machine opens them)");
  app.add_option("--fault", options.faults,
                 "Arm a fault switch for login, api or upload, e.g. 'upload reset-after-kib=64'\n"
                 "(repeatable). The menu: reset-after-kib=N, stall-after-kib=N stall-seconds=T,\n"
                 "status-after-kib=N status=S, close-after-head, read-kib-per-second=K;\n"
                 "reply-stall-seconds=T, reply-bytes-per-second=B, reply-reset-after-bytes=N,\n"
                 "reply-oversized-kib=N, reply-endless, reply-malformed,\n"
                 "reply-body-bytes-per-second=B; reply-garbage-status, reply-long-header-kib=N,\n"
                 "reply-header-lines=N, reply-head-lines-per-second=L; handshake-never (login);\n"
                 "ack-short-kib=N (a resumable session's PUT); method=VERB, path=PREFIX,\n"
                 "every=K; once or always");
  uint64_t session_lifetime = 0;
  app.add_option("--session-lifetime", session_lifetime,
                 "Seconds a resumable upload session lives after it was opened")
      ->default_str(std::to_string(options.session_lifetime.count()))
      ->check(CLI::Range(uint64_t{1}, uint64_t{10} * 366 * 24 * 60 * 60));
  app.add_flag("--detach", detach,
               "Start in the background once listening; print the settings and "
               "REELPOST_EMULATOR_PID, log to DATA/emulator.log");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // The library gives 0 for --help, which prints its text and is no error; its various error
    // codes all become one usage code.
    return app.exit(error) == 0 ? 0 : kExitUsage;
  }
  options.data_dir = data_dir;
  options.accounts_file = accounts_file;
  // 0 can only mean the option was not given, since the range check starts at 1; the default in
  // `options` then stays. The upper bound, 316224000 seconds, fits the signed cast.
  if (session_lifetime > 0) {
    options.session_lifetime = std::chrono::seconds(static_cast<int64_t>(session_lifetime));
  }
  return detach ? RunDetached(std::move(options)) : RunInForeground(std::move(options));
}
