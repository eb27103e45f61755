// A complete host in one file: signs in, uploads a video with a progress
// sink on the upload's thread, and prints the watch page, or why it failed.
//
//   minimal_host EMAIL FILE        (the password comes from REELPOST_PASSWORD)
//
// On Windows the arguments and the environment are taken as UTF-16 (wmain,
// _wgetenv; MinGW links it with -municode): the narrow ones are in the ANSI
// code page, which loses every character it has no place for.
//
// Only the public header and the exported functions are used, as in a video
// editor. Texts given to the library are UTF-16 (ReelpostChar): literals are
// written REELPOST_TEXT("..."), which is u"..." on Linux and L"..." on Windows.
#include <reelpost/reelpost.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using HostText = std::basic_string<ReelpostChar>;

// UTF-8 (a command-line argument on Linux) to UTF-16; invalid bytes become
// U+FFFD.
[[maybe_unused]] HostText FromUtf8(const char* text) {
  HostText wide;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    char32_t code = 0xFFFD;
    int length = *p < 0x80 ? 1 : (*p >> 5) == 0x6 ? 2 : (*p >> 4) == 0xE ? 3 : (*p >> 3) == 0x1E ? 4 : 0;
    if (length == 1) code = *p;
    bool valid = length > 0;
    for (int i = 1; valid && i < length; ++i) valid = (p[i] & 0xC0) == 0x80;
    if (valid && length > 1) {
      code = *p & (0x7F >> length);
      for (int i = 1; i < length; ++i) code = (code << 6) | (p[i] & 0x3F);
    }
    p += valid ? length : 1;
    if (code >= 0x10000) {
      wide += static_cast<ReelpostChar>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<ReelpostChar>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<ReelpostChar>(code);
    }
  }
  return wide;
}

// ASCII is enough for what this host prints of the library's texts.
std::string ToAscii(const ReelpostChar* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow += *text < 0x80 ? char(*text) : '?';
  return narrow;
}

// [progress-sink]
// Every call arrives on the upload's thread; keep them short.
class ConsoleProgress final : public BackgroundUploadProgress {
 public:
  void OnResolvingName(const ReelpostChar*) override {}
  void OnNameResolved(const ReelpostChar*) override {}
  void OnConnectingToServer(const ReelpostChar*) override {}
  void OnConnectedToServer(const ReelpostChar*) override {}
  void OnSendingRequest() override {}
  void OnRequestSent(uint32_t) override {}
  void OnReceivingResponse() override {}
  void OnResponseReceived(uint32_t) override {}
  void OnClosingConnection() override {}
  void OnConnectionClosed() override {}
  void OnFileStart(const ReelpostChar*) override { std::fprintf(stderr, "uploading\n"); }
  void OnFileProgress(const ReelpostChar*, uint32_t sent, uint32_t total, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t) override {
    std::fprintf(stderr, "\r%u of %u bytes", sent, total);
  }
  void OnFileComplete(const ReelpostChar*, int32_t result) override {
    std::fprintf(stderr, "\nfile done: 0x%08X\n", static_cast<unsigned>(result));
  }
  bool IsCancelled() override { return false; }  // true stops the upload
  void OnReservedText(const ReelpostChar*, const ReelpostChar*) override {}
  void OnReservedSignal() override {}
  void OnBackgroundUploadComplete(int32_t) override {}
};
// [/progress-sink]

// [failure]
// Why the account's last operation failed, in words a person can act on.
void PrintLastFailure(IYouTubeInfo* account, const char* what) {
  ReelpostFailure failure{};
  failure.size = sizeof failure;  // the library fills only what fits
  if (ReelpostGetLastFailure(account, &failure) == 0) return;
  std::fprintf(stderr, "%s failed: kind %d, result 0x%08X, HTTP status %d", what, failure.kind,
               static_cast<unsigned>(failure.result), failure.httpStatus);
  if (failure.kind == REELPOST_FAILURE_SERVICE_REFUSED && failure.serviceError[0] != 0) {
    std::fprintf(stderr, ", the service says %s", ToAscii(failure.serviceError).c_str());
  }
  if (failure.kind == REELPOST_FAILURE_BAD_SETTING) {
    std::fprintf(stderr, ", check %s", failure.setting);
  }
  if (failure.detail[0] != 0) std::fprintf(stderr, ": %s", ToAscii(failure.detail).c_str());
  std::fprintf(stderr, "\n");
}
// [/failure]

int Publish(const HostText& email, const HostText& file, const HostText& password) {
  // [upload]
  IYouTubeInfo* account = CreateYouTubeInfo();
  if (account == nullptr) return 1;
  int status = 1;
  if (account->Login(email.c_str(), password.c_str()) == 0) {
    PrintLastFailure(account, "sign-in");
  } else if (account->SetVideoInfo(REELPOST_TEXT("First cut"), REELPOST_TEXT("Made with Reelpost"),
                                   REELPOST_TEXT("demo"), REELPOST_TEXT("Film"),
                                   REELPOST_TEXT("public")) == 1) {
    ConsoleProgress progress;
    IGDataUploadThread* job = CreateGDataUploadThread(&progress, account, file.c_str());
    ReleaseYouTubeInfo(account);  // the job keeps what it needs
    account = nullptr;
    if (job != nullptr && job->Start()) {
      const auto result = static_cast<int32_t>(job->Wait());
      ReelpostChar url[REELPOST_MAX_WATCH_URL];
      job->GetWatchUrl(url);
      if (result == 0 && url[0] != 0) {
        std::printf("%s\n", ToAscii(url).c_str());
        status = 0;
      } else {
        ReelpostFailure failure{};
        failure.size = sizeof failure;
        ReelpostGetUploadFailure(job, &failure);
        std::fprintf(stderr, "upload failed: 0x%08X, HTTP status %d\n",
                     static_cast<unsigned>(failure.result), failure.httpStatus);
      }
    }
    ReleaseGDataUploadThread(job);
  }
  ReleaseYouTubeInfo(account);
  // [/upload]
  return status;
}

int Usage() {
  std::fprintf(stderr, "usage: REELPOST_PASSWORD=... minimal_host EMAIL FILE\n");
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  const wchar_t* password = _wgetenv(L"REELPOST_PASSWORD");
  if (argc != 3 || password == nullptr) return Usage();
  return Publish(argv[1], argv[2], password);
}
#else
int main(int argc, char** argv) {
  const char* password = std::getenv("REELPOST_PASSWORD");
  if (argc != 3 || password == nullptr) return Usage();
  return Publish(FromUtf8(argv[1]), FromUtf8(argv[2]), FromUtf8(password));
}
#endif
