// A synchronous, handle-shaped HTTP client driven on the calling thread;
// each backend provides it over its own system's HTTP stack (posix/ and
// windows/ say how). The handles nest: a session (agent,
// time-outs, status callback), a connection (host, port) made from it, a
// request (verb, object, added headers) made from the connection, and the URL
// handle for opening an address in one call. Declare them in that order so
// they close in the order request, connection, session.
//
// Every call blocks until its step is done or has failed. Closing a handle
// from another thread (through its closer) makes a call blocked on it, or on
// a handle made from it, return promptly with kErrorInternetOperationCancelled.
//
// TLS peers are always verified (chain and host name); failures are told
// apart as kErrorInternetInvalidCa, kErrorInternetSecCertCnInvalid,
// kErrorInternetSecCertDateInvalid and, for anything else,
// kErrorInternetSecurityChannelError. REELPOST_CA_FILE and
// REELPOST_CONNECT_TO apply to every exchange.
//
// Proxies are the system's: on Linux the usual http_proxy, https_proxy,
// all_proxy and no_proxy variables; on Windows the system's settings
// (INTERNET_OPEN_TYPE_PRECONFIG).
//
// Time limits given to the client pass through ScaledTimeLimit, so tests can
// shorten all of them at once (time_limits.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result_codes.h"

