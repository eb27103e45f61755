// Reelpost: publish finished videos to an online video service.
//
// The whole public surface of libReelpost.so. A host includes this header,
// links the library and reaches everything through the five exported
// functions and the three interfaces below. The interfaces are plain tables
// of pure virtual functions in a fixed slot order: never reorder them.
//
// Text: wide text is zero-terminated UTF-16 (ReelpostChar), narrow text is
// zero-terminated UTF-8. Output buffers carry no length; each one's largest
// possible text, terminator included, is given by a REELPOST_MAX_* constant,
// and the library never writes more.
#ifndef REELPOST_REELPOST_H
#define REELPOST_REELPOST_H

#include <cstdint>

#if defined(_WIN32)
using ReelpostChar = wchar_t;
// A wide text literal of ReelpostChar units: REELPOST_TEXT("Film").
#define REELPOST_TEXT(literal) L##literal
#else
using ReelpostChar = char16_t;
#define REELPOST_TEXT(literal) u##literal
#endif

// On Windows a host imports the functions from Reelpost.dll; REELPOST_STATIC
// says the library's code is linked into the program itself instead. The
// functions are cdecl whatever convention the host compiles with by default
// (/Gz, /Gr, /Gv): REELPOST_CALL stands before each one's name.
#if defined(_WIN32) && defined(REELPOST_BUILDING_LIBRARY)
#define REELPOST_EXPORT extern "C" __declspec(dllexport)
#elif defined(_WIN32) && defined(REELPOST_STATIC)
#define REELPOST_EXPORT extern "C"
#elif defined(_WIN32)
#define REELPOST_EXPORT extern "C" __declspec(dllimport)
#elif defined(REELPOST_BUILDING_LIBRARY)
#define REELPOST_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define REELPOST_EXPORT extern "C"
#endif
#if defined(_WIN32)
#define REELPOST_CALL __cdecl
#else
#define REELPOST_CALL
#endif

// Largest texts written into caller buffers, in UTF-16 units including the
// terminator. A sign-in reply or catalogue entry that would exceed them is
// refused where it enters, never truncated.
inline constexpr uint32_t REELPOST_MAX_AUTH_TOKEN = 2048;     // GetAuthToken
inline constexpr uint32_t REELPOST_MAX_USER_NAME = 256;       // GetUserName
inline constexpr uint32_t REELPOST_MAX_CATEGORY_TERM = 256;   // GetCategoryTerm
inline constexpr uint32_t REELPOST_MAX_CATEGORY_LABEL = 256;  // GetCategoryLabel
inline constexpr uint32_t REELPOST_MAX_WATCH_URL = 2048;      // GetWatchUrl
// SetSourceName accepts at most this many bytes before the terminator.
inline constexpr uint32_t REELPOST_MAX_SOURCE_NAME = 779;

