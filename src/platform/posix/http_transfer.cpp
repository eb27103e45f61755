// The libcurl backend of HttpTransfer: a private multi handle per exchange
// (a shared exchange borrows the one kept with its share), driven on the
// calling thread.
//
// - libcurl is only ever called from the thread making the step; other
//   threads reach the transfer only through Wake().
// - A failed transfer has no easy handle left.
// - At most kReplyBufferLimit reply bytes (plus one delivery) are buffered:
//   beyond that the receive side is paused until the caller reads.
// - Status events are queued by libcurl's callbacks and delivered between
//   perform rounds.
#include "platform/http_transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/http_header_block.h"
#include "platform/http_poll_hook.h"
#include "platform/posix/shared_connections.h"
#include "platform/posix/system_errors.h"
#include "platform/reply_buffer.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/time_limits.h"

namespace reelpost::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds each wait so close signals and our own deadline are looked at even
// when a wake-up is lost.
constexpr std::chrono::milliseconds kPollInterval{100};

// A streamed body passes through libcurl's upload buffer; a large one means
// fewer read callbacks, sends and poll rounds per chunk.
constexpr long kStreamedUploadBufferBytes = 2L << 20;

void InitialiseCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct StringListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using StringList = std::unique_ptr<curl_slist, StringListDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

bool Append(StringList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  (void)list.release();
  list.reset(head);
  return true;
}

// libcurl drops a custom header whose value is empty ("Name:") and sends an
// empty one for "Name;". Added lines must reach the wire as the caller wrote
// them, so empty values take the second form.
std::string CurlHeaderLine(const std::string& line) {
  const std::string name(HeaderName(line));
  if (HeaderValue(line).empty()) return name + ";";
  return name + line.substr(line.find(':'));
}

// libcurl adds Expect, Accept and a form Content-Type on its own; an empty
// "Name:" entry suppresses each unless the caller added that header.
bool BuildHeaderList(const std::vector<std::string>& lines, StringList& list) {
  for (const auto& line : lines) {
    if (!Append(list, CurlHeaderLine(line))) return false;
  }
  for (const char* name : {"Expect", "Accept", "Content-Type"}) {
    if (FindHeaders(lines, name).empty() && !Append(list, std::string(name) + ":")) return false;
  }
  return true;
}

std::string NumericAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address->sa_family == AF_INET) {
    raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  } else if (address->sa_family == AF_INET6) {
    raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  }
  if (raw == nullptr || inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) return {};
  return text;
}

// "ADDRESS:PORT", the address of an IPv6 one in brackets.
std::string AddressWithPort(const sockaddr* address) {
  const std::string numeric = NumericAddress(address);
  if (numeric.empty()) return numeric;
  if (address->sa_family == AF_INET6) {
    return "[" + numeric + "]:" +
           std::to_string(ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port));
  }
  return numeric + ":" +
         std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
}