namespace reelpost::platform {

// Status notifications, numbered as a Windows host knows them.
enum class InternetStatus : uint32_t {
  kResolvingName = 10,       // text: the host name
  kNameResolved = 11,        // text: the numeric address
  kConnectingToServer = 20,  // text: the numeric address
  kConnectedToServer = 21,   // text: the numeric address
  kSendingRequest = 30,
  kRequestSent = 31,  // count: bytes handed to the connection
  kReceivingResponse = 40,
  kResponseReceived = 41,  // count: bytes received
  kClosingConnection = 50,
  kConnectionClosed = 51,
};

struct StatusNotification {
  uintptr_t context = 0;  // the context value of the handle that caused it
  InternetStatus status{};
  std::u16string_view text;  // statuses 10 to 21
  uint32_t count = 0;        // statuses 31 and 41
};

// Called on the thread that makes the client call, during that call.
using StatusCallback = std::function<void(const StatusNotification&)>;

// Asked during a blocking call on a request, on the calling thread, as its
// PollSchedule says. Answering true ends the call at once with
// kErrorInternetOperationCancelled, as a close would.
using PollHook = std::function<bool()>;
inline constexpr std::chrono::milliseconds kStallBeforePoll{1000};
inline constexpr std::chrono::milliseconds kPollHookInterval{500};

enum class PollSchedule {
  // Once no byte has been accepted or received for kStallBeforePoll, then
  // every kPollHookInterval while that lasts: a link that keeps moving
  // bytes never reaches it.
  kOnStall,
  // kStallBeforePoll after the schedule was set, then every
  // kPollHookInterval, whatever bytes move: for a wait that a peer sending
  // a byte now and then must not be able to hold.
  kSteady,
};

// Closes a handle from any thread; the first Close wins, later ones do
// nothing. Obtained from a handle, it may outlive it.
class HandleCloser {
 public:
  virtual ~HandleCloser() = default;
  virtual void Close() = 0;
};

namespace detail {
struct SessionState;
struct RequestState;
}  // namespace detail

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{60'000};
inline constexpr std::chrono::milliseconds kDefaultReceiveTimeout{30'000};

class InternetSession {
 public:
  explicit InternetSession(std::string agent);
  InternetSession(InternetSession&&) noexcept;
  InternetSession& operator=(InternetSession&&) noexcept;
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;
  ~InternetSession();

  // Longest wait for a connection to be set up.
  void SetConnectTimeout(std::chrono::milliseconds timeout);
  // Longest wait for the next byte of a reply, or for the connection to
  // take more of a request body.
  void SetReceiveTimeout(std::chrono::milliseconds timeout);
  void SetStatusCallback(StatusCallback callback);
  // Lets whole-body requests (Send, UrlHandle) of this session use cached
  // connections, TLS sessions and name look-ups, and leave their connection
  // for the next such request made under the same CA file, connection
  // mapping and proxy settings. A streamed send (BeginSend) always has a
  // connection of its own. A request that goes out on a cached connection
  // the server has meanwhile closed, with no reply byte back, is sent again
  // on a new one: opt in only for requests that may safely arrive twice.
  void SetSharedConnections(bool shared);

  std::shared_ptr<HandleCloser> closer() const;
  void Close();

 private:
  friend class HttpConnection;
  friend class UrlHandle;
  std::shared_ptr<detail::SessionState> state_;
};

// A host and port to make requests to; nothing connects until a request is
// sent. It makes no notifications of its own: they carry the context of the
// request that caused them.
class HttpConnection {
 public:
  HttpConnection(InternetSession& session, std::string host, uint16_t port);
  HttpConnection(HttpConnection&&) noexcept;
  HttpConnection& operator=(HttpConnection&&) noexcept;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection();

 private:
  friend class HttpRequest;
  std::shared_ptr<detail::SessionState> session_;
  std::string host_;
  uint16_t port_ = 0;
};

class HttpRequest {
 public:
  // `secure` selects HTTPS. The object is the path and query, sent as given.
  HttpRequest(HttpConnection& connection, std::string verb, std::string object, bool secure,
              uintptr_t context = 0);
  HttpRequest(HttpRequest&&) noexcept;
  HttpRequest& operator=(HttpRequest&&) noexcept;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  ~HttpRequest();

  // Adds header lines, split at LF (CRs just before an LF belong to the line
  // end). A line holding another CR, a NUL or no colon fails with
  // kErrorHttpInvalidHeader and adds nothing.
  Status AddHeaders(std::string_view block);

  // Sends the head and the whole body; returns once the reply head arrived.
  Status Send(std::string_view body = {});

  // Streamed body: announce the total, then Write pieces, then End. Write
  // returns when the piece has been handed to the connection; writing past
  // the announced total fails. End returns once the reply head arrived.
  Status BeginSend(uint64_t total_length);
  Status Write(std::span<const std::byte> piece, std::size_t& bytes_written);
  Status End();
  // Body bytes handed to the connection so far, those of a Write that failed
  // part-way included.
  uint64_t BodyBytesHanded() const;
  // "ADDRESS:PORT" the last connection attempt went to (after
  // REELPOST_CONNECT_TO, or the proxy's); empty before one. For a failure
  // to name where it could not connect.
  std::string DialledAddress() const;

  // The reply's status code, once a reply head has arrived.
  std::optional<int32_t> StatusCode() const;
  // The value of the reply's first header line named `name` (ASCII case
  // ignored), without surrounding blanks; nothing before a reply head
  // arrived or when it has no such line.
  std::optional<std::string> ReplyHeader(std::string_view name) const;

  // Every blocking call of the request, from the next one on.
  void SetPollHook(PollHook hook);
  // kOnStall until set otherwise; a steady schedule counts from this call
  // (from the send, when set before it).
  void SetPollSchedule(PollSchedule schedule);
  // The request must be done within `limit` from now: a call still blocked
  // then fails with kErrorInternetTimeout, and so does every later one. A
  // later SetTimeLimit replaces the earlier limit.
  void SetTimeLimit(std::chrono::milliseconds limit);

  // Waits until reply bytes are available; 0 at the end of the reply.
  Status QueryDataAvailable(std::size_t& bytes_available);
  // Reads reply bytes; bytes_read 0 at the end of the reply.
  Status Read(std::span<std::byte> buffer, std::size_t& bytes_read);

  std::shared_ptr<HandleCloser> closer() const;
  void Close();

 private:
  std::shared_ptr<detail::RequestState> state_;
};

// Opens an absolute http or https address with a GET; succeeds as soon as a
// reply head has arrived, whatever its status. No body is read.
class UrlHandle {
 public:
  // `dialled`, when given, receives HttpRequest::DialledAddress's text.
  static UrlHandle Open(InternetSession& session, std::string_view url, Status& status,
                        std::string* dialled = nullptr);

  UrlHandle() = default;
  UrlHandle(UrlHandle&&) noexcept;
  UrlHandle& operator=(UrlHandle&&) noexcept;
  ~UrlHandle();

  bool is_open() const { return state_ != nullptr; }
  std::optional<int32_t> StatusCode() const;
  std::shared_ptr<HandleCloser> closer() const;
  void Close();

 private:
  std::shared_ptr<detail::RequestState> state_;
};

// Splits an absolute URL without decoding anything. False when it does not
// parse; components that are absent come back empty (port 0 when not given).
struct UrlParts {
  std::u16string scheme, user, password, host, path, extra;  // extra: "?query#fragment"
  uint16_t port = 0;
};
bool CrackUrl(std::u16string_view url, UrlParts& parts);

// Closes every cached connection no request is using, so a test can count
// descriptors or connections afterwards; one in use closes when its request
// ends.
void FlushSharedConnections();

}  // namespace reelpost::platform