// Upload result codes (signed 32-bit). 0 is success. Failures of the network
// or the file system are HRESULT_FROM_WIN32 of the Windows error number a
// Windows host would see, so code that compares codes works on both.
inline constexpr int32_t REELPOST_OK = 0;
// The sink's IsCancelled answered true.
inline constexpr int32_t E_UPLOAD_CANCELLED = static_cast<int32_t>(0x80040301u);
// The upload was never described: no auth_token or developer_key form field
// (SetVideoInfo was not called) or no file. Nothing was sent.
inline constexpr int32_t REELPOST_E_UPLOAD_NOT_DESCRIBED = static_cast<int32_t>(0x80070057u);
// The same number (E_INVALIDARG): a credential too long to send (the auth
// token or the developer key past 8192 bytes), or a title, description,
// keywords or category holding a control character that XML forbids (see
// SetVideoInfo). Nothing was sent.
inline constexpr int32_t REELPOST_E_INVALID_ARGUMENT = REELPOST_E_UPLOAD_NOT_DESCRIBED;
// The file grew or shrank while it was being uploaded, or was rewritten in
// place (its modification time changed); the upload stopped before sending
// a byte more or less than it announced, and before completing its body.
inline constexpr int32_t REELPOST_E_FILE_CHANGED = static_cast<int32_t>(0x800703EEu);
// The file is empty: the service refuses a video of no bytes. Nothing was
// sent.
inline constexpr int32_t REELPOST_E_FILE_EMPTY = static_cast<int32_t>(0x80070026u);
inline constexpr int32_t REELPOST_E_FILE_NOT_FOUND = static_cast<int32_t>(0x80070002u);
inline constexpr int32_t REELPOST_E_PATH_NOT_FOUND = static_cast<int32_t>(0x80070003u);
inline constexpr int32_t REELPOST_E_ACCESS_DENIED = static_cast<int32_t>(0x80070005u);
inline constexpr int32_t REELPOST_E_OUT_OF_MEMORY = static_cast<int32_t>(0x80070008u);
inline constexpr int32_t REELPOST_E_TIMEOUT = static_cast<int32_t>(0x80072EE2u);            // 12002
inline constexpr int32_t REELPOST_E_INVALID_URL = static_cast<int32_t>(0x80072EE5u);        // 12005
inline constexpr int32_t REELPOST_E_NAME_NOT_RESOLVED = static_cast<int32_t>(0x80072EE7u);  // 12007
inline constexpr int32_t REELPOST_E_OPERATION_CANCELLED =
    static_cast<int32_t>(0x80072EF1u);                                                   // 12017
inline constexpr int32_t REELPOST_E_CANNOT_CONNECT = static_cast<int32_t>(0x80072EFDu);  // 12029
inline constexpr int32_t REELPOST_E_CONNECTION_ABORTED =
    static_cast<int32_t>(0x80072EFEu);                                                     // 12030
inline constexpr int32_t REELPOST_E_CONNECTION_RESET = static_cast<int32_t>(0x80072EFFu);  // 12031
// TLS: the peer's certificate is outside its dates (12037), names another
// host (12038) or comes from an authority not trusted (12045); any other TLS
// failure is 12157.
inline constexpr int32_t REELPOST_E_CERT_DATE_INVALID = static_cast<int32_t>(0x80072F05u);
inline constexpr int32_t REELPOST_E_CERT_NAME_INVALID = static_cast<int32_t>(0x80072F06u);
inline constexpr int32_t REELPOST_E_INVALID_CA = static_cast<int32_t>(0x80072F0Du);
inline constexpr int32_t REELPOST_E_SECURITY_CHANNEL_ERROR = static_cast<int32_t>(0x80072F7Du);
// 12153: a header value (the auth token, the developer key) would have added
// header lines of its own. Nothing was sent.
inline constexpr int32_t REELPOST_E_INVALID_HEADER = static_cast<int32_t>(0x80072F79u);
// A REELPOST_* setting the upload needs holds a value the library cannot use
// (ReelpostGetUploadFailure names it). Nothing was sent.
inline constexpr int32_t REELPOST_E_BAD_SETTING = static_cast<int32_t>(0x8007064Au);
// Wait() on a job whose thread was never started (returned at once).
inline constexpr uint32_t REELPOST_WAIT_NOT_STARTED = 0x80070006u;
// Wait() called on the job's own worker thread (from a sink call), which
// could never return.
inline constexpr uint32_t REELPOST_WAIT_ON_OWN_THREAD = 0x8007046Bu;

