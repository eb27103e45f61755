// A host built without any header of the library, as one built with another
// compiler is: its own declarations of the interfaces, written from the
// documentation (wchar_t text, int results), and the DLL loaded at run time.
// Were the library's header included as well, these classes would clash
// with it and the file would not compile.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/endless_reply_server.h"
#include "support/loopback_server.h"
#include "support/service_hosts.h"

// These tests load Reelpost.dll at run time and reach it only through exported functions and
// virtual slots. Library resolves the exports, an account made by one of them goes with a HostSink
// into an upload job, and the job calls back into the sink. The sink records each slot and its
// thread under a mutex, and the test reads that record after Wait. No header is shared, so the
// position of a virtual function, not its name, decides what a call reaches: inserting or
// reordering one shifts the later ones.
class IYouTubeInfo {
 public:
  virtual int LoadCategoryLanguage(const wchar_t* path) = 0;
  virtual int SetSourceName(const char* name) = 0;
  virtual int SetClientId(const char* id) = 0;
  virtual int SetDeveloperKey(const char* key) = 0;
  virtual int Login(const wchar_t* email, const wchar_t* password) = 0;
  virtual int GetAuthToken(wchar_t* out) = 0;
  virtual int GetUserName(wchar_t* out) = 0;
  virtual int FetchCategories() = 0;
  virtual int SetVideoInfo(const wchar_t* title, const wchar_t* description,
                           const wchar_t* keywords, const wchar_t* category,
                           const wchar_t* privacy) = 0;
  virtual int CheckConnection(const wchar_t* url) = 0;
  virtual int GetCategoryCount() = 0;
  virtual int GetCategoryTerm(int index, wchar_t* out) = 0;
  virtual int GetCategoryLabel(int index, wchar_t* out) = 0;
  virtual int CreatePlaylist(const wchar_t* title, const wchar_t* summary,
                             const wchar_t** id_out) = 0;
  virtual int AddVideoToPlaylist(const wchar_t* video_id, const wchar_t* playlist_id) = 0;

 protected:
  // Protected and not virtual: a host cannot delete through the interface, and no destructor takes
  // up a slot. The object goes back through the release export instead.
  ~IYouTubeInfo() = default;
};

// Sixteen slots that the library calls and the host implements. HostSink::Slot numbers them 0 to
// 15 in this same order.
class UploadProgress {
 public:
  virtual void OnResolvingName(const wchar_t* host_name) = 0;
  virtual void OnNameResolved(const wchar_t* address) = 0;
  virtual void OnConnectingToServer(const wchar_t* address) = 0;
  virtual void OnConnectedToServer(const wchar_t* address) = 0;
  virtual void OnSendingRequest() = 0;
  virtual void OnRequestSent(unsigned int byte_count) = 0;
  virtual void OnReceivingResponse() = 0;
  virtual void OnResponseReceived(unsigned int byte_count) = 0;
  virtual void OnClosingConnection() = 0;
  virtual void OnConnectionClosed() = 0;
  virtual void OnFileStart(const wchar_t* file_path) = 0;
  virtual void OnFileProgress(const wchar_t* file_path, unsigned int file_bytes_sent,
                              unsigned int file_bytes, unsigned int file_time_left,
                              unsigned int total_bytes_sent, unsigned int total_bytes,
                              unsigned int total_time_left, unsigned int rate) = 0;
  virtual void OnFileComplete(const wchar_t* file_path, int result) = 0;
  // The one slot here whose return value goes back to the library.
  virtual bool IsCancelled() = 0;
  virtual void OnReservedText(const wchar_t* first, const wchar_t* second) = 0;
  virtual void OnReservedSignal() = 0;

 protected:
  ~UploadProgress() = default;
};

// Single inheritance puts this function after the sixteen of the base, so it is slot 16.
class BackgroundUploadProgress : public UploadProgress {
 public:
  virtual void OnBackgroundUploadComplete(int result) = 0;

