// A Windows host as one built with the Microsoft toolchain is: clang-cl in
// Microsoft mode, the library's header and nothing else of it, no C or C++
// runtime (its own entry point; kernel32 only), and a default calling
// convention other than cdecl (/Gz on x86, /Gv on x64), which the exports
// must not follow. Against the emulator it drives every slot and export and
// ends by writing "msabi host: N checks passed", or the checks that failed.
//
// Built twice: REELPOST_HOST_LINKED links Reelpost.lib; otherwise the DLL is
// loaded with LoadLibraryW and the exports found with GetProcAddress.
//
// Its environment: the emulator's REELPOST_* settings, MSABI_HOST_VIDEO (a
// small video file), MSABI_HOST_LANGUAGE (a language file that shows the
// category Music as "Musik") and MSABI_HOST_PASSWORD (the demo account's).
#include "reelpost/reelpost.h"

// The few kernel32 functions the host needs, declared as the system's
// headers declare them.
extern "C" {
using Handle = void*;
// The convention is written out on each of these, because the build changes the default one and
// kernel32 would then be called wrongly.
__declspec(dllimport) Handle __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
// noreturn lets _purecall and HostMain end in this call without a return of their own.
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t status);
__declspec(dllimport) Handle __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(Handle module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(Handle module);
__declspec(dllimport) uint32_t __stdcall GetCurrentThreadId();
__declspec(dllimport) uint32_t
    __stdcall GetEnvironmentVariableW(const wchar_t* name, wchar_t* value, uint32_t size);
__declspec(dllimport) uint32_t
    __stdcall GetEnvironmentVariableA(const char* name, char* value, uint32_t size);

// What the compiler may call without a runtime to provide it.
void* __cdecl memset(void* target, int value, size_t size) {
  // volatile keeps the compiler from recognising the loop as a memset and replacing it with a call
  // to this very function.
  volatile unsigned char* bytes = static_cast<unsigned char*>(target);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
  return target;
}
// Copies upwards, so the ranges must not overlap. The volatile target has the same purpose as in
// memset.
void* __cdecl memcpy(void* target, const void* source, size_t size) {
  volatile unsigned char* to = static_cast<unsigned char*>(target);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < size; ++i) to[i] = from[i];
  return target;
}
// Vtables of classes with pure virtual functions refer to this name, so the link needs it. Status
// 3 sets such a call apart from the 0 and 1 of HostMain.
int __cdecl _purecall() { ExitProcess(3); }
}

namespace {

// The system's value for standard output, -11, passed as the unsigned 0xFFFFFFF5.
constexpr uint32_t kStdOutput = static_cast<uint32_t>(-11);

// ---- output ----------------------------------------------------------------

void Write(const char* text) {
  uint32_t size = 0;
  while (text[size] != 0) ++size;
  // Not read afterwards, but WriteFile requires the pointer when no overlapped structure is given.
  uint32_t written = 0;
  WriteFile(GetStdHandle(kStdOutput), text, size, &written, nullptr);
}

// Fills the buffer from its end: 42 puts '2' at index 9 and '4' at 8, then prints from there. The
// largest value has ten digits, which with the terminator takes all 11 places. The do loop makes 0
// print as "0".
void WriteNumber(uint32_t value) {
  char digits[11];
  int at = 10;
  digits[at] = 0;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Write(digits + at);
}

void WriteHex(uint32_t value) {
  char digits[11] = {'0', 'x'};
  // Takes four bits at a time from the top: shift 28 for the first digit, 0 for the eighth.
  // Leading zeros stay, so 10 prints as 0x0000000a.
  for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
  digits[10] = 0;
  Write(digits);
}

// ASCII of a wide text, the rest as '?'; enough to show what came back.
void WriteWide(const wchar_t* text) {
  char line[128];
  uint32_t at = 0;
  // Stops at 127 characters to leave room for the terminator; a null text prints as nothing.
  for (; text != nullptr && text[at] != 0 && at + 1 < sizeof line; ++at) {
    line[at] = text[at] < 0x80 ? static_cast<char>(text[at]) : '?';
  }
  line[at] = 0;
  Write(line);
}

// Plain counters without a lock: checks run on the host's own thread, and the sink only notes what
// it saw.
uint32_t passed = 0;
uint32_t failed = 0;

// Hands the condition back, so a caller can stop where later steps depend on it.
bool Check(bool ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    Write("FAIL: ");
    Write(what);
    Write("\n");
  }
  return ok;
}