// The account object. Operations return 1 for success and 0 for failure
// unless noted. Call one object from one thread at a time.
class IYouTubeInfo {
 public:
  // 0: load shown labels for categories from a language file; 0 when nothing
  // exists at the path.
  virtual int32_t LoadCategoryLanguage(const ReelpostChar* path) = 0;
  // 1-3: identity presented to the service; 0 for a null pointer. A source
  // name longer than REELPOST_MAX_SOURCE_NAME bytes is refused with 0.
  virtual int32_t SetSourceName(const char* name) = 0;
  virtual int32_t SetClientId(const char* id) = 0;
  virtual int32_t SetDeveloperKey(const char* key) = 0;
  // 4: sign in; on success the account holds auth token, user name and
  // upload address. Blocks for the exchange.
  virtual int32_t Login(const ReelpostChar* email, const ReelpostChar* password) = 0;
  // 5: buffer of REELPOST_MAX_AUTH_TOKEN units; 0 when signed out.
  virtual int32_t GetAuthToken(ReelpostChar* out) = 0;
  // 6: buffer of REELPOST_MAX_USER_NAME units; 0 when the name is empty.
  virtual int32_t GetUserName(ReelpostChar* out) = 0;
  // 7: download the category catalogue (no sign-in needed).
  virtual int32_t FetchCategories() = 0;
  // 8: describe the next upload; null counts as empty. Privacy "private"
  // (any case) makes the video private. 1, or 0 when the title, description,
  // keywords or category holds a control character other than TAB, LF and
  // CR (U+0001-U+0008, U+000B, U+000C, U+000E-U+001F), which no XML document
  // may hold: an upload made from the account then fails with
  // REELPOST_E_INVALID_ARGUMENT before sending anything, and
  // ReelpostGetLastFailure reports REELPOST_FAILURE_BAD_ARGUMENT.
  virtual int32_t SetVideoInfo(const ReelpostChar* title, const ReelpostChar* description,
                               const ReelpostChar* keywords, const ReelpostChar* category,
                               const ReelpostChar* privacy) = 0;
  // 9: 1 when the URL answered (any HTTP status) within about 5.5 s.
  virtual int32_t CheckConnection(const ReelpostChar* url) = 0;
  // 10: number of categories (-1 if it does not fit).
  virtual int32_t GetCategoryCount() = 0;
  // 11-12: buffers of REELPOST_MAX_CATEGORY_TERM / _LABEL units; 0 and the
  // buffer untouched for an index outside 0..count-1.
  virtual int32_t GetCategoryTerm(int32_t index, ReelpostChar* out) = 0;
  virtual int32_t GetCategoryLabel(int32_t index, ReelpostChar* out) = 0;
  // 13: create (or find by title) a playlist. *idOut points at the account's
  // playlist id text, valid until the next call or the account's release.
  // A title or summary holding such a control character is refused with 0
  // before anything is sent (REELPOST_FAILURE_BAD_ARGUMENT).
  virtual int32_t CreatePlaylist(const ReelpostChar* title, const ReelpostChar* summary,
                                 const ReelpostChar** idOut) = 0;
  // 14: 1 when the service accepted the video into the playlist (2xx).
  virtual int32_t AddVideoToPlaylist(const ReelpostChar* videoId,
                                     const ReelpostChar* playlistId) = 0;

 protected:
  ~IYouTubeInfo() = default;  // release only through ReleaseYouTubeInfo
};

