#include "platform/http_client.h"

#include <algorithm>

#include "platform/http_close_signal.h"
#include "platform/http_request_state.h"

namespace reelpost::platform {
namespace {

bool IsHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool IsIpv6Character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// The host as it goes into an address, or nothing when it would change more
// of the address than its host part (a user, a path, a port).
std::optional<std::string> AddressHost(const std::string& host) {
  // Names and dotted IPv4 addresses pass unchanged. "user@host", "host:81" and "host/a" each hold
  // a character outside the set and are refused in the end.
  if (!host.empty() && std::all_of(host.begin(), host.end(), IsHostNameCharacter)) return host;
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string_view literal =
      bracketed ? std::string_view(host).substr(1, host.size() - 2) : std::string_view(host);
  // The colon is required, so "[abc]" is refused even though its letters are hex digits. Both
  // "::1" and "[::1]" come out as "[::1]", because the port added later would be ambiguous without
  // brackets.
  if (literal.find(':') != std::string_view::npos &&
      std::all_of(literal.begin(), literal.end(), IsIpv6Character)) {
    return "[" + std::string(literal) + "]";
  }
  return std::nullopt;
}

bool IsTokenCharacter(char c) {
  // The host name test already covers '-', '.' and '_'; the string adds the other marks HTTP
  // allows in a token.
  return IsHostNameCharacter(c) ||
         std::string_view("!#$%&'*+^`|~").find(c) != std::string_view::npos;
}

Status BuildRequestUrl(const std::string& host, uint16_t port, const std::string& object,
                       bool secure, std::string& url) {
  const auto address_host = AddressHost(host);
  // Spaces and control characters would break the request line, and '#' would start a fragment,
  // which is not sent to a server. The unsigned cast matters where char is signed: bytes from 0x80
  // up would be negative and count as control characters.
  const bool object_ok = std::none_of(object.begin(), object.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '#';
  });
  if (!address_host || !object_ok) return Status(kErrorInternetInvalidUrl);
  const uint16_t effective_port = port != 0 ? port : (secure ? 443 : 80);
  url = std::string(secure ? "https://" : "http://") + *address_host + ":" +
        std::to_string(effective_port) + (object.starts_with('/') ? "" : "/") + object;
  return Status::Ok();
}

std::chrono::milliseconds OrDefault(std::chrono::milliseconds value,
                                    std::chrono::milliseconds fallback) {
  // Zero and negative values select the default, so a time-out set through the session is
  // positive.
  return value.count() > 0 ? value : fallback;
}

}  // namespace

// --- InternetSession -------------------------------------------------------

InternetSession::InternetSession(std::string agent)
    : state_(std::make_shared<detail::SessionState>(std::move(agent))) {}

// Moving empties the source's state_, so the source's destructor closes nothing.
InternetSession::InternetSession(InternetSession&&) noexcept = default;