 protected:
  ~BackgroundUploadProgress() = default;
};

// One upload job. Start with Wait runs it on another thread, and the results are read before the
// job is released.
class IGDataUploadThread {
 public:
  virtual void GetWatchUrl(wchar_t* buffer) = 0;
  virtual int Run() = 0;
  virtual unsigned int Wait() = 0;
  virtual bool Start() = 0;
  virtual int GetHttpStatus() = 0;

 protected:
  ~IGDataUploadThread() = default;
};

namespace {

using CreateYouTubeInfoFunction = IYouTubeInfo* (*)();
using ReleaseYouTubeInfoFunction = void (*)(IYouTubeInfo*);
using CreateUploadFunction = IGDataUploadThread* (*)(BackgroundUploadProgress*, IYouTubeInfo*,
                                                     const wchar_t*);
using ReleaseUploadFunction = void (*)(IGDataUploadThread*);

// The documented buffer sizes, as a host copies them.
constexpr std::size_t kMaxAuthToken = 2048;
// GetWatchUrl is given no buffer size, so the caller must bring this many characters.
constexpr std::size_t kMaxWatchUrl = 2048;
// Counts characters without the terminator: the first test expects 779 to be accepted and 780 to
// be refused.
constexpr std::size_t kMaxSourceName = 779;

// The step through void (*)() keeps compilers from warning about a cast between unlike function
// types. A name that is not exported gives null, which complete() reports.
template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Owns one load of the DLL and the five exports found in it. The pointers can be called only while
// that load lasts.
struct Library {
  // Must stay the first member: members are initialised in the order they are declared, and each
  // Find below reads this handle.
  HMODULE module = LoadLibraryW(L"Reelpost.dll");
  CreateYouTubeInfoFunction create_account =
      Find<CreateYouTubeInfoFunction>(module, "CreateYouTubeInfo");
  ReleaseYouTubeInfoFunction release_account =
      Find<ReleaseYouTubeInfoFunction>(module, "ReleaseYouTubeInfo");
  CreateUploadFunction create_upload =
      Find<CreateUploadFunction>(module, "CreateGDataUploadThread");
  CreateUploadFunction create_upload2 =
      Find<CreateUploadFunction>(module, "CreateGDataUploadThread2");
  ReleaseUploadFunction release_upload =
      Find<ReleaseUploadFunction>(module, "ReleaseGDataUploadThread");

  // Declaring the copy constructor, even as deleted, removes the implicit default one, so it is
  // asked for again.
  Library() = default;
  // A copy would free the same load a second time.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    // Null when the load failed, or when a test took the handle out to free it itself.
    if (module != nullptr) FreeLibrary(module);
  }
  // Asserted before the first call, because calling through a null pointer would crash the whole
  // test program.
  bool complete() const {
    return create_account && release_account && create_upload && create_upload2 && release_upload;
  }
};

// What the host's sink saw: the slots called, in order, and on which thread.
class HostSink final : public BackgroundUploadProgress {
 public:
  // The values equal the positions of the virtual functions, base class first, so
  // kBackgroundUploadComplete is 16.
  enum Slot {
    kResolvingName = 0,
    kNameResolved,
    kConnectingToServer,
    kConnectedToServer,
    kSendingRequest,
    kRequestSent,
    kReceivingResponse,
    kResponseReceived,
    kClosingConnection,
    kConnectionClosed,
    kFileStart,
    kFileProgress,
    kFileComplete,
    kIsCancelled,
    kReservedText,
    kReservedSignal,
    kBackgroundUploadComplete,
  };