// Progress of a running upload, implemented by the host. Every call arrives
// on the thread that runs the upload. Text pointers are valid only during
// the call. Counts are unsigned 32-bit and saturate at 0xFFFFFFFF; times are
// in 500-ms periods and rates in bytes per 500-ms period.
class UploadProgress {
 public:
  virtual void OnResolvingName(const ReelpostChar* hostName) = 0;      // 0
  virtual void OnNameResolved(const ReelpostChar* address) = 0;        // 1
  virtual void OnConnectingToServer(const ReelpostChar* address) = 0;  // 2
  virtual void OnConnectedToServer(const ReelpostChar* address) = 0;   // 3
  virtual void OnSendingRequest() = 0;                                 // 4
  virtual void OnRequestSent(uint32_t byteCount) = 0;                  // 5
  virtual void OnReceivingResponse() = 0;                              // 6
  virtual void OnResponseReceived(uint32_t byteCount) = 0;             // 7
  virtual void OnClosingConnection() = 0;                              // 8
  virtual void OnConnectionClosed() = 0;                               // 9
  virtual void OnFileStart(const ReelpostChar* filePath) = 0;          // 10
  virtual void OnFileProgress(const ReelpostChar* filePath, uint32_t fileBytesSent,
                              uint32_t fileBytes, uint32_t fileTimeLeft, uint32_t totalBytesSent,
                              uint32_t totalBytes, uint32_t totalTimeLeft,
                              uint32_t rate) = 0;                                 // 11
  virtual void OnFileComplete(const ReelpostChar* filePath, int32_t result) = 0;  // 12
  // 13: asked before the first chunk and after every chunk; true stops the
  // upload with E_UPLOAD_CANCELLED. While a write makes no progress for a
  // second, it is also asked every 500 ms; once the whole file is sent, a
  // second later and then every 500 ms until the reply is in, however the
  // reply comes. A stop then comes after the whole file was sent: the
  // service may still publish the video.
  virtual bool IsCancelled() = 0;
  virtual void OnReservedText(const ReelpostChar* first, const ReelpostChar* second) = 0;  // 14
  virtual void OnReservedSignal() = 0;                                                     // 15

 protected:
  ~UploadProgress() = default;
};

class BackgroundUploadProgress : public UploadProgress {
 public:
  // 16: once at the end of every run, with the run's result.
  virtual void OnBackgroundUploadComplete(int32_t result) = 0;

 protected:
  ~BackgroundUploadProgress() = default;
};

// An upload job. Start then Wait, or call Run on a thread of your own.
class IGDataUploadThread {
 public:
  // 0: buffer of REELPOST_MAX_WATCH_URL units; receives the watch-page
  // address of the uploaded video, or an empty text.
  virtual void GetWatchUrl(ReelpostChar* buffer) = 0;
  // 1: run the upload on the calling thread; returns its result code.
  virtual int32_t Run() = 0;
  // 2: wait for the worker; returns Run's result bits, any number of times.
  // REELPOST_WAIT_NOT_STARTED at once when the job was never started.
  virtual uint32_t Wait() = 0;
  // 3: start the worker thread; false if it could not start or already was.
  virtual bool Start() = 0;
  // 4: HTTP status of the service's reply; -1 when none was read.
  virtual int32_t GetHttpStatus() = 0;

 protected:
  ~IGDataUploadThread() = default;
};

// Account objects: null when memory is exhausted. Release accepts null.
REELPOST_EXPORT IYouTubeInfo* REELPOST_CALL CreateYouTubeInfo();
REELPOST_EXPORT void REELPOST_CALL ReleaseYouTubeInfo(IYouTubeInfo* account);

// Upload jobs for a signed-in, described account. The job copies what it
// will send (target, token, metadata, file path) from the account now: the
// account may describe its next video, be released, or other jobs (of any
// account) run at the same time. The sink must outlive the run. Null for a
// null argument or exhausted memory. The second form reaches the sink
// through a copying proxy.
REELPOST_EXPORT IGDataUploadThread* REELPOST_CALL CreateGDataUploadThread(
    BackgroundUploadProgress* sink, IYouTubeInfo* account, const ReelpostChar* filePath);
REELPOST_EXPORT IGDataUploadThread* REELPOST_CALL CreateGDataUploadThread2(
    BackgroundUploadProgress* sink, IYouTubeInfo* account, const ReelpostChar* filePath);
// Call only after Wait has returned, or when the job was never started.
REELPOST_EXPORT void REELPOST_CALL ReleaseGDataUploadThread(IGDataUploadThread* job);

// ---------------------------------------------------------------------------
// Extensions. Beside the five functions above, the library exports these,
// all with C linkage and names beginning with "Reelpost". They add no slot to
// the interfaces and change nothing the five functions or the slots return.
// ---------------------------------------------------------------------------