// Compares in 64 bits, so an unsigned 0xFFFFFFFF does not equal a signed -1. The printout shows
// only the low 32 bits, where those two look the same.
bool CheckValue(int64_t actual, int64_t expected, const char* what) {
  if (actual == expected) return Check(true, what);
  Check(false, what);
  Write("  got ");
  WriteHex(static_cast<uint32_t>(actual));
  Write(", expected ");
  WriteHex(static_cast<uint32_t>(expected));
  Write("\n");
  return false;
}

// ---- text ------------------------------------------------------------------

bool Equal(const wchar_t* a, const wchar_t* b) {
  // Null equals only null, not an empty text.
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) ++a, ++b;
  // The loop ends at the first difference or at the end of a. For "ab" and "abc" that compares 0
  // with 'c', which is false.
  return *a == *b;
}

bool Equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// The printout turns characters beyond ASCII into '?', so two texts that differ only there fail
// but look alike.
bool CheckText(const wchar_t* actual, const wchar_t* expected, const char* what) {
  if (Equal(actual, expected)) return Check(true, what);
  Check(false, what);
  Write("  got \"");
  WriteWide(actual);
  Write("\", expected \"");
  WriteWide(expected);
  Write("\"\n");
  return false;
}

// Tries the part at each position. The inner loop cannot run past the text, because its
// terminating 0 differs from any character still left in part. An empty text contains nothing, not
// even an empty part.
bool Contains(const wchar_t* text, const wchar_t* part) {
  for (; text != nullptr && *text != 0; ++text) {
    const wchar_t* a = text;
    const wchar_t* b = part;
    while (*b != 0 && *a == *b) ++a, ++b;
    if (*b == 0) return true;
  }
  return false;
}

// The text after "v=" in a watch address, into `id`.
void VideoIdOf(const wchar_t* url, wchar_t* id, uint32_t size) {
  // Stays empty when there is no "v=", which CheckPlaylist tests for.
  id[0] = 0;
  for (; *url != 0; ++url) {
    if (url[0] == L'v' && url[1] == L'=') {
      uint32_t at = 0;
      // Stops at '&' or when only the terminator's place is left: "watch?v=AB&t=1" gives "AB".
      for (url += 2; *url != 0 && *url != L'&' && at + 1 < size; ++url) id[at++] = *url;
      id[at] = 0;
      return;
    }
  }
}

// Big buffers live here: without a runtime there is no stack probe.
wchar_t video_path[1024];
wchar_t language_path[1024];
wchar_t password[256];
char developer_key[512];
// Scratch for the getters and for IndexOfTerm. Each use overwrites it, so a result must be checked
// before the next call.
ReelpostChar text[REELPOST_MAX_WATCH_URL];
ReelpostChar watch_url[REELPOST_MAX_WATCH_URL];
// Set by CheckStartedUpload and read by CheckPlaylist, which ties the order of the two.
ReelpostChar video_id[256];
ReelpostFailure failure;
ReelpostResumableProgress progress;

bool ReadSetting(const wchar_t* name, wchar_t* value, uint32_t size) {
  // The call returns the length without the terminator on success, the needed size with it when
  // the buffer is too small, and 0 when the variable is missing. With size 256, 255 characters
  // return 255 and pass, while 256 return 257 and fail. An empty value fails too.
  const uint32_t length = GetEnvironmentVariableW(name, value, size);
  return Check(length > 0 && length < size, "the host's settings are in its environment");
}

// ---- the library's functions ---------------------------------------------