InternetSession& InternetSession::operator=(InternetSession&& other) noexcept {
  if (this != &other) {
    // Connections and closers may share the old state, so dropping this pointer alone would not
    // stop calls that depend on it. The self check keeps an object from closing itself.
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

InternetSession::~InternetSession() { Close(); }

void InternetSession::SetConnectTimeout(std::chrono::milliseconds timeout) {
  if (state_) state_->connect_timeout = OrDefault(timeout, kDefaultConnectTimeout);
}

void InternetSession::SetReceiveTimeout(std::chrono::milliseconds timeout) {
  if (state_) state_->receive_timeout = OrDefault(timeout, kDefaultReceiveTimeout);
}

void InternetSession::SetStatusCallback(StatusCallback callback) {
  if (state_) state_->callback = std::move(callback);
}

void InternetSession::SetSharedConnections(bool shared) {
  if (state_) state_->shared_connections = shared;
}

std::shared_ptr<HandleCloser> InternetSession::closer() const {
  // A session without state still yields a usable closer, bound to a fresh signal that nothing
  // else watches, so callers need no null check.
  return std::make_shared<detail::SignalCloser>(state_ ? state_->signal
                                                       : std::make_shared<detail::CloseSignal>());
}

void InternetSession::Close() {
  // Only the signal is raised; state_ stays, because connections made from this session still
  // share it.
  if (state_) state_->signal->Close();
}

// --- HttpConnection ----------------------------------------------------------

HttpConnection::HttpConnection(InternetSession& session, std::string host, uint16_t port)
    : session_(session.state_), host_(std::move(host)), port_(port) {}

HttpConnection::HttpConnection(HttpConnection&&) noexcept = default;
HttpConnection& HttpConnection::operator=(HttpConnection&&) noexcept = default;
// A connection has no signal of its own, so destroying it closes nothing.
HttpConnection::~HttpConnection() = default;

// --- HttpRequest -------------------------------------------------------------

HttpRequest::HttpRequest(HttpConnection& connection, std::string verb, std::string object,
                         bool secure, uintptr_t context) {
  // With no session there is no state to hold an error, so every later call finds state_ null and
  // answers for that.
  if (!connection.session_) return;
  if (verb.empty()) verb = "GET";
  std::string url;
  const Status url_status =
      BuildRequestUrl(connection.host_, connection.port_, object, secure, url);
  // The state is created even when the address was refused and `url` is empty, since Reject needs
  // it. The verb is passed without a move because the check below still reads it.
  state_ =
      std::make_shared<detail::RequestState>(connection.session_, std::move(url), verb, context);
  if (!url_status.ok()) state_->Reject(url_status);
  if (!std::all_of(verb.begin(), verb.end(), IsTokenCharacter)) {
    state_->Reject(Status(kErrorInvalidParameter));
  }
}

HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;

HttpRequest& HttpRequest::operator=(HttpRequest&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

HttpRequest::~HttpRequest() { Close(); }

Status HttpRequest::AddHeaders(std::string_view block) {
  return state_ ? state_->AddHeaders(block) : Status(kErrorInvalidHandle);
}

Status HttpRequest::Send(std::string_view body) {
  return state_ ? state_->Send(body) : Status(kErrorInvalidHandle);
}

Status HttpRequest::BeginSend(uint64_t total_length) {
  return state_ ? state_->BeginSend(total_length) : Status(kErrorInvalidHandle);
}

Status HttpRequest::Write(std::span<const std::byte> piece, std::size_t& bytes_written) {
  // Cleared first so that a handle without state does not leave the caller with an old count.
  bytes_written = 0;
  return state_ ? state_->Write(piece, bytes_written) : Status(kErrorInvalidHandle);
}

Status HttpRequest::End() { return state_ ? state_->End() : Status(kErrorInvalidHandle); }

uint64_t HttpRequest::BodyBytesHanded() const {
  return state_ ? state_->BodyBytesHanded() : 0;
}

std::string HttpRequest::DialledAddress() const {
  return state_ ? state_->DialledAddress() : std::string();
}

std::optional<std::string> HttpRequest::ReplyHeader(std::string_view name) const {
  return state_ ? state_->ReplyHeader(name) : std::nullopt;
}

std::optional<int32_t> HttpRequest::StatusCode() const {
  return state_ ? state_->StatusCode() : std::nullopt;
}

void HttpRequest::SetPollHook(PollHook hook) {
  if (state_) state_->SetPollHook(std::move(hook));
}

void HttpRequest::SetPollSchedule(PollSchedule schedule) {
  if (state_) state_->SetPollSchedule(schedule);
}

void HttpRequest::SetTimeLimit(std::chrono::milliseconds limit) {
  if (state_) state_->SetTimeLimit(limit);
}

Status HttpRequest::QueryDataAvailable(std::size_t& bytes_available) {
  bytes_available = 0;
  return state_ ? state_->QueryDataAvailable(bytes_available) : Status(kErrorInvalidHandle);
}

Status HttpRequest::Read(std::span<std::byte> buffer, std::size_t& bytes_read) {
  bytes_read = 0;
  return state_ ? state_->Read(buffer, bytes_read) : Status(kErrorInvalidHandle);
}

std::shared_ptr<HandleCloser> HttpRequest::closer() const {
  return state_ ? state_->closer()
                : std::make_shared<detail::SignalCloser>(std::make_shared<detail::CloseSignal>());
}

void HttpRequest::Close() {
  if (state_) state_->Close();
}

// --- UrlHandle ---------------------------------------------------------------

UrlHandle UrlHandle::Open(InternetSession& session, std::string_view url, Status& status,
                          std::string* dialled) {
  UrlHandle handle;
  if (!session.state_) {
    status = Status(kErrorInvalidHandle);
    return handle;
  }
  auto state =
      std::make_shared<detail::RequestState>(session.state_, std::string(url), "GET", uintptr_t{0});
  status = state->Send({});
  if (dialled != nullptr) *dialled = state->DialledAddress();
  if (status.ok()) handle.state_ = std::move(state);
  return handle;
}

UrlHandle::UrlHandle(UrlHandle&&) noexcept = default;

UrlHandle& UrlHandle::operator=(UrlHandle&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

UrlHandle::~UrlHandle() { Close(); }

std::optional<int32_t> UrlHandle::StatusCode() const {
  return state_ ? state_->StatusCode() : std::nullopt;
}

std::shared_ptr<HandleCloser> UrlHandle::closer() const {
  return state_ ? state_->closer()
                : std::make_shared<detail::SignalCloser>(std::make_shared<detail::CloseSignal>());
}

void UrlHandle::Close() {
  if (state_) state_->Close();
}

}  // namespace reelpost::platform