#define REELPOST_VERSION_MAJOR 0
#define REELPOST_VERSION_MINOR 2
#define REELPOST_VERSION_PATCH 0

// The library's version as "MAJOR.MINOR.PATCH", for a host that loads it at
// run time; static text.
REELPOST_EXPORT const char* REELPOST_CALL ReelpostGetVersion();

// What kind of failure an operation met.
inline constexpr int32_t REELPOST_FAILURE_NONE = 0;
inline constexpr int32_t REELPOST_FAILURE_NETWORK = 1;    // name, connection, proxy, reset
inline constexpr int32_t REELPOST_FAILURE_TLS = 2;        // certificate or TLS channel
inline constexpr int32_t REELPOST_FAILURE_TIMEOUT = 3;    // inactivity time-out or deadline
inline constexpr int32_t REELPOST_FAILURE_SERVICE_REFUSED = 4;  // the service said no
inline constexpr int32_t REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD = 5;
inline constexpr int32_t REELPOST_FAILURE_BAD_ARGUMENT = 6;  // the input cannot be sent
inline constexpr int32_t REELPOST_FAILURE_BAD_SETTING = 7;   // a REELPOST_* variable is unusable
inline constexpr int32_t REELPOST_FAILURE_CANCELLED = 8;     // the host asked to stop
inline constexpr int32_t REELPOST_FAILURE_FILE = 9;          // the file cannot be read

// Sizes of the failure's text fields, in units including the terminator. A
// value too long for its field is left empty.
inline constexpr uint32_t REELPOST_MAX_SETTING_NAME = 64;
inline constexpr uint32_t REELPOST_MAX_SERVICE_ERROR = 64;
inline constexpr uint32_t REELPOST_MAX_SERVICE_URL = 2048;
inline constexpr uint32_t REELPOST_MAX_CAPTCHA_TOKEN = 1024;
inline constexpr uint32_t REELPOST_MAX_CAPTCHA_URL = 2048;
inline constexpr uint32_t REELPOST_MAX_ERROR_DOMAIN = 256;
inline constexpr uint32_t REELPOST_MAX_ERROR_CODE = 256;
inline constexpr uint32_t REELPOST_MAX_ERROR_LOCATION = 1024;
inline constexpr uint32_t REELPOST_MAX_FAILURE_DETAIL = 256;

// Set `size` to sizeof(ReelpostFailure) before the call: the library fills
// only the fields that lie within it, so a host built against an older,
// shorter struct keeps working. Fields may be added at the end.
struct ReelpostFailure {
  uint32_t size;
  int32_t kind;        // REELPOST_FAILURE_*
  int32_t result;      // HRESULT of the platform failure; 0 when the transport worked
  int32_t httpStatus;  // -1 without a reply
  char setting[REELPOST_MAX_SETTING_NAME];  // BAD_SETTING: the variable's name
  // A refused sign-in: the reply's Error=, Url=, CaptchaToken= and CaptchaUrl=.
  ReelpostChar serviceError[REELPOST_MAX_SERVICE_ERROR];
  ReelpostChar serviceUrl[REELPOST_MAX_SERVICE_URL];
  ReelpostChar captchaToken[REELPOST_MAX_CAPTCHA_TOKEN];
  ReelpostChar captchaUrl[REELPOST_MAX_CAPTCHA_URL];
  // An upload the service refused with an error document: its first error.
  ReelpostChar errorDomain[REELPOST_MAX_ERROR_DOMAIN];
  ReelpostChar errorCode[REELPOST_MAX_ERROR_CODE];
  ReelpostChar errorLocation[REELPOST_MAX_ERROR_LOCATION];
  // A resumable upload: the sends and session exchanges it tried (0 for a
  // single-request upload or an account operation).
  uint32_t attempts;
  // What to do about it, in words for a person; empty when there is nothing
  // to add. BAD_SETTING: why the value cannot be used and what form is
  // accepted ("'accounts example' holds a space; give a host name, and use
  // REELPOST_CONNECT_TO for a port"); a secret's value is never shown, only
  // its length. A connection refused (REELPOST_E_CANNOT_CONNECT): the address
  // dialled, after REELPOST_CONNECT_TO ("127.0.0.1:8443"). An upload's
  // SERVICE_REFUSED without an error document: the first non-empty line of
  // the reply's text (of an HTML body, its first text), at most 200 bytes,
  // control characters replaced by '?', the credentials sent blanked out.
  ReelpostChar detail[REELPOST_MAX_FAILURE_DETAIL];
};

