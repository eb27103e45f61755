// Uploads a generated sparse file (1 GiB unless a size in MiB is given) to a
// loopback server that only counts and hashes, through the exported
// functions as a host would, and prints the wall time, the throughput and
// the process's peak resident set size. The server runs in this process, so
// the peak includes its buffers.
//
//   upload_throughput [MiB]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reelpost/reelpost.h"
#include "support/loopback_server.h"
#include "support/service_hosts.h"

namespace {

using reelpost::testing::LoopbackServer;

// Counts the calls a host's progress bar would see; answers never cancel.
class CountingSink final : public BackgroundUploadProgress {
 public:
  void OnResolvingName(const ReelpostChar*) override {}
  void OnNameResolved(const ReelpostChar*) override {}
  void OnConnectingToServer(const ReelpostChar*) override {}
  void OnConnectedToServer(const ReelpostChar*) override {}
  void OnSendingRequest() override {}
  void OnRequestSent(uint32_t) override { ++pieces; }
  void OnReceivingResponse() override {}
  void OnResponseReceived(uint32_t) override {}
  void OnClosingConnection() override {}
  void OnConnectionClosed() override {}
  void OnFileStart(const ReelpostChar*) override {}
  void OnFileProgress(const ReelpostChar*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                      uint32_t, uint32_t last_rate) override {
    ++progress_reports;
    // Overwritten by each report, so main prints the rate of the last one.
    rate = last_rate;
  }
  void OnFileComplete(const ReelpostChar*, int32_t) override {}
  bool IsCancelled() override { return false; }
  void OnReservedText(const ReelpostChar*, const ReelpostChar*) override {}
  void OnReservedSignal() override {}
  void OnBackgroundUploadComplete(int32_t run_result) override { result = run_result; }

  // Plain integers are enough: main prints the counters only after Wait has returned and the job
  // has been released.
  uint64_t pieces = 0;
  uint64_t progress_reports = 0;
  uint32_t rate = 0;
  int32_t result = 1;
};

// ftruncate lengthens the empty file without writing data. Where the file system supports holes it
// takes almost no disk space and reads back as zeros, so the disk hardly affects the throughput.
bool MakeSparseFile(const std::string& path, uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  ::close(fd);
  return ok;
}

// Linux gives ru_maxrss in KiB. It is the peak over the whole life of the process, so sign-in and
// set-up count too.
long PeakResidentKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number gives 0 and so an empty file. The shift turns MiB into bytes: 1024
  // becomes 1073741824.
  const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t file_bytes = mebibytes << 20;

  // The upload server only counts and hashes.
  reelpost::testing::ServiceHosts hosts(LoopbackServer::Options{.body_store_limit = 0});
  LoopbackServer& login = hosts.login;
  LoopbackServer& upload = hosts.upload;
  // Both replies are set before the first call into the library, which signs in at one server and
  // uploads to the other.
  login.SetReply({.status = 200, .body = "Auth=bench-token\nYouTubeUser=bench\n"});
  upload.SetReply({.status = 201,
                   .body = "<entry xmlns='http://www.w3.org/2005/Atom'>"
                           "<id>tag:youtube.com,2008:video:videos/bench</id></entry>"});
  const reelpost::testing::TempDir folder;
  const std::string path = folder.path() + "/bench.bin";
  if (!MakeSparseFile(path, file_bytes)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  // Widens byte by byte, which is a correct conversion to UTF-16 only for an ASCII path.
  const std::u16string wide_path(path.begin(), path.end());

  IYouTubeInfo* account = CreateYouTubeInfo();
  if (account == nullptr || account->Login(u"bench@example.com", u"bench") != 1) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  account->SetVideoInfo(u"Bench", u"", u"", u"Travel", u"public");
  // Declared before the job and alive until main returns, because the job reports to it while
  // running.
  CountingSink sink;
  IGDataUploadThread* job = CreateGDataUploadThread2(&sink, account, wide_path.c_str());
  ReleaseYouTubeInfo(account);
  if (job == nullptr) return 1;

  // The clock covers Start to the end of Wait, so connecting and the server's answer count, but
  // creating the file and signing in don't.
  const auto start = std::chrono::steady_clock::now();
  job->Start();
  const auto result = static_cast<int32_t>(job->Wait());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Has to be read before the job is released on the next line.
  const int32_t status = job->GetHttpStatus();
  ReleaseGDataUploadThread(job);
  // The server keeps its own record of the request, so it gets up to ten seconds to have one
  // before the records are read. If there is none, the body count is shown as 0.
  upload.WaitForRequests(1, std::chrono::seconds(10));
  const auto requests = upload.Requests();
  const uint64_t received = requests.empty() ? 0 : requests.front().body_bytes;

  std::printf("file            %llu MiB (sparse)\n", static_cast<unsigned long long>(mebibytes));
  std::printf("result          0x%08X, HTTP %d, body bytes received %llu\n",
              static_cast<unsigned>(result), status, static_cast<unsigned long long>(received));
  std::printf("wall time       %.2f s\n", seconds);
  // Computed from the file's size, not from the bytes received, so it means something only if the
  // upload succeeded. 1 GiB in 2 s prints as 536.9 MB/s and 512.0 MiB/s.
  std::printf("throughput      %.1f MB/s (%.1f MiB/s)\n",
              static_cast<double>(file_bytes) / 1e6 / seconds,
              static_cast<double>(file_bytes) / 1048576.0 / seconds);
  std::printf("pieces written  %llu, progress reports %llu, last rate %u B/tick\n",
              static_cast<unsigned long long>(sink.pieces),
              static_cast<unsigned long long>(sink.progress_reports), sink.rate);
  std::printf("peak RSS        %.1f MiB (process, servers included)\n",
              static_cast<double>(PeakResidentKib()) / 1024.0);
  // The figures are printed after a failed upload too; only the exit status and the result line
  // tell the difference.
  return result == 0 && status == 201 ? 0 : 1;
}