  void OnResolvingName(const wchar_t*) override { Record(kResolvingName); }
  void OnNameResolved(const wchar_t*) override { Record(kNameResolved); }
  void OnConnectingToServer(const wchar_t*) override { Record(kConnectingToServer); }
  void OnConnectedToServer(const wchar_t*) override { Record(kConnectedToServer); }
  void OnSendingRequest() override { Record(kSendingRequest); }
  void OnRequestSent(unsigned int) override { Record(kRequestSent); }
  void OnReceivingResponse() override { Record(kReceivingResponse); }
  void OnResponseReceived(unsigned int) override { Record(kResponseReceived); }
  void OnClosingConnection() override { Record(kClosingConnection); }
  void OnConnectionClosed() override { Record(kConnectionClosed); }
  void OnFileStart(const wchar_t* file_path) override {
    // Comes before the lock is taken here: Record locks the same mutex, and std::mutex must not be
    // locked twice by one thread.
    Record(kFileStart);
    const std::lock_guard lock(mutex_);
    // Copies the text, so the record does not depend on how long the library keeps its pointer
    // alive.
    file_started_ = file_path;
  }
  void OnFileProgress(const wchar_t*, unsigned int file_bytes_sent, unsigned int file_bytes,
                      unsigned int, unsigned int, unsigned int, unsigned int,
                      unsigned int) override {
    Record(kFileProgress);
    const std::lock_guard lock(mutex_);
    // Each report replaces the one before, so after the run this holds the final one, 200000 of
    // 200000 in the upload test.
    last_progress_ = {file_bytes_sent, file_bytes};
  }
  void OnFileComplete(const wchar_t*, int result) override {
    Record(kFileComplete);
    const std::lock_guard lock(mutex_);
    file_result_ = result;
  }
  bool IsCancelled() override {
    Record(kIsCancelled);
    // Lets the upload run to its end; the recorded calls still show that the library asked.
    return false;
  }
  void OnReservedText(const wchar_t*, const wchar_t*) override { Record(kReservedText); }
  void OnReservedSignal() override { Record(kReservedSignal); }
  void OnBackgroundUploadComplete(int result) override {
    Record(kBackgroundUploadComplete);
    const std::lock_guard lock(mutex_);
    run_result_ = result;
  }

  std::vector<Slot> slots() const {
    const std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so the caller can walk it without holding the mutex.
    return slots_;
  }
  std::vector<DWORD> threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }
  std::wstring file_started() const {
    const std::lock_guard lock(mutex_);
    return file_started_;
  }
  std::array<unsigned int, 2> last_progress() const {
    const std::lock_guard lock(mutex_);
    return last_progress_;
  }
  int file_result() const {
    const std::lock_guard lock(mutex_);
    return file_result_;
  }
  int run_result() const {
    const std::lock_guard lock(mutex_);
    return run_result_;
  }

 private:
  // Adds to both vectors under one lock, so entry i of slots_ and entry i of threads_ belong to
  // the same call.
  void Record(Slot slot) {
    const std::lock_guard lock(mutex_);
    slots_.push_back(slot);
    threads_.push_back(GetCurrentThreadId());
  }

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<DWORD> threads_;
  std::wstring file_started_;
  std::array<unsigned int, 2> last_progress_{};
  // Success is 0, so -1 shows that the completion callback never came.
  int file_result_ = -1;
  int run_result_ = -1;
};