int PeerPort(int socket_fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(socket_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  return -1;
}

// Whether the peer of an idle connection has closed or reset it. A paused
// upload is not watched by libcurl, so a peer that went away in between two
// pieces would otherwise only be noticed at the next time-out.
Status CheckPeerStillThere(int socket_fd) {
  if (socket_fd < 0) return Status::Ok();
  pollfd entry{socket_fd, POLLIN | POLLRDHUP, 0};
  if (poll(&entry, 1, 0) <= 0) return Status::Ok();
  if ((entry.revents & POLLERR) != 0) {
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(socket_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return Status(error == ECONNRESET ? kErrorInternetConnectionReset
                                      : kErrorInternetConnectionAborted);
  }
  if ((entry.revents & (POLLIN | POLLRDHUP | POLLHUP)) != 0) {
    // Bytes waiting (an early reply, TLS records) are libcurl's to read.
    char byte = 0;
    const ssize_t peeked = recv(socket_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return Status(kErrorInternetConnectionAborted);
    if (peeked < 0 && errno == ECONNRESET) return Status(kErrorInternetConnectionReset);
  }
  return Status::Ok();
}

// The numbers in a file under /proc/sys; none when it cannot be read.
std::vector<long> SysctlNumbers(const char* path) {
  std::vector<long> numbers;
  if (FILE* file = std::fopen(path, "re")) {
    long value = 0;
    while (std::fscanf(file, "%ld", &value) == 1) numbers.push_back(value);
    std::fclose(file);
  }
  return numbers;
}

// The send buffer a streamed upload asks for: the system's limit, when that
// is more than TCP's own tuning would reach (the kernel doubles what is
// asked, and a size that is set is no longer tuned). 0 to leave it alone.
int StreamedSendBufferBytes() {
  static const int bytes = [] {
    const std::vector<long> limit = SysctlNumbers("/proc/sys/net/core/wmem_max");
    const std::vector<long> tuning = SysctlNumbers("/proc/sys/net/ipv4/tcp_wmem");
    if (limit.size() != 1 || tuning.size() != 3) return 0;
    const long asked = limit[0];
    const bool raises =
        asked > 0 && asked <= std::numeric_limits<int>::max() && 2 * asked > tuning[2];
    return raises ? static_cast<int>(asked) : 0;
  }();
  return bytes;
}

// "HTTP/1.1 201 Created" gives 201; 0 when there is no three-digit code.
int32_t StatusOfStatusLine(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int32_t status = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

uint32_t ClampCount(uint64_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

class Transfer final : public HttpTransfer, public Waker {
 public:
  Transfer(EventSink sink, std::vector<std::shared_ptr<CloseSignal>> close_signals)
      : sink_(std::move(sink)), close_signals_(std::move(close_signals)) {
    InitialiseCurlOnce();
  }

  ~Transfer() override {
    Discard();
    own_multi_.reset();
  }

  void Wake() override {
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }

  Status Send(const TransferRequest& request, std::string_view body) override {
    if (stage_ != Stage::kIdle) return Status(kErrorInternetIncorrectHandleState);
    stage_ = Stage::kAwaitingReply;
    body_.assign(body);
    if (Status status = Configure(request); !status.ok()) return Fail(status);
    bool ok = true;
    if (body_.empty() && request.verb == "GET") {
      ok = SetOption(CURLOPT_HTTPGET, 1L);
    } else if (body_.empty() && request.verb == "HEAD") {
      ok = SetOption(CURLOPT_NOBODY, 1L);
    } else {
      ok = SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size())) &&
           SetOption(CURLOPT_POSTFIELDS, body_.c_str()) && SetVerbUnless(request.verb, "POST");
    }
    if (!ok) return Fail(Status(kErrorInternetInternalError));
    if (Status status = Start(request); !status.ok()) return Fail(status);
    Status status = Drive([this] { return reply_head_; });
    if (status.ok()) stage_ = Stage::kReplied;
    return status;
  }

  Status BeginSend(const TransferRequest& request, uint64_t total_length) override {
    if (stage_ != Stage::kIdle) return Status(kErrorInternetIncorrectHandleState);
    if (total_length > static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max())) {
      return Status(kErrorInvalidParameter);
    }
    stage_ = Stage::kSendingBody;
    streamed_ = true;
    total_length_ = total_length;
    if (Status status = Configure(request); !status.ok()) return Fail(status);
    const bool ok = SetOption(CURLOPT_POST, 1L) &&
                    SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total_length)) &&
                    SetOption(CURLOPT_READFUNCTION, &Transfer::ReadThunk) &&
                    SetOption(CURLOPT_READDATA, this) &&
                    SetOption(CURLOPT_UPLOAD_BUFFERSIZE, kStreamedUploadBufferBytes) &&
                    SetVerbUnless(request.verb, "POST");
    if (!ok) return Fail(Status(kErrorInternetInternalError));
    if (Status status = Start(request); !status.ok()) return Fail(status);
    return Drive([this] { return head_out_ || reply_head_; });
  }

  Status Write(std::span<const std::byte> piece) override {
    if (failure_) return *failure_;
    if (stage_ != Stage::kSendingBody) return Status(kErrorInternetIncorrectHandleState);
    if (piece.size() > total_length_ - written_) {
      return Status(kErrorInternetIncorrectHandleState);
    }
    if (piece.empty()) return Status::Ok();
    if (done_) return Status(kErrorInternetConnectionAborted);
    if (Status peer = CheckPeerStillThere(socket_); !peer.ok()) return Fail(peer);

    Queue(InternetStatus::kSendingRequest);
    piece_ = piece;
    piece_offset_ = 0;
    const uint64_t target = written_ + piece.size();
    Status status = UpdatePause(/*send_paused=*/false, recv_paused_);
    if (status.ok()) status = Drive([this, target] { return uploaded_ >= target; });
    piece_ = {};  // The caller's bytes are not ours past this call.
    if (!status.ok()) return status;
    written_ = target;
    Queue(InternetStatus::kRequestSent, {}, ClampCount(piece.size()));
    Flush();
    return Status::Ok();
  }

  Status End() override {
    if (failure_) return *failure_;
    if (stage_ != Stage::kSendingBody || written_ != total_length_) {
      return Status(kErrorInternetIncorrectHandleState);
    }
    stage_ = Stage::kAwaitingReply;
    Status status = Drive([this] { return reply_head_; });
    if (status.ok()) stage_ = Stage::kReplied;
    return status;
  }

  std::optional<int32_t> status_code() const override {
    return reply_head_ ? std::optional<int32_t>(status_code_) : std::nullopt;
  }
  const std::vector<std::string>& reply_header_lines() const override {
    return reply_header_lines_;
  }
  uint64_t body_bytes_handed() const override { return uploaded_; }

  Status QueryDataAvailable(std::size_t& bytes_available) override {
    bytes_available = 0;
    if (!reply_head_) return failure_ ? *failure_ : Status(kErrorInternetIncorrectHandleState);
    if (Buffered() == 0 && !done_ && !failure_) {
      Status status = Drive([this] { return Buffered() > 0 || done_; });
      if (!status.ok() && Buffered() == 0) return status;
    }
    if (Buffered() > 0) {
      bytes_available = Buffered();
      return Status::Ok();
    }
    return failure_ ? *failure_ : Status::Ok();
  }

  Status Read(std::span<std::byte> buffer, std::size_t& bytes_read) override {
    bytes_read = 0;
    std::size_t available = 0;
    if (Status status = QueryDataAvailable(available); !status.ok()) return status;
    bytes_read = reply_.Take(buffer);
    if (bytes_read == 0) return Status::Ok();
    // A failure to resume is kept for the next call; these bytes are good.
    (void)ResumeReceiving();
    return Status::Ok();
  }

  bool connected() const override { return connected_; }
  std::string dialled_address() const override { return dialled_; }

  void SetPollHook(PollHook hook) override { poll_hook_.SetHook(std::move(hook)); }
  void SetPollSchedule(PollSchedule schedule) override {
    poll_hook_.SetSchedule(schedule, Clock::now());
  }
  void SetDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

 private:
  enum class Stage { kIdle, kSendingBody, kAwaitingReply, kReplied };

  // --- setting up ---------------------------------------------------------

  template <typename Value>
  bool SetOption(CURLoption option, Value value) {
    return curl_easy_setopt(easy_.get(), option, value) == CURLE_OK;
  }

  bool SetVerbUnless(const std::string& verb, const char* implied) {
    return verb == implied || SetOption(CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  Status Configure(const TransferRequest& request) {
    // A mapping that does not parse is not half-used: nothing is sent.
    const auto connect_to = ConnectTo();
    if (!connect_to) return Status(kErrorInvalidParameter);
    const std::string ca_file = CaFile();
    if (request.shared_connections && !streamed_) share_ = LeaseShare(ca_file, *connect_to);
    if (share_) {
      multi_ = share_.multi();
    } else {
      own_multi_.reset(curl_multi_init());
      multi_ = own_multi_.get();
    }
    if (multi_ == nullptr) return Status(kErrorNotEnoughMemory);
    easy_.reset(curl_easy_init());
    if (!easy_) return Status(kErrorNotEnoughMemory);
    if (!BuildHeaderList(request.headers, headers_)) return Status(kErrorNotEnoughMemory);
    for (const auto& entry : *connect_to) {
      if (!Append(connect_to_, entry)) return Status(kErrorNotEnoughMemory);
    }
    receive_timeout_ = request.receive_timeout;
    head_time_limit_ = ScaledTimeLimit(kReplyHeadTimeLimit);

    bool ok =
        SetOption(CURLOPT_URL, request.url.c_str()) &&
        SetOption(CURLOPT_PROTOCOLS_STR, "http,https") &&
        SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
        SetOption(CURLOPT_FOLLOWLOCATION, 0L) &&
        SetOption(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
        SetOption(CURLOPT_PATH_AS_IS, 1L) && SetOption(CURLOPT_NOSIGNAL, 1L) &&
        // Closing during a name look-up must not wait for the resolver.
        SetOption(CURLOPT_QUICK_EXIT, 1L) && SetOption(CURLOPT_SSL_VERIFYPEER, 1L) &&
        SetOption(CURLOPT_SSL_VERIFYHOST, 2L) &&
        SetOption(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) &&
        SetOption(CURLOPT_HTTPHEADER, headers_.get()) &&
        SetOption(CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
        SetOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
        SetOption(CURLOPT_HEADERFUNCTION, &Transfer::HeaderThunk) &&
        SetOption(CURLOPT_HEADERDATA, this) &&
        SetOption(CURLOPT_WRITEFUNCTION, &Transfer::WriteThunk) && SetOption(CURLOPT_WRITEDATA, this) &&
        SetOption(CURLOPT_OPENSOCKETFUNCTION, &Transfer::OpenSocketThunk) &&
        SetOption(CURLOPT_OPENSOCKETDATA, this) &&
        SetOption(CURLOPT_PREREQFUNCTION, &Transfer::PrereqThunk) &&
        SetOption(CURLOPT_PREREQDATA, this) &&
        // The head as sent is only told to a debug function; with one
        // set, libcurl's verbose output goes nowhere else. It formats every
        // line of it, so it is on only where the head is needed: a stream
        // waits for its head to go out, and a listener is told its size.
        SetOption(CURLOPT_DEBUGFUNCTION, &Transfer::DebugThunk) && SetOption(CURLOPT_DEBUGDATA, this) &&
        SetOption(CURLOPT_VERBOSE, streamed_ || request.observed ? 1L : 0L);
    if (ok && !request.agent.empty()) ok = SetOption(CURLOPT_USERAGENT, request.agent.c_str());
    if (ok && !ca_file.empty()) ok = SetOption(CURLOPT_CAINFO, ca_file.c_str());
    if (ok && connect_to_) ok = SetOption(CURLOPT_CONNECT_TO, connect_to_.get());
    if (ok) ok = share_ ? UseShare() : TrackOwnSockets();
    return ok ? Status::Ok() : Status(kErrorInternetInternalError);
  }

  // libcurl keeps the close-socket callback on the connection, and a shared
  // connection outlives this transfer: it gets none, and its sockets are
  // libcurl's to close.
  bool UseShare() { return SetOption(CURLOPT_SHARE, share_.handle()); }

  bool TrackOwnSockets() {
    return SetOption(CURLOPT_CLOSESOCKETFUNCTION, &Transfer::CloseSocketThunk) &&
           SetOption(CURLOPT_CLOSESOCKETDATA, this);
  }

  Status Start(const TransferRequest& request) {
    if (curl_multi_add_handle(multi_, easy_.get()) != CURLM_OK) {
      return Status(kErrorInternetInternalError);
    }
    in_multi_ = true;
    Queue(InternetStatus::kResolvingName, request.host);
    return Status::Ok();
  }

  // --- driving ------------------------------------------------------------

  template <typename Predicate>
  Status Drive(Predicate satisfied) {
    if (failure_) return *failure_;
    ScopedWakerRegistration registration(*this, close_signals_);
    last_activity_ = Clock::now();
    while (true) {
      if (CloseRequested()) return Fail(Status(kErrorInternetOperationCancelled));
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        return Fail(Status(kErrorInternetInternalError));
      }
      RefreshUploaded();
      CollectCompletion();
      Flush();
      // A steady schedule holds even while every round satisfies the step.
      if (poll_hook_.steady() && PollHookAsksToStop()) {
        return Fail(Status(kErrorInternetOperationCancelled));
      }
      if (satisfied()) return Status::Ok();
      if (failure_) return *failure_;
      if (done_) return Status(kErrorInternetConnectionAborted);
      if (HeadTimeLimitPassed()) return Fail(Status(kErrorHttpInvalidServerResponse));
      if (ReceiveTimeoutExpired() || DeadlinePassed()) return Fail(Status(kErrorInternetTimeout));
      if (PollHookAsksToStop()) return Fail(Status(kErrorInternetOperationCancelled));
      if (Status status = Poll(); !status.ok()) return Fail(status);
    }
  }

  bool DeadlinePassed() const { return deadline_ && Clock::now() >= *deadline_; }

  bool PollHookAsksToStop() { return poll_hook_.AsksToStop(Clock::now(), last_activity_); }

  // Counted from the head's first line: libcurl hands over whole lines.
  bool HeadTimeLimitPassed() const {
    return head_started_ && !reply_head_ && Clock::now() - *head_started_ >= head_time_limit_;
  }

  bool CloseRequested() const {
    return std::any_of(close_signals_.begin(), close_signals_.end(),
                       [](const auto& signal) { return signal->closed(); });
  }

  // Our own receive time-out: libcurl's low-speed limit misfires while the
  // upload is paused, and it has no notion of "the connection took nothing".
  bool ReceiveTimeoutExpired() const {
    return connected_ && receive_timeout_.count() > 0 &&
           Clock::now() - last_activity_ >= receive_timeout_;
  }

  Status Poll() {
    auto wait = kPollInterval;
    const auto now = Clock::now();
    if (connected_ && receive_timeout_.count() > 0) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                last_activity_ + receive_timeout_ - now));
    }
    if (deadline_) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now));
    }
    if (head_started_ && !reply_head_) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                *head_started_ + head_time_limit_ - now));
    }
    wait = std::max(wait, std::chrono::milliseconds(1));
    int ready = 0;
    // A stale EINTR would turn a lasting poll failure into a busy loop.
    errno = 0;
    const CURLMcode code =
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), &ready);
    if (code == CURLM_OK || errno == EINTR) return Status::Ok();
    return Status(kErrorInternetInternalError);
  }

  void RefreshUploaded() {
    curl_off_t uploaded = 0;
    if (easy_ && curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
        static_cast<uint64_t>(uploaded) > uploaded_) {
      uploaded_ = static_cast<uint64_t>(uploaded);
      Touch();  // also when no debug function hears of the body going out
    }
  }

  // TLS failures are told apart by the certificate check's own verdict,
  // replies libcurl could not take by what had come of them.
  uint32_t TransferError(CURLcode code) const {
    if (head_refused_) return kErrorHttpInvalidServerResponse;
    long verify_result = 0;
    if (code == CURLE_PEER_FAILED_VERIFICATION &&
        curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &verify_result) == CURLE_OK) {
      return Win32ErrorFromCertificateVerdict(verify_result);
    }
    return Win32ErrorOfFailedTransfer(static_cast<int>(code),
                                      ReplySeen{.connected = connected_,
                                                .head_begun = head_started_.has_value(),
                                                .head_complete = reply_head_});
  }

  void CollectCompletion() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != easy_.get()) continue;
      done_ = true;
      if (message->data.result != CURLE_OK) {
        (void)Fail(Status(TransferError(message->data.result)));
        return;
      }
    }
  }

  Status Fail(Status status) {
    if (!failure_) failure_ = status;
    Discard();
    Flush();
    return *failure_;
  }

  void Discard() {
    if (easy_ && in_multi_) curl_multi_remove_handle(multi_, easy_.get());
    in_multi_ = false;
    easy_.reset();
    headers_.reset();
    connect_to_.reset();
  }

  Status UpdatePause(bool send_paused, bool recv_paused) {
    if (!easy_ || (send_paused == send_paused_ && recv_paused == recv_paused_)) {
      return Status::Ok();
    }
    send_paused_ = send_paused;
    recv_paused_ = recv_paused;
    const int mask = (send_paused ? CURLPAUSE_SEND : 0) | (recv_paused ? CURLPAUSE_RECV : 0);
    // Unpausing may hand buffered reply bytes to the write callback at once,
    // which may pause the receive side again.
    const CURLcode code = curl_easy_pause(easy_.get(), mask);
    if (code != CURLE_OK) return Fail(Status(Win32ErrorFromCurlCode(static_cast<int>(code))));
    return Status::Ok();
  }

  Status ResumeReceiving() {
    if (!recv_paused_ || Buffered() >= kReplyBufferLimit) return Status::Ok();
    return UpdatePause(send_paused_, false);
  }

  // --- reply buffer -------------------------------------------------------

  std::size_t Buffered() const { return reply_.size(); }

  // --- status events ------------------------------------------------------

  void Queue(InternetStatus status, std::string_view text = {}, uint32_t count = 0) {
    events_.push_back(TransferEvent{status, Utf8ToUtf16(text), count});
  }

  // Events that follow from counters rather than from one callback.
  void QueueProgress() {
    if (connected_ && head_out_ && !head_reported_) {
      if (streamed_) {
        Queue(InternetStatus::kRequestSent, {}, ClampCount(head_bytes_));
        head_reported_ = true;
      } else if (uploaded_ >= body_.size() || reply_bytes_ > 0) {
        Queue(InternetStatus::kRequestSent, {}, ClampCount(head_bytes_ + uploaded_));
        head_reported_ = true;
      }
    }
    if (reply_bytes_ > reported_reply_bytes_) {
      Queue(InternetStatus::kReceivingResponse);
      Queue(InternetStatus::kResponseReceived, {},
            ClampCount(reply_bytes_ - reported_reply_bytes_));
      reported_reply_bytes_ = reply_bytes_;
    }
  }

  void Flush() {
    QueueProgress();
    std::vector<TransferEvent> events;
    events.swap(events_);
    for (const auto& event : events) {
      try {
        if (sink_) sink_(event);
      } catch (...) {
        // A failing observer must not break the exchange it observes.
      }
    }
  }

  void Touch() { last_activity_ = Clock::now(); }

  // --- libcurl callbacks (called inside curl_multi_perform or curl_easy_pause)

  size_t OnHeader(std::string_view line) {
    reply_bytes_ += line.size();
    Touch();
    if (reply_head_) return line.size();  // trailers
    if (!head_started_) head_started_ = Clock::now();
    head_received_ += line.size();
    if (head_received_ > kMaxReplyHeadBytes || HeadTimeLimitPassed()) {
      head_refused_ = true;
      return 0;  // libcurl ends the transfer; TransferError tells why
    }
    CollectReplyHeadLine(line, reply_header_lines_);
    if (line.starts_with("HTTP/")) {
      pending_status_ = StatusOfStatusLine(line);
    } else if (line == "\r\n" || line == "\n") {
      if (pending_status_ / 100 != 1) {  // interim replies (100, 103) come before the real one
        reply_head_ = true;
        status_code_ = pending_status_;
      }
    }
    return line.size();
  }

  size_t OnWrite(const char* data, size_t size) {
    if (Buffered() >= kReplyBufferLimit) {
      recv_paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    reply_.Append(data, size);
    reply_bytes_ += size;
    Touch();
    return size;
  }

  size_t OnRead(char* buffer, size_t room) {
    if (piece_offset_ < piece_.size()) {
      const std::size_t count = std::min(room, piece_.size() - piece_offset_);
      std::memcpy(buffer, piece_.data() + piece_offset_, count);
      piece_offset_ += count;
      Touch();
      return count;
    }
    if (written_ + piece_offset_ >= total_length_) return 0;
    send_paused_ = true;
    return CURL_READFUNC_PAUSE;
  }

  curl_socket_t OnOpenSocket(curlsocktype purpose, curl_sockaddr* address) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    const std::string numeric = NumericAddress(&address->addr);
    if (!name_resolved_reported_) {
      Queue(InternetStatus::kNameResolved, numeric);
      name_resolved_reported_ = true;
    }
    Queue(InternetStatus::kConnectingToServer, numeric);
    dialled_ = AddressWithPort(&address->addr);
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    if (!share_) sockets_.push_back(fd);
    // A large send buffer keeps the link busy through the pause after each
    // chunk. Best effort: the default still works.
    if (streamed_) {
      if (const int send_buffer = StreamedSendBufferBytes(); send_buffer > 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
      }
    }
    return fd;
  }

  int OnCloseSocket(curl_socket_t fd) {
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
    if (fd == socket_) socket_ = -1;
    return close(fd);
  }

  int OnPrereq(const char* primary_ip, int primary_port) {
    connected_ = true;
    Touch();
    for (int fd : sockets_) {
      if (PeerPort(fd) == primary_port) socket_ = fd;
    }
    Queue(InternetStatus::kConnectedToServer, primary_ip);
    Queue(InternetStatus::kSendingRequest);
    return CURL_PREREQFUNC_OK;
  }

  void OnDebug(curl_infotype type, const char* data, size_t size) {
    if (type == CURLINFO_DATA_OUT) Touch();
    // Before the connection is up (a proxy tunnel) the head is not ours.
    if (type != CURLINFO_HEADER_OUT || !connected_ || head_out_) return;
    Touch();
    head_bytes_ += size;
    head_tail_.append(data, size);
    if (head_tail_.size() > 4) head_tail_.erase(0, head_tail_.size() - 4);
    head_out_ = head_tail_ == "\r\n\r\n";
  }

  static size_t HeaderThunk(char* data, size_t size, size_t count, void* self) {
    try {
      return static_cast<Transfer*>(self)->OnHeader(std::string_view(data, size * count));
    } catch (...) {
      return 0;
    }
  }
  static size_t WriteThunk(char* data, size_t size, size_t count, void* self) {
    try {
      return static_cast<Transfer*>(self)->OnWrite(data, size * count);
    } catch (...) {
      return 0;
    }
  }
  static size_t ReadThunk(char* buffer, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->OnRead(buffer, size * count);
  }
  static curl_socket_t OpenSocketThunk(void* self, curlsocktype purpose, curl_sockaddr* address) {
    try {
      return static_cast<Transfer*>(self)->OnOpenSocket(purpose, address);
    } catch (...) {
      return CURL_SOCKET_BAD;
    }
  }
  static int CloseSocketThunk(void* self, curl_socket_t fd) {
    return static_cast<Transfer*>(self)->OnCloseSocket(fd);
  }
  static int PrereqThunk(void* self, char* primary_ip, char* /*local_ip*/, int primary_port,
                         int /*local_port*/) {
    try {
      return static_cast<Transfer*>(self)->OnPrereq(primary_ip, primary_port);
    } catch (...) {
      return CURL_PREREQFUNC_ABORT;
    }
  }
  static int DebugThunk(CURL* /*easy*/, curl_infotype type, char* data, size_t size, void* self) {
    static_cast<Transfer*>(self)->OnDebug(type, data, size);
    return 0;
  }

  EventSink sink_;
  std::vector<std::shared_ptr<CloseSignal>> close_signals_;
  // Declared before the handles: it goes back to the pool after them. A
  // shared transfer is driven by the multi handle kept with its share.
  ShareLease share_;
  MultiHandle own_multi_;
  CURLM* multi_ = nullptr;
  EasyHandle easy_;
  StringList headers_;
  StringList connect_to_;
  bool in_multi_ = false;
  Stage stage_ = Stage::kIdle;
  std::optional<Status> failure_;
  bool done_ = false;

  std::chrono::milliseconds receive_timeout_{kDefaultReceiveTimeout};
  std::optional<Clock::time_point> deadline_;
  PollHookTimer poll_hook_;
  Clock::time_point last_activity_ = Clock::now();
  std::vector<TransferEvent> events_;

  // Connection. Sockets are tracked only when this transfer closes them.
  std::vector<int> sockets_;
  int socket_ = -1;
  bool name_resolved_reported_ = false;
  bool connected_ = false;
  std::string dialled_;

  // Request.
  std::string body_;
  bool streamed_ = false;
  uint64_t total_length_ = 0;
  uint64_t written_ = 0;   // bytes of completed Write calls
  uint64_t uploaded_ = 0;  // body bytes written to the connection
  std::span<const std::byte> piece_;
  std::size_t piece_offset_ = 0;
  bool send_paused_ = false;
  uint64_t head_bytes_ = 0;
  std::string head_tail_;
  bool head_out_ = false;
  bool head_reported_ = false;

  // Reply. The head's bounds count interim heads too.
  std::chrono::milliseconds head_time_limit_{kReplyHeadTimeLimit};
  std::optional<Clock::time_point> head_started_;
  std::size_t head_received_ = 0;
  bool head_refused_ = false;
  int32_t pending_status_ = 0;
  int32_t status_code_ = 0;
  std::vector<std::string> reply_header_lines_;
  bool reply_head_ = false;
  ReplyBuffer reply_;
  bool recv_paused_ = false;
  uint64_t reply_bytes_ = 0;
  uint64_t reported_reply_bytes_ = 0;
};

std::unique_ptr<HttpTransfer> HttpTransfer::Create(
    EventSink sink, std::vector<std::shared_ptr<CloseSignal>> close_signals) {
  return std::make_unique<Transfer>(std::move(sink), std::move(close_signals));
}

Status HttpTransfer::CheckUrl(const std::string& url, std::string& host) {
  InitialiseCurlOnce();
  const auto has_control = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
  };
  if (has_control(url)) return Status(kErrorInternetInvalidUrl);
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return Status(kErrorNotEnoughMemory);
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Status(kErrorInternetInvalidUrl);
  }
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) {
    return Status(kErrorInternetInvalidUrl);
  }
  const std::string scheme = CurlString(raw).get();
  if (scheme != "http" && scheme != "https") return Status(kErrorInternetInvalidUrl);
  raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
    return Status(kErrorInternetInvalidUrl);
  }
  host = CurlString(raw).get();
  // libcurl decodes the host and lets an escaped DEL ("%7F") through; it
  // would reach the Host header.
  return host.empty() || has_control(host) ? Status(kErrorInternetInvalidUrl) : Status::Ok();
}

}  // namespace reelpost::platform::detail