// clang-format off
#define REELPOST_HOST_FUNCTIONS(X) \
  X(CreateYouTubeInfo) \
  X(ReleaseYouTubeInfo) \
  X(CreateGDataUploadThread) \
  X(CreateGDataUploadThread2) \
  X(ReleaseGDataUploadThread) \
  X(ReelpostGetVersion) \
  X(ReelpostGetLastFailure) \
  X(ReelpostLoginWithCaptcha) \
  X(ReelpostCancelOperation) \
  X(ReelpostGetUploadFailure) \
  X(ReelpostSetUploadMode) \
  X(ReelpostResumeUploadSession) \
  X(ReelpostGetResumableProgress)
// clang-format on

// The header's own types, so the calls take the header's conventions.
struct Api {
// decltype takes the whole pointer type from the header, calling convention included. The one list
// of names makes the members and both forms of Bind, so a new export is added in one place.
#define REELPOST_HOST_MEMBER(name) decltype(&::name) name;
  REELPOST_HOST_FUNCTIONS(REELPOST_HOST_MEMBER)
#undef REELPOST_HOST_MEMBER
};

#if defined(REELPOST_HOST_LINKED)
// Taking the addresses makes the linker resolve every listed export, so a missing one breaks the
// build instead of a check.
bool Bind(Api& api) {
#define REELPOST_HOST_BIND(name) api.name = &::name;
  REELPOST_HOST_FUNCTIONS(REELPOST_HOST_BIND)
#undef REELPOST_HOST_BIND
  return true;
}
void Unbind() {}
#else
Handle library = nullptr;
bool Bind(Api& api) {
  library = LoadLibraryW(L"Reelpost.dll");
  if (!Check(library != nullptr, "LoadLibraryW finds Reelpost.dll")) return false;
  bool all = true;
// Check stands before "&& all" so that it runs for every name; the other way round, the first
// missing export would hide the rest.
#define REELPOST_HOST_BIND(name)                                                   \
  api.name = reinterpret_cast<decltype(api.name)>(GetProcAddress(library, #name)); \
  all = Check(api.name != nullptr, "GetProcAddress finds " #name) && all;
  REELPOST_HOST_FUNCTIONS(REELPOST_HOST_BIND)
#undef REELPOST_HOST_BIND
  return all;
}
void Unbind() { Check(FreeLibrary(library) != 0, "FreeLibrary"); }
#endif

// ---- the sink ---------------------------------------------------------------

// Counts every slot the library calls, and that each call came with this
// object as `this` and on one thread.
class CountingSink final : public BackgroundUploadProgress {
 public:
  // Indexed by slot, in the order of the virtual functions: 0 to 15 for the base, 16 for the
  // background completion.
  uint32_t calls[17] = {};
  uint32_t thread = 0;
  bool wrong_this = false;
  bool more_than_one_thread = false;
  bool progress_past_size = false;
  uint32_t last_slot = 0;
  uint32_t file_sent = 0;
  uint32_t file_bytes = 0;
  bool file_named = false;
  // Start values that remain if the completion callbacks never come.
  int32_t file_result = 1;
  int32_t run_result = 1;
  // Set before the job is created and not changed while it runs, since the run may read it on
  // another thread.
  bool cancel = false;

  void OnResolvingName(const ReelpostChar*) override { Note(0); }
  void OnNameResolved(const ReelpostChar*) override { Note(1); }
  void OnConnectingToServer(const ReelpostChar*) override { Note(2); }
  void OnConnectedToServer(const ReelpostChar*) override { Note(3); }
  void OnSendingRequest() override { Note(4); }
  void OnRequestSent(uint32_t) override { Note(5); }
  void OnReceivingResponse() override { Note(6); }
  void OnResponseReceived(uint32_t) override { Note(7); }
  void OnClosingConnection() override { Note(8); }
  void OnConnectionClosed() override { Note(9); }
  void OnFileStart(const ReelpostChar* path) override {
    Note(10);
    // Compared during the call, so the path pointer need not outlive it.
    file_named = Equal(path, video_path);
  }
  void OnFileProgress(const ReelpostChar* path, uint32_t sent, uint32_t bytes, uint32_t,
                      uint32_t total_sent, uint32_t total_bytes, uint32_t, uint32_t) override {
    Note(11);
    // The job holds one file, so the totals must equal the file's own size. A wrong path raises
    // the same flag.
    if (sent > bytes || total_sent > total_bytes || bytes != total_bytes ||
        !Equal(path, video_path)) {
      progress_past_size = true;
    }
    file_sent = sent;
    file_bytes = bytes;
  }
  void OnFileComplete(const ReelpostChar*, int32_t result) override {
    Note(12);
    file_result = result;
  }
  bool IsCancelled() override {
    Note(13);
    return cancel;
  }
  void OnReservedText(const ReelpostChar*, const ReelpostChar*) override { Note(14); }
  void OnReservedSignal() override { Note(15); }
  void OnBackgroundUploadComplete(int32_t result) override {
    Note(16);
    run_result = result;
  }

 private:
  // Every slot passes through here first. Nothing is locked, so the fields are to be read only
  // after Wait or Run has returned.
  void Note(uint32_t slot) {
    ++calls[slot];
    last_slot = slot;
    // A call made with the wrong convention can arrive with a wrong object pointer, and self_ read
    // through it would hardly match.
    if (this != self_) wrong_this = true;
    const uint32_t now = GetCurrentThreadId();
    // 0 stands for no call yet, as Windows gives no thread that id. The first call sets the thread
    // the rest must match.
    if (thread == 0) thread = now;
    if (thread != now) more_than_one_thread = true;
  }
  // Holds the address at construction. A copy would carry the address of the original and report a
  // wrong this, so sinks are not to be copied.
  const CountingSink* self_ = this;
};

// Holds for a finished and for a cancelled run alike: both must report start, completion and the
// final callback once, with the same result.
void CheckSinkSawOneUpload(const CountingSink& sink, int32_t result) {
  Check(!sink.wrong_this, "every sink call has the sink as this");
  Check(!sink.more_than_one_thread, "every sink call comes on one thread");
  CheckValue(sink.calls[10], 1, "OnFileStart once");
  CheckValue(sink.calls[12], 1, "OnFileComplete once");
  CheckValue(sink.file_result, result, "OnFileComplete's result");
  CheckValue(sink.calls[16], 1, "OnBackgroundUploadComplete once");
  CheckValue(sink.run_result, result, "OnBackgroundUploadComplete's result");
  Check(sink.calls[13] >= 1, "IsCancelled asked");
  Check(sink.calls[14] == 0 && sink.calls[15] == 0, "no reserved slot called");
  Check(!sink.progress_past_size, "progress of this file, never past its size");
  CheckValue(sink.last_slot, 16, "OnBackgroundUploadComplete comes last");
  Check(sink.file_named, "OnFileStart names the file");
}

// ---- the walk ---------------------------------------------------------------

void CheckSettings(const Api& api, IYouTubeInfo& account) {
  CheckValue(account.SetSourceName("msabi-host"), 1, "SetSourceName");
  CheckValue(account.SetSourceName(nullptr), 0, "SetSourceName(null)");
  CheckValue(account.SetClientId("msabi-client"), 1, "SetClientId");
  CheckValue(account.SetDeveloperKey(nullptr), 0, "SetDeveloperKey(null)");
  // The key is optional. Without the variable this check is skipped, so the number of passed
  // checks depends on the environment.
  if (GetEnvironmentVariableA("REELPOST_DEVELOPER_KEY", developer_key, sizeof developer_key) > 0) {
    CheckValue(account.SetDeveloperKey(developer_key), 1, "SetDeveloperKey");
  }
  // The text and the header's macros are both compared with fixed numbers, so a new version means
  // changing all three here.
  Check(Equal(api.ReelpostGetVersion(), "0.2.0") && REELPOST_VERSION_MAJOR == 0 &&
            REELPOST_VERSION_MINOR == 2,
        "ReelpostGetVersion matches the header");
}

// The refused sign-in comes first so that its failure can be read; the good one after it must then
// leave no failure behind.
void CheckSignIn(const Api& api, IYouTubeInfo& account) {
  const wchar_t* email = L"demo@reelpost.test";
  CheckValue(account.GetAuthToken(text), 0, "GetAuthToken before sign-in");
  CheckValue(account.Login(email, L"not-the-password"), 0, "Login with a wrong password");
  // Filled in before the struct is handed over. It is a global, so CheckCategories relies on the
  // value set here.
  failure.size = sizeof failure;
  CheckValue(api.ReelpostGetLastFailure(&account, &failure), 1, "the refusal is reported");
  CheckValue(failure.kind, REELPOST_FAILURE_SERVICE_REFUSED, "the refusal's kind");
  CheckValue(failure.httpStatus, 403, "the refusal's status");
  CheckText(failure.serviceError, L"BadAuthentication", "the refusal's Error=");
  CheckValue(api.ReelpostLoginWithCaptcha(nullptr, email, password, L"t", L"a"), 0,
             "ReelpostLoginWithCaptcha(null account)");

  CheckValue(account.Login(email, password), 1, "Login");
  CheckValue(api.ReelpostGetLastFailure(&account, &failure), 0, "no failure after sign-in");
  CheckValue(account.GetAuthToken(text), 1, "GetAuthToken");
  Check(text[0] != 0, "the auth token is not empty");
  CheckValue(account.GetUserName(text), 1, "GetUserName");
  CheckText(text, L"demo", "the user name");
}

// Returns the index of the term or -1. An entry whose getter fails is passed over, and text is
// overwritten along the way.
int32_t IndexOfTerm(IYouTubeInfo& account, const wchar_t* term) {
  const int32_t count = account.GetCategoryCount();
  for (int32_t i = 0; i < count; ++i) {
    if (account.GetCategoryTerm(i, text) == 1 && Equal(text, term)) return i;
  }
  return -1;
}

void CheckCategories(const Api& api, IYouTubeInfo& account) {
  // A cancel with nothing in flight is kept for the next fetch.
  CheckValue(api.ReelpostCancelOperation(nullptr), 0, "ReelpostCancelOperation(null)");
  CheckValue(api.ReelpostCancelOperation(&account), 0, "a cancel with nothing in flight");
  // Without this call the kept cancel would stop the fetch below, which has to succeed.
  CheckValue(account.FetchCategories(), 0, "FetchCategories uses up the kept cancel");
  CheckValue(api.ReelpostGetLastFailure(&account, &failure), 1, "the cancel is reported");
  CheckValue(failure.kind, REELPOST_FAILURE_CANCELLED, "the cancel's kind");

  CheckValue(account.FetchCategories(), 1, "FetchCategories");
  const int32_t count = account.GetCategoryCount();
  Check(count > 1, "GetCategoryCount");
  const int32_t music = IndexOfTerm(account, L"Music");
  // Stops here because the rest uses music as an index.
  if (!Check(music >= 0, "the category Music is listed")) return;
  CheckValue(account.GetCategoryLabel(music, text), 1, "GetCategoryLabel");
  CheckText(text, L"Music", "Music's label before a language file");
  // A marker that the two refused calls below must leave as it is.
  text[0] = L'x';
  text[1] = 0;
  // The count itself is the first index past the end: five categories would have 0 to 4.
  CheckValue(account.GetCategoryTerm(count, text), 0, "GetCategoryTerm past the end");
  CheckValue(account.GetCategoryLabel(-1, text), 0, "GetCategoryLabel(-1)");
  CheckText(text, L"x", "the buffer untouched past the end");

  CheckValue(account.LoadCategoryLanguage(L"Z:\\nonexistent\\msabi\\de.xml"), 0,
             "LoadCategoryLanguage of no file");
  // The same index now has to give the translated label, so loading a language must not reorder
  // the list.
  CheckValue(account.LoadCategoryLanguage(language_path), 1, "LoadCategoryLanguage");
  CheckValue(account.GetCategoryLabel(music, text), 1, "GetCategoryLabel after it");
  CheckText(text, L"Musik", "Music's label from the language file");
}

// Sets the details on the account before a job is created from it. The result lets a caller give
// up when they are refused.
bool Describe(IYouTubeInfo& account, const wchar_t* title) {
  return CheckValue(account.SetVideoInfo(title, L"Made by a Microsoft-ABI host", L"msabi, host",
                                         L"Music", L"public"),
                    1, "SetVideoInfo");
}

// Start, then Wait: the sink hears the run on the job's own thread.
void CheckStartedUpload(const Api& api, IYouTubeInfo& account) {
  if (!Describe(account, L"Started")) return;
  CountingSink sink;
  IGDataUploadThread* job = api.CreateGDataUploadThread(&sink, &account, video_path);
  if (!Check(job != nullptr, "CreateGDataUploadThread")) return;
  // The mode is settled before Start: the unknown one must be refused, and the resumable one is
  // what gives the progress checks below something to read.
  CheckValue(api.ReelpostSetUploadMode(job, 99), 0, "ReelpostSetUploadMode(unknown mode)");
  CheckValue(api.ReelpostSetUploadMode(job, REELPOST_UPLOAD_MODE_RESUMABLE), 1,
             "ReelpostSetUploadMode(resumable)");
  // Must return at once with its own value rather than block, as no thread exists to wait for.
  CheckValue(job->Wait(), REELPOST_WAIT_NOT_STARTED, "Wait before Start");
  Check(job->Start(), "Start");
  Check(!job->Start(), "a second Start");
  CheckValue(job->Wait(), REELPOST_OK, "Wait");
  CheckValue(job->Wait(), REELPOST_OK, "Wait again");
  CheckSinkSawOneUpload(sink, REELPOST_OK);
  Check(sink.thread != GetCurrentThreadId(), "a started job calls the sink on its own thread");
  // The test for more than 0 bytes keeps 0 == 0 from passing when no size was ever reported.
  Check(sink.calls[11] >= 1 && sink.file_bytes > 0 && sink.file_sent == sink.file_bytes,
        "OnFileProgress reaches the whole file");

  const int32_t status = job->GetHttpStatus();
  Check(status >= 200 && status < 300, "GetHttpStatus is 2xx");
  job->GetWatchUrl(watch_url);
  Check(Contains(watch_url, L"v="), "GetWatchUrl names the video");
  // The size is passed in characters, not bytes, hence the division.
  VideoIdOf(watch_url, video_id, sizeof video_id / sizeof video_id[0]);
  failure.size = sizeof failure;
  CheckValue(api.ReelpostGetUploadFailure(job, &failure), 0, "no upload failure");
  progress.size = sizeof progress;
  CheckValue(api.ReelpostGetResumableProgress(job, &progress), 1, "ReelpostGetResumableProgress");
  // Equal counts mean no byte was sent twice; a resent part would make bytesSent larger than
  // bytesAcknowledged.
  Check(progress.bytesAcknowledged == sink.file_bytes &&
            progress.bytesAcknowledged == progress.bytesSent,
        "the service holds every byte, each sent once");
  Check(Contains(progress.sessionUrl, L"http"), "the session's address");
  // Even its own session must be refused once the job has run.
  CheckValue(api.ReelpostResumeUploadSession(job, progress.sessionUrl), 0,
             "ReelpostResumeUploadSession on a finished job");
  // The job goes before the sink leaves scope, so it is never left holding a dead pointer.
  api.ReleaseGDataUploadThread(job);
}

// Run on this thread, through the copying proxy, stopped by IsCancelled.
void CheckCancelledRun(const Api& api, IYouTubeInfo& account) {
  if (!Describe(account, L"Cancelled")) return;
  CountingSink sink;
  // Set before the run, so the first time the library asks it is told to stop.
  sink.cancel = true;
  IGDataUploadThread* job = api.CreateGDataUploadThread2(&sink, &account, video_path);
  if (!Check(job != nullptr, "CreateGDataUploadThread2")) return;
  // No mode was set on this job, so it has no resumable progress to give.
  CheckValue(api.ReelpostGetResumableProgress(job, &progress), 0,
             "ReelpostGetResumableProgress of a single-request job");
  CheckValue(job->Run(), E_UPLOAD_CANCELLED, "Run stopped by IsCancelled");
  // A cancelled run still has to make all its completion calls, now with the cancel code.
  CheckSinkSawOneUpload(sink, E_UPLOAD_CANCELLED);
  CheckValue(sink.thread, GetCurrentThreadId(), "Run calls the sink on the calling thread");
  CheckValue(api.ReelpostGetUploadFailure(job, &failure), 1, "the cancelled upload's failure");
  CheckValue(failure.kind, REELPOST_FAILURE_CANCELLED, "its kind");
  // After a run the mode can no longer be changed, not even to the one the job already used.
  CheckValue(api.ReelpostSetUploadMode(job, REELPOST_UPLOAD_MODE_SINGLE), 0,
             "ReelpostSetUploadMode after Run");
  api.ReleaseGDataUploadThread(job);
}

// Needs the sign-in and the video from CheckStartedUpload. The id belongs to the library and is
// used while the account is alive.
void CheckPlaylist(IYouTubeInfo& account) {
  const ReelpostChar* id = nullptr;
  CheckValue(account.CreatePlaylist(L"Msabi trips", L"Made by the host", &id), 1, "CreatePlaylist");
  if (!Check(id != nullptr && id[0] != 0, "the playlist's id")) return;
  if (!Check(video_id[0] != 0, "an uploaded video to add")) return;
  CheckValue(account.AddVideoToPlaylist(video_id, id), 1, "AddVideoToPlaylist");
}

void CheckConnectionSlot(IYouTubeInfo& account) {
  CheckValue(account.CheckConnection(L""), 0, "CheckConnection of no address");
  CheckValue(account.CheckConnection(L"http://api.reelpost.test/"), 1, "CheckConnection");
}

// The order matters: sign-in comes before the calls to the service, and the started upload before
// the playlist that uses its video.
void Walk(const Api& api) {
  IYouTubeInfo* account = api.CreateYouTubeInfo();
  if (!Check(account != nullptr, "CreateYouTubeInfo")) return;
  CheckSettings(api, *account);
  CheckSignIn(api, *account);
  CheckCategories(api, *account);
  CheckStartedUpload(api, *account);
  CheckCancelledRun(api, *account);
  CheckPlaylist(*account);
  CheckConnectionSlot(*account);
  api.ReleaseYouTubeInfo(account);
  // Releasing null must do nothing. No check is counted; a crash would end the host before its
  // closing line.
  api.ReleaseYouTubeInfo(nullptr);
  api.ReleaseGDataUploadThread(nullptr);
}

}  // namespace

// The entry point itself. No runtime means nobody runs dynamic initialisers first, so globals in
// this host need constant initial values.
extern "C" __declspec(noreturn) void __cdecl HostMain() {
  Api api{};
  // The chain stops at the first failure, and Bind comes last so that the DLL is not loaded when a
  // setting is missing. Each failure is already counted, so the report below covers it.
  if (ReadSetting(L"MSABI_HOST_VIDEO", video_path, 1024) &&
      ReadSetting(L"MSABI_HOST_LANGUAGE", language_path, 1024) &&
      ReadSetting(L"MSABI_HOST_PASSWORD", password, 256) && Bind(api)) {
    Walk(api);
    Unbind();
  }
  if (failed == 0) {
    Write("msabi host: ");
    WriteNumber(passed);
    Write(" checks passed\n");
    // Returning is not possible from here, as no runtime stands behind this function to end the
    // process.
    ExitProcess(0);
  }
  Write("msabi host: ");
  WriteNumber(failed);
  Write(" of ");
  WriteNumber(passed + failed);
  Write(" checks failed\n");
  ExitProcess(1);
}