// Widens byte by byte, which is right for ASCII only; a UTF-8 path would come out garbled.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(ForeignHostTest, AccountSlotsAnswerThroughTheHostsDeclarations) {
  const Library library;
  ASSERT_TRUE(library.complete()) << "LoadLibraryW/GetProcAddress error " << GetLastError();
  IYouTubeInfo* account = library.create_account();
  ASSERT_NE(account, nullptr);

  EXPECT_EQ(account->SetSourceName(std::string(kMaxSourceName, 'n').c_str()), 1);
  EXPECT_EQ(account->SetSourceName(std::string(kMaxSourceName + 1, 'n').c_str()), 0);
  EXPECT_EQ(account->SetClientId(nullptr), 0);
  EXPECT_EQ(account->SetDeveloperKey("key"), 1);
  std::array<wchar_t, kMaxAuthToken> buffer;
  // A filler the library would not write by itself, so the check of buffer[0] shows that the
  // failed getters left the buffer alone.
  buffer.fill(L'#');
  EXPECT_EQ(account->GetAuthToken(buffer.data()), 0);
  EXPECT_EQ(account->GetUserName(buffer.data()), 0);
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_EQ(account->SetVideoInfo(L"t", L"d", L"k", L"c", L"private"), 1);
  EXPECT_EQ(account->CheckConnection(L""), 0);
  // Nothing has been fetched, so the list is empty and index 0 is already past its end in the two
  // calls below.
  EXPECT_EQ(account->GetCategoryCount(), 0);
  EXPECT_EQ(account->GetCategoryTerm(0, buffer.data()), 0);
  EXPECT_EQ(account->GetCategoryLabel(0, buffer.data()), 0);
  EXPECT_EQ(account->LoadCategoryLanguage(L"C:\\nonexistent\\reelpost\\language.xml"), 0);
  library.release_account(account);
  // Releasing null must do nothing; a crash here would end the test program.
  library.release_account(nullptr);
}

// Every interface crosses the boundary here: the host calls the account and
// job slots, the library calls the host's sink slots on its worker.
TEST(ForeignHostTest, UploadsThroughTheHostsDeclarations) {
  // A returned reason skips the test and is printed, so a machine that cannot run the servers does
  // not count as a failure.
  if (const auto reason = reelpost::testing::WhyNoTlsServers()) GTEST_SKIP() << *reason;
  const Library library;
  ASSERT_TRUE(library.complete());
  reelpost::testing::ServiceHosts hosts;
  // The Auth value in this reply is what GetAuthToken must hand back further down.
  hosts.login.SetReply(
      {.status = 200, .body = "SID=s\nLSID=l\nAuth=DQAAAHx-host\nYouTubeUser=hoster\n"});
  // The last part of this id, H0st-7_y, must reappear after "v=" in the watch address.
  hosts.upload.SetReply(
      {.status = 201,
       .headers = {{"Content-Type", "application/atom+xml; charset=UTF-8"}},
       .body = "<?xml version='1.0' encoding='UTF-8'?><entry xmlns='http://www.w3.org/2005/Atom'>"
               "<id>tag:youtube.com,2008:video:videos/H0st-7_y</id></entry>"});
  const reelpost::testing::TempDir folder;
  // The length is checked again as the final progress report, and the space in the file name as
  // part of the Slug header.
  const std::string video(200000, 'h');
  const std::wstring path = Wide(folder.WriteFile("host cut.mp4", video));

  IYouTubeInfo* account = library.create_account();
  ASSERT_NE(account, nullptr);
  ASSERT_EQ(account->Login(L"hoster@example.com", L"secret"), 1);
  std::array<wchar_t, kMaxAuthToken> token{};
  ASSERT_EQ(account->GetAuthToken(token.data()), 1);
  EXPECT_STREQ(token.data(), L"DQAAAHx-host");
  ASSERT_EQ(account->SetVideoInfo(L"Cut", L"", L"", L"Film", L"public"), 1);
  hosts.api.SetReply({.status = 201,
                      .body = "<entry xmlns='http://www.w3.org/2005/Atom' "
                              "xmlns:yt='http://gdata.youtube.com/schemas/2007'>"
                              "<yt:playlistId>PLh0st</yt:playlistId></entry>"});
  // Starts null to show that the call set it. The text is compared before the account is released.
  const wchar_t* playlist_id = nullptr;
  EXPECT_EQ(account->CreatePlaylist(L"Holidays", L"Summer", &playlist_id), 1);
  ASSERT_NE(playlist_id, nullptr);
  EXPECT_STREQ(playlist_id, L"PLh0st");

  // Declared before the job and still alive when the job is released, because the job calls it
  // from another thread.
  HostSink sink;
  IGDataUploadThread* job = library.create_upload2(&sink, account, path.c_str());
  // Released before Start on purpose: the job must carry what it needs from the account from its
  // creation on.
  library.release_account(account);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(job->Start());
  // The sink is read only after this, when the run is over and its record complete.
  EXPECT_EQ(job->Wait(), 0u);
  EXPECT_EQ(job->GetHttpStatus(), 201);
  std::array<wchar_t, kMaxWatchUrl> url{};
  job->GetWatchUrl(url.data());
  EXPECT_STREQ(url.data(), L"http://watch.reelpost.test/watch?v=H0st-7_y");
  library.release_upload(job);

  const std::vector<HostSink::Slot> slots = sink.slots();
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots.back(), HostSink::kBackgroundUploadComplete);
  EXPECT_EQ(std::count(slots.begin(), slots.end(), HostSink::kFileStart), 1);
  EXPECT_EQ(std::count(slots.begin(), slots.end(), HostSink::kFileComplete), 1);
  // At least two calls show that the library asks again during the run, not just once.
  EXPECT_GE(std::count(slots.begin(), slots.end(), HostSink::kIsCancelled), 2);
  EXPECT_EQ(sink.file_started(), path);
  EXPECT_EQ(sink.last_progress(), (std::array<unsigned int, 2>{200000, 200000}));
  EXPECT_EQ(sink.file_result(), 0);
  EXPECT_EQ(sink.run_result(), 0);
  const std::vector<DWORD> threads = sink.threads();
  // One thread made all the calls, and the next check shows it was not this one. front() needs the
  // vector not to be empty, which the assertion on slots proves.
  EXPECT_TRUE(
      std::all_of(threads.begin(), threads.end(), [&](DWORD id) { return id == threads.front(); }));
  EXPECT_NE(threads.front(), GetCurrentThreadId());

  // Requests().at(0) throws when nothing was recorded, so the test first waits up to 30 seconds
  // for one request.
  ASSERT_TRUE(hosts.upload.WaitForRequests(1, std::chrono::seconds(30)));
  EXPECT_EQ(hosts.upload.Requests().at(0).Header("Slug"), "host cut.mp4");
}

