// reelpost-test-tls-relay: terminates TLS on 127.0.0.1 for test processes
// that cannot do it themselves (the Windows tests under Wine), relaying the
// plain bytes to their in-process servers. See support/tls_relay_protocol.h.
//
//   reelpost-test-tls-relay [--state-file F] [--idle-exit SECONDS]
//       serves in the foreground; prints and writes (to F) the control port
//   reelpost-test-tls-relay --detach --state-file F [--idle-exit SECONDS]
//       the same in the background; returns once the relay listens
//   reelpost-test-tls-relay --stop --state-file F
//       asks the relay named in F to shut down
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/socket.h"
#include "support/tls_relay/tls_relay.h"

namespace {

using reelpost::testing::relay::TlsRelay;
namespace net = reelpost::testing::net;

constexpr int kUsage = 2;
// A relay whose cleanup never ran (an interrupted test run) ends by itself.
constexpr long kDefaultIdleExitSeconds = 3600;
constexpr int kStartupMilliseconds = 20'000;

struct Arguments {
  bool detach = false;
  bool stop = false;
  std::string state_file;
  long idle_exit_seconds = kDefaultIdleExitSeconds;
};

std::optional<long> ParseSeconds(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--detach") {
      arguments.detach = true;
    } else if (argument == "--stop") {
      arguments.stop = true;
    } else if (argument == "--state-file" && has_value) {
      arguments.state_file = argv[++i];
    } else if (argument == "--idle-exit" && has_value) {
      const auto seconds = ParseSeconds(argv[++i]);
      if (!seconds) return std::nullopt;
      arguments.idle_exit_seconds = *seconds;
    } else {
      return std::nullopt;
    }
  }
  if ((arguments.detach || arguments.stop) && arguments.state_file.empty()) return std::nullopt;
  if (arguments.detach && arguments.stop) return std::nullopt;
  return arguments;
}

std::optional<uint16_t> ReadStateFile(const std::string& path) {
  std::ifstream state(path);
  std::string line;
  if (!std::getline(state, line)) return std::nullopt;
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), port);
  if (error != std::errc() || end != line.data() + line.size() || port == 0) return std::nullopt;
  return port;
}

// Written whole under another name, then renamed: a reader never sees half.
void WriteStateFile(const std::string& path, uint16_t port) {
  const std::string partial = path + ".partial";
  {
    std::ofstream state(partial, std::ios::trunc);
    state << port << '\n';
    if (!state.flush()) throw std::runtime_error("cannot write " + partial);
  }
  std::filesystem::rename(partial, path);
}

// Only while it still names this relay: a successor's file stays.
void RemoveStateFile(const std::string& path, uint16_t port) {
  if (!path.empty() && ReadStateFile(path) == port) std::filesystem::remove(path);
}

// Asks the relay at `port` to shut down; true once it confirmed.
bool RequestShutdown(uint16_t port) {
  net::Socket control = net::ConnectToLoopback(port);
  if (!control.valid()) return false;
  net::SetReceiveTimeout(control.get(), 10'000);
  const std::string_view command = "shutdown\n";
  if (net::Send(control.get(), command.data(), command.size()) !=
      static_cast<long>(command.size())) {
    return false;
  }
  char answer[16] = {};
  const long got = net::Receive(control.get(), answer, sizeof answer - 1);
  return got > 0 && std::string_view(answer, static_cast<std::size_t>(got)) == "ok\n";
}

int Stop(const Arguments& arguments) {
  const std::optional<uint16_t> port = ReadStateFile(arguments.state_file);
  if (!port) {
    std::printf("tls relay: no relay named in %s\n", arguments.state_file.c_str());
    return 0;
  }
  const bool stopped = RequestShutdown(*port);
  RemoveStateFile(arguments.state_file, *port);
  if (!stopped) {
    std::fprintf(stderr, "tls relay: nothing answered at control port %u\n", *port);
    return 1;
  }
  std::printf("tls relay: stopped the relay at control port %u\n", *port);
  return 0;
}

// `ready` gets "ok" once the relay listens, or the reason it could not.
int Serve(const Arguments& arguments, int ready) {
  uint16_t port = 0;
  int report = ready;
  try {
    TlsRelay relay;
    port = relay.control_port();
    if (!arguments.state_file.empty()) WriteStateFile(arguments.state_file, port);
    const std::string started = "control-port " + std::to_string(port) + "\n";
    if (report >= 0) {
      (void)!::write(report, "ok", 2);
      ::close(report);
      report = -1;
    } else if (ready < 0) {
      std::fputs(started.c_str(), stdout);
      std::fflush(stdout);
    }
    relay.WaitForShutdown(std::chrono::seconds(arguments.idle_exit_seconds));
  } catch (const std::exception& failure) {
    const std::string message = std::string("tls relay: ") + failure.what() + "\n";
    if (report >= 0) {
      (void)!::write(report, message.data(), message.size());
    } else {
      std::fputs(message.c_str(), stderr);
    }
    RemoveStateFile(arguments.state_file, port);
    return 1;
  }
  RemoveStateFile(arguments.state_file, port);
  return 0;
}

// Leaves nothing of the caller's open: ctest waits for the pipes of a test's
// output to close, and a relay holding them would hold the fixture up.
void BecomeDaemon(int ready) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  if (ready > 3) ::close_range(3, static_cast<unsigned>(ready) - 1, 0);
  ::close_range(static_cast<unsigned>(ready) + 1, ~0u, 0);
}

int Detach(const Arguments& arguments) {
  // A relay left over from an interrupted run goes first.
  if (const auto old_port = ReadStateFile(arguments.state_file)) {
    RequestShutdown(*old_port);
    RemoveStateFile(arguments.state_file, *old_port);
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    std::perror("tls relay: pipe");
    return 1;
  }
  // Clear of 0 to 2, which the daemon points at /dev/null.
  for (int& end : ready) {
    if (end <= 2) end = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("tls relay: fork");
    return 1;
  }
  if (child == 0) {
    ::close(ready[0]);
    BecomeDaemon(ready[1]);
    ::_exit(Serve(arguments, ready[1]));
  }
  ::close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  char answer[512] = {};
  long got = 0;
  if (::poll(&wait, 1, kStartupMilliseconds) > 0) got = ::read(ready[0], answer, sizeof answer - 1);
  ::close(ready[0]);
  if (got == 2 && std::string_view(answer, 2) == "ok") {
    std::printf("tls relay: control port %u, process %d\n",
                ReadStateFile(arguments.state_file).value_or(0), static_cast<int>(child));
    return 0;
  }
  std::fprintf(stderr, "%s", got > 0 ? answer : "tls relay: did not start\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = ParseArguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr,
                 "usage: reelpost-test-tls-relay [--state-file F] [--idle-exit SECONDS]\n"
                 "       reelpost-test-tls-relay --detach --state-file F [--idle-exit SECONDS]\n"
                 "       reelpost-test-tls-relay --stop --state-file F\n");
    return kUsage;
  }
  if (arguments->stop) return Stop(*arguments);
  if (arguments->detach) return Detach(*arguments);
  return Serve(*arguments, -1);
}
