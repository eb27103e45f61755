// The library's side of scripts/bench, a host using only the exported
// functions. The service hosts come from the usual REELPOST_* variables.
//
//   bench_client upload FILE      sign in, upload FILE, print its figures
//                                 (cpu_s: the process's CPU during the upload)
//   bench_client signin N         N sign-ins in a row
//   bench_client categories N     N category downloads in a row
//
// Prints one line "client key=value ..."; the exit status is 0 only when
// every operation succeeded.
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "reelpost/reelpost.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr ReelpostChar kEmail[] = REELPOST_TEXT("bench@reelpost.test");
constexpr ReelpostChar kPassword[] = REELPOST_TEXT("bench-password");

// The file's chunks are the pieces written between its start and its end.
class CountingSink final : public BackgroundUploadProgress {
 public:
  void OnResolvingName(const ReelpostChar*) override {}
  void OnNameResolved(const ReelpostChar*) override {}
  void OnConnectingToServer(const ReelpostChar*) override {}
  void OnConnectedToServer(const ReelpostChar*) override {}
  void OnSendingRequest() override {}
  void OnRequestSent(uint32_t) override {
    if (in_file_) ++chunks;
  }
  void OnReceivingResponse() override {}
  void OnResponseReceived(uint32_t) override {}
  void OnClosingConnection() override {}
  void OnConnectionClosed() override {}
  void OnFileStart(const ReelpostChar*) override { in_file_ = true; }
  void OnFileProgress(const ReelpostChar*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                      uint32_t, uint32_t) override {
    ++progress_reports;
  }
  void OnFileComplete(const ReelpostChar*, int32_t) override { in_file_ = false; }
  bool IsCancelled() override { return false; }
  void OnReservedText(const ReelpostChar*, const ReelpostChar*) override {}
  void OnReservedSignal() override {}
  void OnBackgroundUploadComplete(int32_t) override {}

  uint64_t chunks = 0;
  uint64_t progress_reports = 0;

 private:
  bool in_file_ = false;
};

#ifdef _WIN32
// The working set: there is no way to restart its peak, so the peak
// includes start-up and sign-in.
long ResidentKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long>(counters.WorkingSetSize / 1024);
}
long PeakResidentKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
void ResetPeakResident() {}

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}
#else
// A field of /proc/self/status in KiB, 0 when absent.
long StatusKib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}
long ResidentKib() { return StatusKib("VmRSS"); }
long PeakResidentKib() { return StatusKib("VmHWM"); }

// Makes the peak resident size start again from the current one.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
#endif

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SignIn(IYouTubeInfo* account) { return account->Login(kEmail, kPassword) == 1; }

int Upload(const char* path) {
  IYouTubeInfo* account = CreateYouTubeInfo();
  if (account == nullptr || !SignIn(account)) {
    std::fprintf(stderr, "bench_client: sign-in failed\n");
    return 1;
  }
  account->SetVideoInfo(REELPOST_TEXT("Bench"), REELPOST_TEXT(""), REELPOST_TEXT(""),
                        REELPOST_TEXT("Travel"), REELPOST_TEXT("public"));
  // The path is ASCII (the bench makes it).
  const std::basic_string<ReelpostChar> wide_path(path, path + std::strlen(path));
  CountingSink sink;
  IGDataUploadThread* job = CreateGDataUploadThread(&sink, account, wide_path.c_str());
  ReleaseYouTubeInfo(account);
  if (job == nullptr) return 1;

  ResetPeakResident();
  const long rss_before = ResidentKib();
  const double cpu_before = ProcessCpuSeconds();
  const auto start = Clock::now();
  const bool started = job->Start();
  const auto result = static_cast<int32_t>(job->Wait());
  const double seconds = SecondsSince(start);
  const double cpu = ProcessCpuSeconds() - cpu_before;
  const long rss_peak = PeakResidentKib();
  const int32_t http = job->GetHttpStatus();
  ReleaseGDataUploadThread(job);
  std::printf(
      "client upload_s=%.4f cpu_s=%.4f chunks=%llu progress=%llu rss_before_kib=%ld "
      "rss_peak_kib=%ld result=0x%08X http=%d\n",
      seconds, cpu, static_cast<unsigned long long>(sink.chunks),
      static_cast<unsigned long long>(sink.progress_reports), rss_before, rss_peak,
      static_cast<unsigned>(result), http);
  return started && result == 0 && http == 201 ? 0 : 1;
}

int Repeat(const char* what, int count) {
  IYouTubeInfo* account = CreateYouTubeInfo();
  if (account == nullptr) return 1;
  const bool signing_in = std::string_view(what) == "signin";
  int failures = 0;
  const auto start = Clock::now();
  double first_seconds = 0;
  for (int i = 0; i < count; ++i) {
    const bool ok = signing_in ? SignIn(account)
                               : account->FetchCategories() == 1 && account->GetCategoryCount() > 0;
    if (!ok) ++failures;
    if (i == 0) first_seconds = SecondsSince(start);
  }
  const double seconds = SecondsSince(start);
  ReleaseYouTubeInfo(account);
  // The exchanges after the first: what a process that made one adds.
  std::printf("client %s=%d seconds=%.4f added_s=%.4f failures=%d\n", what, count, seconds,
              seconds - first_seconds, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "upload" && argc == 3) return Upload(argv[2]);
  if ((mode == "signin" || mode == "categories") && argc == 3) {
    return Repeat(argv[1], std::atoi(argv[2]));
  }
  std::fprintf(stderr, "usage: bench_client upload FILE | signin N | categories N\n");
  return 2;
}