// What made the account's last Login, FetchCategories, CreatePlaylist,
// AddVideoToPlaylist or CheckConnection fail (each resets it when it starts),
// or a SetVideoInfo refuse its texts.
// 1 when there is a failure to report and `failure` was filled; 0 when the
// last operation succeeded, or for a null argument or a size too small for
// the first four fields (then nothing is written).
REELPOST_EXPORT int32_t REELPOST_CALL ReelpostGetLastFailure(IYouTubeInfo* account,
                                                             ReelpostFailure* failure);

// Login with the answer to a CAPTCHA: the sign-in exchange with the token
// from the refused sign-in's failure (captchaToken) and the user's answer
// added to the form. Same result and state as Login.
REELPOST_EXPORT int32_t REELPOST_CALL ReelpostLoginWithCaptcha(IYouTubeInfo* account,
                                                               const ReelpostChar* email,
                                                               const ReelpostChar* password,
                                                               const ReelpostChar* captchaToken,
                                                               const ReelpostChar* captchaAnswer);

// Stops the account's network operation in flight: a sign-in (Login,
// ReelpostLoginWithCaptcha), FetchCategories, CreatePlaylist,
// AddVideoToPlaylist or CheckConnection; callable from any thread, while that
// call blocks in another. The stopped call returns 0 within about a second,
// with the failure kind REELPOST_FAILURE_CANCELLED; a cancel that comes once
// its last exchange is over changes nothing and is not kept. With none in
// flight the cancel is kept: the next of these operations to start returns 0
// at once with that kind and uses it up (one refused for a REELPOST_*
// setting leaves it kept); the one after runs as usual. A stop ends an
// exchange where it is, so the service may have acted on a request already
// sent: a stopped CreatePlaylist hands out an empty id, yet the playlist may
// exist (a later CreatePlaylist of that title finds it rather than making a
// second); a stopped AddVideoToPlaylist may have added the video; a playlist
// that CreatePlaylist returned stays when the AddVideoToPlaylist after it is
// stopped. Other calls neither end nor use up a kept cancel (an upload job
// stops through its sink's IsCancelled).
// 1 when a call was in flight; 0 when the cancel was kept, or for a null
// account.
REELPOST_EXPORT int32_t REELPOST_CALL ReelpostCancelOperation(IYouTubeInfo* account);

// What made a finished upload job fail (after Wait or Run returned), in the
// terms ReelpostGetLastFailure uses for an account. A reply of 2xx that names
// no video counts as a reply not understood.
REELPOST_EXPORT int32_t REELPOST_CALL ReelpostGetUploadFailure(IGDataUploadThread* job,
                                                               ReelpostFailure* failure);

