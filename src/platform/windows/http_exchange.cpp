#include "platform/windows/http_exchange.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/http_header_block.h"
#include "platform/result_codes.h"
#include "platform/text.h"

namespace reelpost::platform::windows {
namespace {

// A fresh exchange every time: nothing from or into the cache, no cookies,
// no dialogs, no redirect or authentication WinInet would carry out on its
// own.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_AUTH;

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
  return AnsiToWide(std::string_view(bytes, std::find(bytes, bytes + length, '\0') - bytes));
}

// The error of the WinInet call that just failed; a failure must never read
// as success.
uint32_t LastError() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<uint32_t>(error) : uint32_t{kErrorInternetInternalError};
}

bool SetNumber(HINTERNET handle, DWORD option, uint32_t value) {
  DWORD number = value;
  return InternetSetOptionA(handle, option, &number, sizeof number) != FALSE;
}

std::optional<std::string> QueryText(HINTERNET request, DWORD query) {
  DWORD size = 0;
  if (HttpQueryInfoA(request, query, nullptr, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::string text(size, '\0');
  if (!HttpQueryInfoA(request, query, text.data(), &size, nullptr)) return std::nullopt;
  text.resize(size);
  return text;
}

}  // namespace

std::shared_ptr<WinInetExchange> WinInetExchange::Create() {
  std::shared_ptr<WinInetExchange> exchange(new WinInetExchange());
  exchange->signal_ = MakeEvent();
  return exchange->signal_ ? exchange : nullptr;
}

WinInetExchange::~WinInetExchange() {
  // Closing may still call OnStatus, which needs the queue.
  std::lock_guard guard(gate_);
  CloseHandles();
}

void WinInetExchange::CloseHandles() {
  request_.reset();
  connection_.reset();
  session_.reset();
}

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
    request = request_.get();
  }
  return call(request) ? 0 : LastError();
}

uint32_t WinInetExchange::Open(const ExchangePlan& plan) {
  std::lock_guard guard(gate_);
  if (abandoned_) return kErrorInternetOperationCancelled;
  session_.reset(InternetOpenA(plan.agent.empty() ? nullptr : plan.agent.c_str(),
                               INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session_) return LastError();
  if (InternetSetStatusCallbackW(session_.get(), &WinInetExchange::OnStatus) ==
      INTERNET_INVALID_STATUS_CALLBACK) {
    return LastError();
  }
  // A host name may be international: the wide call hands it on unchanged.
  const std::u16string host16 = Utf8ToUtf16(plan.target.connect_host);
  const std::wstring host(host16.begin(), host16.end());
  connection_.reset(InternetConnectW(session_.get(), host.c_str(), plan.target.connect_port,
                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, context()));
  if (!connection_) return LastError();
  // The narrow calls put the caller's bytes on the wire as they are; the
  // wide ones would pass them through the ANSI code page.
  const DWORD flags = kRequestFlags | (plan.target.secure ? INTERNET_FLAG_SECURE : 0);
  request_.reset(HttpOpenRequestA(connection_.get(), plan.verb.c_str(), plan.target.object.c_str(),
                                  "HTTP/1.1", nullptr, nullptr, flags, context()));
  if (!request_) return LastError();
  const HINTERNET request = request_.get();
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

uint32_t WinInetExchange::SendHead(uint32_t buffer_total) {
  const uintptr_t request_context = context();
  return Blocking([&](HINTERNET request) {
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = buffer_total;
    return HttpSendRequestExA(request, &buffers, nullptr, 0, request_context);
  });
}

ChainContext WinInetExchange::ServerChain(uint32_t& error) {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  error = Locked([&] {
    DWORD size = sizeof chain;
    return InternetQueryOptionA(request_.get(), INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain,
                                &size);
  });
  return ChainContext(error == 0 ? chain : nullptr);
}

uint32_t WinInetExchange::Write(std::span<const std::byte> bytes) {
  return Blocking([&](HINTERNET request) {
    DWORD written = 0;
    return InternetWriteFile(request, bytes.data(), static_cast<DWORD>(bytes.size()), &written) &&
           written == bytes.size();
  });
}

void WinInetExchange::EndRequest(bool expects_body, StepOutcome& outcome) {
  const uintptr_t request_context = context();
  outcome.error = Blocking(
      [&](HINTERNET request) { return HttpEndRequestA(request, nullptr, 0, request_context); });
  if (outcome.error != 0) return;
  outcome.error = Locked([&] {
    DWORD code = 0;
    DWORD size = sizeof code;
    if (HttpQueryInfoA(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code,
                       &size, nullptr)) {
      outcome.status_code = static_cast<int32_t>(code);
    }
    if (const auto head = QueryText(request_.get(), HTTP_QUERY_RAW_HEADERS_CRLF)) {
      outcome.head_bytes = head->size();
      outcome.header_lines = detail::ReplyHeadLines(*head);
    }
    if (const auto length = QueryText(request_.get(), HTTP_QUERY_CONTENT_LENGTH);
        length && expects_body) {
      outcome.content_length = detail::ParseContentLength(*length);
    }
    return TRUE;
  });
  // Wine ends the wait for a head that never came with success and no
  // status; that is a time-out.
  if (outcome.error == 0 && outcome.status_code == 0) outcome.error = kErrorInternetTimeout;
}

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
  bytes.resize(std::min<std::size_t>(available, limit));
  DWORD read = 0;
  const uint32_t error = Blocking([&](HINTERNET request) {
    return InternetReadFile(request, bytes.data(), static_cast<DWORD>(bytes.size()), &read);
  });
  bytes.resize(error == 0 ? read : 0);
  return error;
}

void WinInetExchange::Finish(StepOutcome outcome) {
  {
    std::lock_guard guard(queue_lock_);
    outcomes_.push_back(std::move(outcome));
  }
  SetEvent(signal_.get());
}

void WinInetExchange::Abandon() {
  std::lock_guard guard(gate_);
  abandoned_ = true;
  CloseHandles();
}

std::vector<WinInetStatus> WinInetExchange::TakeStatuses() {
  std::lock_guard guard(queue_lock_);
  return std::exchange(statuses_, {});
}

std::deque<StepOutcome> WinInetExchange::TakeOutcomes() {
  std::lock_guard guard(queue_lock_);
  return std::exchange(outcomes_, {});
}

void CALLBACK WinInetExchange::OnStatus(HINTERNET /*handle*/, DWORD_PTR context, DWORD status,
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
  try {
    std::lock_guard guard(exchange->queue_lock_);
    exchange->statuses_.push_back(std::move(entry));
  } catch (...) {
    return;  // an event lost to a lack of memory is not worth failing WinInet's call
  }
  SetEvent(exchange->signal_.get());
}

}  // namespace reelpost::platform::windows
