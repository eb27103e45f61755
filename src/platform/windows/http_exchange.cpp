#include "platform/windows/http_exchange.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/http_header_block.h"
#include "platform/http_transfer.h"
#include "platform/result_codes.h"
#include "platform/text.h"
#include "platform/windows/close_queue.h"
#include "platform/windows/reply_head_scan.h"

namespace reelpost::platform::windows {
namespace {

// A fresh exchange every time: nothing from or into the cache, no cookies,
// no dialogs, no redirect or authentication WinInet would carry out on its
// own.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_AUTH;

// How often the wait for a whole head looks again: at most this long after
// the exchange was abandoned, and between two looks at a head that is
// there only in part (readiness says nothing about new bytes then).
constexpr std::chrono::milliseconds kHeadPoll{100};
constexpr std::chrono::milliseconds kPartialHeadPoll{2};

// Statuses the calling thread has a use for; the others are not queued.
bool IsRelayed(DWORD status) {
  switch (status) {
    case INTERNET_STATUS_NAME_RESOLVED:
    case INTERNET_STATUS_CONNECTING_TO_SERVER:
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
    case INTERNET_STATUS_SENDING_REQUEST:
    case INTERNET_STATUS_REQUEST_SENT:
      return true;
    default:
      return false;
  }
}

// The texts come as ANSI even through the wide callback; a wide one would
// have a zero second byte (the texts are numeric addresses).
std::u16string StatusText(const void* info, DWORD length) {
  if (info == nullptr || length == 0) return {};
  const auto* bytes = static_cast<const char*>(info);
  if (length >= 2 && bytes[1] == '\0') {
    const auto* wide = static_cast<const char16_t*>(info);
    return std::u16string(wide, std::find(wide, wide + length / 2, u'\0'));
  }
  // Both branches stop at the first zero unit, so a length that counts the terminator does not
  // carry it into the text.
  return AnsiToWide(std::string_view(bytes, std::find(bytes, bytes + length, '\0') - bytes));
}

// The error of the WinInet call that just failed; a failure must never read
// as success.
uint32_t LastError() {
  // Has to run before any other system call, which could overwrite the thread's error number.
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<uint32_t>(error) : uint32_t{kErrorInternetInternalError};
}

bool SetNumber(HINTERNET handle, DWORD option, uint32_t value) {
  DWORD number = value;
  return InternetSetOptionA(handle, option, &number, sizeof number) != FALSE;
}

std::optional<std::string> QueryText(HINTERNET request, DWORD query) {
  DWORD size = 0;
  // Asking without a buffer is expected to fail with "insufficient buffer" and to set the size
  // needed. Any other result, such as a header that is absent, means there is no text.
  if (HttpQueryInfoA(request, query, nullptr, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::string text(size, '\0');
  if (!HttpQueryInfoA(request, query, text.data(), &size, nullptr)) return std::nullopt;
  // The first call's size includes the terminator, the second's does not, so this cuts it off.
  text.resize(size);
  return text;
}

// The chain the server presented. Wine keeps the one of its first connection
// to the server (name and port) for the whole process, whatever a later
// connection presents; Windows gives the request's own.
ChainContext QueryServerChain(HINTERNET request, uint32_t& error) {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  DWORD size = sizeof chain;
  const bool got =
      InternetQueryOptionA(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &size);
  error = got ? 0 : LastError();
  return ChainContext(got ? chain : nullptr);
}

uint32_t Verdict(const ChainContext& chain, const ServerChainPolicy& policy) {
  try {
    return CheckServerChain(chain.get(), policy);
  } catch (...) {
    return kErrorInternetSecurityChannelError;  // unchecked is refused
  }
}

void CloseInOrder(InternetHandles& handles) {
  handles.request.reset();
  handles.connection.reset();
  handles.session.reset();
}

// Closes the handles on the close queue, `keep_alive` (the callback
// context) held until they are closed. Beyond the queue's bound they are
// left open for the process to reclaim, their callback taken off first so
// WinInet never calls into an exchange that is gone; an abandoned exchange's
// connection was cut, so what is left open is a dead socket and WinInet's
// bookkeeping.
void CloseLater(InternetHandles handles, std::shared_ptr<const void> keep_alive) {
  if (handles.empty()) return;
  auto owned = std::make_shared<InternetHandles>(std::move(handles));
  CloseQueue::Close close = [owned, keep_alive = std::move(keep_alive)] { CloseInOrder(*owned); };
  if (CloseQueue::Shared().TryPost(std::move(close))) return;
  for (InternetHandle* handle : {&owned->request, &owned->connection, &owned->session}) {
    if (*handle) InternetSetStatusCallbackW(handle->get(), nullptr);
    (void)handle->release();
  }
}

}  // namespace

std::shared_ptr<WinInetExchange> WinInetExchange::Create() {
  std::shared_ptr<WinInetExchange> exchange(new WinInetExchange());
  exchange->signal_ = MakeEvent();
  return exchange->signal_ && exchange->winsock_.ok() ? exchange : nullptr;
}

WinInetExchange::~WinInetExchange() {
  // Only an exchange never abandoned gets here with handles; nothing may
  // call back into it any more.
  std::lock_guard guard(gate_);
  for (InternetHandle* handle : {&handles_.request, &handles_.connection, &handles_.session}) {
    if (*handle) InternetSetStatusCallbackW(handle->get(), nullptr);
  }
  CloseLater(std::move(handles_), nullptr);
}

// For calls that do not wait for the network. gate_ is held throughout, so Abandon cannot close a
// handle in the middle, and the call's error is read before the lock is released.
template <typename Call>
uint32_t WinInetExchange::Locked(Call call) {
  std::lock_guard guard(gate_);
  if (abandoned_) return kErrorInternetOperationCancelled;
  return call() ? 0 : LastError();
}

template <typename Call>
uint32_t WinInetExchange::Blocking(Call call) {
  HINTERNET request = nullptr;
  {
    std::lock_guard guard(gate_);
    if (abandoned_) return kErrorInternetOperationCancelled;
    request = handles_.request.get();
  }
  return call(request) ? 0 : LastError();
}

uint32_t WinInetExchange::Open(const ExchangePlan& plan) {
  std::lock_guard guard(gate_);
  if (abandoned_) return kErrorInternetOperationCancelled;
  handles_.session.reset(InternetOpenA(plan.agent.empty() ? nullptr : plan.agent.c_str(),
                                       INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!handles_.session) return LastError();
  if (InternetSetStatusCallbackW(handles_.session.get(), &WinInetExchange::OnStatus) ==
      INTERNET_INVALID_STATUS_CALLBACK) {
    return LastError();
  }
  // A host name may be international: the wide call hands it on unchanged.
  const std::u16string host16 = Utf8ToUtf16(plan.target.connect_host);
  const std::wstring host(host16.begin(), host16.end());
  handles_.connection.reset(InternetConnectW(handles_.session.get(), host.c_str(),
                                             plan.target.connect_port, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, context()));
  if (!handles_.connection) return LastError();
  // The narrow calls put the caller's bytes on the wire as they are; the
  // wide ones would pass them through the ANSI code page.
  const DWORD flags = kRequestFlags | (plan.target.secure ? INTERNET_FLAG_SECURE : 0);
  handles_.request.reset(HttpOpenRequestA(handles_.connection.get(), plan.verb.c_str(),
                                          plan.target.object.c_str(), "HTTP/1.1", nullptr, nullptr,
                                          flags, context()));
  if (!handles_.request) return LastError();
  connect_port_ = plan.target.connect_port;
  secure_ = plan.target.secure;
  receive_limit_ms_ = plan.transfer_timeout_ms;
  const HINTERNET request = handles_.request.get();
  if (!SetNumber(request, INTERNET_OPTION_CONNECT_TIMEOUT, plan.connect_timeout_ms) ||
      !SetNumber(request, INTERNET_OPTION_SEND_TIMEOUT, plan.transfer_timeout_ms) ||
      !SetNumber(request, INTERNET_OPTION_RECEIVE_TIMEOUT, plan.transfer_timeout_ms)) {
    return LastError();
  }
  if (plan.target.secure && (plan.relax_authority || plan.relax_name)) {
    DWORD security = 0;
    DWORD size = sizeof security;
    if (!InternetQueryOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &security, &size)) {
      return LastError();
    }
    if (plan.relax_authority) {
      security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION;
    }
    if (plan.relax_name) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (!InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof security)) {
      return LastError();
    }
  }
  if (plan.target.remapped) {
    const std::string host_line = "Host: " + plan.target.HostHeader() + "\r\n";
    if (!HttpAddRequestHeadersA(request, host_line.c_str(), static_cast<DWORD>(host_line.size()),
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      return LastError();
    }
  }
  if (!plan.headers.empty() &&
      !HttpAddRequestHeadersA(request, plan.headers.c_str(),
                              static_cast<DWORD>(plan.headers.size()), HTTP_ADDREQ_FLAG_ADD)) {
    return LastError();
  }
  return 0;
}

uint32_t WinInetExchange::SendHead(uint32_t buffer_total, const ServerChainPolicy* check) {
  const uintptr_t request_context = context();
  // WinInet connects during the send. Before a check every connection is
  // noted: what a refused chain cuts may be to a proxy, on another port.
  const ConnectionSocket::Snapshot before = ConnectionSocket::Take(check ? 0 : connect_port_);
  send_check_ = SendCheck{check, check ? before : ConnectionSocket::Snapshot{}, std::nullopt};
  const uint32_t error = Blocking([&](HINTERNET request) {
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = buffer_total;
    return HttpSendRequestExA(request, &buffers, nullptr, 0, request_context);
  });
  const SendCheck done = std::exchange(send_check_, SendCheck{});
  // A refused chain decides, whatever the cut connection made of the send.
  if (done.verdict && *done.verdict != 0) return *done.verdict;
  if (error != 0) return error;
  FindConnection(before);
  // WinInet did not say it was about to send: the head is out unchecked, but
  // the body still waits for the verdict.
  if (check && !done.verdict) return CheckAfterSending(*check);
  return 0;
}

// In the status callback, from within the send: the connection is set up,
// not a byte of the head is written yet.
void WinInetExchange::CheckBeforeSending(HINTERNET request) {
  if (send_check_.policy == nullptr || send_check_.verdict) return;
  uint32_t error = 0;
  const ChainContext chain = QueryServerChain(request, error);
  send_check_.verdict = error != 0 ? error : Verdict(chain, *send_check_.policy);
  if (*send_check_.verdict != 0) CutNewConnections();
}

// WinInet gives no way to stop a send from its callback; the send fails on a
// connection that was ended. Every connection to the server that is new
// since the send began is cut: ours is one of them, and another exchange's
// that appeared at the same moment could not have been told from it.
void WinInetExchange::CutNewConnections() {
  std::string address;
  {
    std::lock_guard guard(queue_lock_);
    address = connected_address_;
  }
  if (address.empty()) return;  // a connection WinInet had already, checked when it was new
  const ConnectionSocket::Snapshot now = ConnectionSocket::Take(0);
  for (const ConnectionSocket& socket :
       ConnectionSocket::FindAllNew(send_check_.before, now, address)) {
    socket.Cut();
  }
}

uint32_t WinInetExchange::CheckAfterSending(const ServerChainPolicy& policy) {
  ChainContext chain;
  uint32_t query_error = 0;
  const uint32_t error = Locked([&] {
    chain = QueryServerChain(handles_.request.get(), query_error);
    return TRUE;
  });
  if (error != 0) return error;
  return query_error != 0 ? query_error : Verdict(chain, policy);
}

void WinInetExchange::FindConnection(const ConnectionSocket::Snapshot& before) {
  std::string address;
  {
    std::lock_guard guard(queue_lock_);
    address = connected_address_;
  }
  if (address.empty()) return;  // a connection WinInet had already
  auto found = ConnectionSocket::FindNew(before, ConnectionSocket::Take(connect_port_), address);
  std::lock_guard guard(gate_);
  socket_ = std::move(found);
}

uint32_t WinInetExchange::Write(std::span<const std::byte> bytes) {
  return Blocking([&](HINTERNET request) {
    DWORD written = 0;
    // A short write counts as a failure. WinInet may have set no error for it, in which case
    // LastError supplies the internal error.
    return InternetWriteFile(request, bytes.data(), static_cast<DWORD>(bytes.size()), &written) &&
           written == bytes.size();
  });
}

// Peeks until the reply head is whole on the connection, then leaves it to
// WinInet; a connection that ends or fails first is WinInet's to report too
// (under Wine a reset peeks as a plain end). Head bytes are reported to the
// calling thread as they come, and as activity once per whole line, as the
// Linux backend counts them. Over TLS the bytes are records, not the head:
// WinInet reads them as they come, and the head is bounded once it is whole.
constexpr std::string_view kMadeUpHead = "HTTP/1.0 200 OK\r\n\r\n";

uint32_t WinInetExchange::AwaitWholeHead() {
  std::optional<ConnectionSocket> socket;
  {
    std::lock_guard guard(gate_);
    if (!secure_) socket = socket_;
  }
  if (!socket) return 0;
  // One byte past the bound shows a head that does not end within it.
  std::string bytes(detail::kMaxReplyHeadBytes + 1, '\0');
  std::optional<std::size_t> lines_reported;
  for (;;) {
    {
      std::lock_guard guard(gate_);
      if (abandoned_) return kErrorInternetOperationCancelled;
    }
    const auto ready = socket->WaitReadable(kHeadPoll);
    if (ready == ConnectionSocket::Wait::kTimedOut) continue;
    const long peeked = ready == ConnectionSocket::Wait::kReadable ? socket->Peek(bytes) : -1;
    if (peeked <= 0) return 0;
    const std::string_view head(bytes.data(), static_cast<std::size_t>(peeked));
    const auto lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    if (!lines_reported || lines > *lines_reported) {
      lines_reported = lines;
      QueueStatus(WinInetStatus{kStatusHeadBytesSeen, {}, static_cast<uint32_t>(lines)});
    }
    switch (ScanReplyHead(head, detail::kMaxReplyHeadBytes)) {
      case HeadScan::kWhole:
        return 0;
      case HeadScan::kTooLarge:
      case HeadScan::kNoStatusLine:
        return kErrorHttpInvalidServerResponse;
      case HeadScan::kIncomplete:
        Sleep(static_cast<DWORD>(kPartialHeadPoll.count()));
        break;
    }
  }
}

void WinInetExchange::EndRequest(bool expects_body, StepOutcome& outcome) {
  outcome.error = AwaitWholeHead();
  if (outcome.error != 0) return;
  const uintptr_t request_context = context();
  const auto waited_from = std::chrono::steady_clock::now();
  outcome.error = Blocking(
      [&](HINTERNET request) { return HttpEndRequestA(request, nullptr, 0, request_context); });
  if (outcome.error != 0) return;
  bool status_line_missing = false;
  outcome.error = Locked([&] {
    DWORD code = 0;
    DWORD size = sizeof code;
    if (HttpQueryInfoA(handles_.request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                       &code, &size, nullptr)) {
      outcome.status_code = static_cast<int32_t>(code);
    }
    if (const auto head = QueryText(handles_.request.get(), HTTP_QUERY_RAW_HEADERS_CRLF)) {
      outcome.head_bytes = head->size();
      outcome.header_lines = detail::ReplyHeadLines(*head);
      // Wine reads a reply without a status line as HTTP/0.9 and makes up
      // this head, with no header at all; over TLS no peek saw the bytes
      // first, so it is the only trace of them.
      status_line_missing = *head == kMadeUpHead;
    }
    if (const auto length = QueryText(handles_.request.get(), HTTP_QUERY_CONTENT_LENGTH);
        length && expects_body) {
      outcome.content_length = detail::ParseContentLength(*length);
    }
    return TRUE;
  });
  if (outcome.error != 0) return;
  if (outcome.head_bytes > detail::kMaxReplyHeadBytes || status_line_missing) {
    outcome.error = kErrorHttpInvalidServerResponse;
  } else if (outcome.status_code == 0) {
    // Wine ends the wait for a head that never came with success and no
    // status, whether its receive limit passed or the connection broke.
    const auto waited = std::chrono::steady_clock::now() - waited_from;
    outcome.error = waited >= std::chrono::milliseconds(receive_limit_ms_)
                        ? kErrorInternetTimeout
                        : kErrorInternetConnectionReset;
  }
}

// Success with no bytes means the end of the body. The limit must therefore be above 0, or an
// empty read would look like the end.
uint32_t WinInetExchange::ReadSome(std::size_t limit, std::vector<std::byte>& bytes) {
  bytes.clear();
  DWORD available = 0;
  // Asking first: a read waits until its whole buffer is full.
  if (const uint32_t error = Blocking(
          [&](HINTERNET request) { return InternetQueryDataAvailable(request, &available, 0, 0); });
      error != 0) {
    return error;
  }
  if (available == 0) return 0;
  // With 10000 bytes available and a limit of 4096, this call takes 4096 and the rest waits for
  // the next one.
  bytes.resize(std::min<std::size_t>(available, limit));
  DWORD read = 0;
  const uint32_t error = Blocking([&](HINTERNET request) {
    return InternetReadFile(request, bytes.data(), static_cast<DWORD>(bytes.size()), &read);
  });
  // Drops the part of the buffer that was not filled, and all of it after an error.
  bytes.resize(error == 0 ? read : 0);
  return error;
}

void WinInetExchange::Finish(StepOutcome outcome) {
  {
    std::lock_guard guard(queue_lock_);
    outcomes_.push_back(std::move(outcome));
  }
  // Signalled after the entry is queued, so the woken thread finds it, and after the lock is
  // released, so it need not wait for it.
  SetEvent(signal_.get());
}

void WinInetExchange::Abandon(bool cut) {
  InternetHandles handles;
  {
    std::lock_guard guard(gate_);
    if (abandoned_) return;
    abandoned_ = true;
    if (cut && socket_ && socket_->Current()) socket_->Cut();
    handles = std::move(handles_);
  }
  CloseLater(std::move(handles), shared_from_this());
}

void WinInetExchange::QueueStatus(WinInetStatus status) {
  try {
    std::lock_guard guard(queue_lock_);
    statuses_.push_back(std::move(status));
  } catch (...) {
    return;  // an event lost to a lack of memory is not worth failing the step
  }
  SetEvent(signal_.get());
}

std::optional<std::size_t> WinInetExchange::WaitingBytes() {
  std::lock_guard guard(gate_);
  if (abandoned_ || !socket_ || !socket_->Current()) return std::nullopt;
  return socket_->Waiting();
}

// Hands over the whole queue, because one wake-up may stand for several entries.
std::vector<WinInetStatus> WinInetExchange::TakeStatuses() {
  std::lock_guard guard(queue_lock_);
  return std::exchange(statuses_, {});
}

// Outcomes are taken separately from statuses, so the order between the two queues is not
// recorded.
std::deque<StepOutcome> WinInetExchange::TakeOutcomes() {
  std::lock_guard guard(queue_lock_);
  return std::exchange(outcomes_, {});
}

void CALLBACK WinInetExchange::OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status,
                                        LPVOID info, DWORD length) {
  if (context == 0 || !IsRelayed(status)) return;
  auto* exchange = reinterpret_cast<WinInetExchange*>(context);
  WinInetStatus entry;
  entry.status = status;
  if (status == INTERNET_STATUS_REQUEST_SENT && info != nullptr && length >= sizeof(DWORD)) {
    entry.count = *static_cast<const DWORD*>(info);
  } else {
    entry.text = StatusText(info, length);
  }
  if (status == INTERNET_STATUS_SENDING_REQUEST) exchange->CheckBeforeSending(handle);
  if (status == INTERNET_STATUS_CONNECTED_TO_SERVER) {
    try {
      std::string address = Utf16ToUtf8(entry.text);
      std::lock_guard guard(exchange->queue_lock_);
      exchange->connected_address_ = std::move(address);
    } catch (...) {
      // Without it the connection is not looked for; nothing else changes.
    }
  }
  exchange->QueueStatus(std::move(entry));
}

}  // namespace reelpost::platform::windows