// ---------------------------------------------------------------------------
// Resumable uploads.
//
// By default a job sends the file in one multipart POST, and a lost
// connection loses everything sent. A resumable upload first opens a session
// on the upload host (a POST of the video's description, answered with the
// session's address), then PUTs the file's bytes to that address; after a
// reset, a time-out, a reply cut short or a 500, 502, 503 or 504 it asks the
// service how many bytes it holds and sends only the rest. The service's
// count is trusted, never the library's own. A session the service no
// longer knows (404, 410) is replaced by one new session from byte 0, once;
// any other 4xx ends the upload as refused, without retrying.
//
// Waits between attempts grow from 1 s to at most 60 s (drawn at random up
// to that bound) and start again at 1 s once an attempt moved bytes the
// service acknowledged; the job gives up after 8 attempts in a row that moved
// none, or 30 minutes without one, with the last attempt's result. IsCancelled
// is asked every 500 ms during a wait. Before every resumed send the file
// must still have the size and modification time it had at the start, else
// the result is REELPOST_E_FILE_CHANGED. The session address must be on the
// upload host, with the scheme REELPOST_USE_HTTPS gives and its own port;
// any other is refused before anything is sent to it (the PUTs carry the
// auth token).
//
// The sink hears OnFileStart, OnFileComplete and OnBackgroundUploadComplete
// once per job, as in a single-request upload. The connection events (0 to
// 9) come once per exchange: the session's POST, each PUT, each question
// where the service stands. fileBytesSent and totalBytesSent never go back:
// after a resume they stay at the last value reported until the bytes sent
// pass it. The result, GetHttpStatus and GetWatchUrl are the last
// exchange's, read as a single-request upload's are.
//
// REELPOST_UPLOAD_MODE=resumable in the environment makes it every job's
// default ("single", the default, keeps the one POST; any other value fails
// the upload with REELPOST_E_BAD_SETTING before anything is sent).
// ---------------------------------------------------------------------------

inline constexpr int32_t REELPOST_UPLOAD_MODE_DEFAULT = 0;  // as REELPOST_UPLOAD_MODE says
inline constexpr int32_t REELPOST_UPLOAD_MODE_SINGLE = 1;
inline constexpr int32_t REELPOST_UPLOAD_MODE_RESUMABLE = 2;

// Largest session address, in units including the terminator.
inline constexpr uint32_t REELPOST_MAX_SESSION_URL = 2048;

// Chooses the job's mode. 1 on success; 0 for a null job, an unknown mode,
// or a job already started or run.
REELPOST_EXPORT int32_t REELPOST_CALL ReelpostSetUploadMode(IGDataUploadThread* job, int32_t mode);

// Makes the job resumable and continues the session at `sessionUrl`, which
// an earlier job (perhaps of an earlier process) opened for the same file:
// the job first asks the service where it stands. 1 on success; 0 for a null
// argument, an address longer than REELPOST_MAX_SESSION_URL - 1 units, or a
// job already started or run. An address the rules above refuse fails the
// run with REELPOST_E_INVALID_URL, sending nothing.
REELPOST_EXPORT int32_t REELPOST_CALL ReelpostResumeUploadSession(IGDataUploadThread* job,
                                                                  const ReelpostChar* sessionUrl);

// Set `size` to sizeof(ReelpostResumableProgress) before the call; fields
// past it are not written. Fields may be added at the end.
struct ReelpostResumableProgress {
  uint32_t size;
  uint32_t attempts;            // sends and session exchanges tried so far
  uint32_t fruitlessAttempts;   // of them, the last ones in a row that moved no acknowledged byte
  uint32_t nextAttemptMs;       // while waiting: milliseconds until the next attempt; else 0
  uint64_t bytesAcknowledged;   // file bytes the service said it holds
  uint64_t bytesSent;           // file bytes sent in all, those sent again included
  // The session's address once the service gave one (keep it to resume
  // after a crash); empty before.
  ReelpostChar sessionUrl[REELPOST_MAX_SESSION_URL];
};

// The progress of a resumable job, while it runs (from any thread) or after.
// 1 when `progress` was filled; 0 for a null argument, a size too small for
// the first field, or a job that is not resumable.
REELPOST_EXPORT int32_t REELPOST_CALL
ReelpostGetResumableProgress(IGDataUploadThread* job, ReelpostResumableProgress* progress);

#endif  // REELPOST_REELPOST_H