// A host unloads the library right after a call whose reply never ends: the
// call returned on time, and the threads that still close its handles leave
// without running unmapped code and without keeping the library loaded.
TEST(ForeignHostTest, UnloadedWhileItsClosingGoesOnTheLibraryGoesWhenDone) {
  // Promises 4 x 2^30 bytes, 4 GiB, so the reply cannot end while the test runs. The ull suffix
  // matters, since the value does not fit a 32-bit int.
  reelpost::testing::EndlessReplyServer server(
      reelpost::testing::EndlessReply::WithContentLength(4ull << 30));
  // Set before the library is loaded, so the variables are in place whenever it reads them.
  const reelpost::testing::ScopedEnv connect_to("REELPOST_CONNECT_TO",
                                                server.ConnectToEntry("checks.reelpost.test", 80));
  const reelpost::testing::ScopedEnv no_proxy("no_proxy", "*");
  // Not const as in the other tests, because the handle is taken out below.
  Library library;
  ASSERT_TRUE(library.complete()) << "LoadLibraryW/GetProcAddress error " << GetLastError();
  IYouTubeInfo* account = library.create_account();
  ASSERT_NE(account, nullptr);
  const auto started = std::chrono::steady_clock::now();
  // Expects success although the body is still unfinished: the check must not wait for the end of
  // the reply.
  EXPECT_EQ(account->CheckConnection(L"http://checks.reelpost.test/"), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  library.release_account(account);

  // Leaves null behind so that the destructor does not free the library again. The function
  // pointers in library must not be called after this.
  FreeLibrary(std::exchange(library.module, nullptr));
  // Waits up to 300 x 100 ms, 30 seconds. GetModuleHandleW adds no reference, so asking does not
  // itself keep the DLL loaded.
  for (int i = 0; i < 300 && GetModuleHandleW(L"Reelpost.dll") != nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(GetModuleHandleW(L"Reelpost.dll"), nullptr);
}

}  // namespace
