// Runs a command and prints what it cost, as the last line on standard
// output, after whatever the command printed:
//
//   measured wall=S user=S sys=S maxrss_kib=N status=N
//
//   bench_measure COMMAND [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

double Seconds(const timeval& value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_measure COMMAND [ARG...]\n");
    return 2;
  }
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("bench_measure: fork");
    return 1;
  }
  if (child == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror("bench_measure: exec");
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) {
    std::perror("bench_measure: wait4");
    return 1;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("measured wall=%.4f user=%.4f sys=%.4f maxrss_kib=%ld status=%d\n", wall,
              Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, code);
  return code;
}
