#include "emulator/fault_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace reelpost::emulator {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kSlice{50};
constexpr milliseconds kDrainTime{2000};
// A throttled body is delivered in about this many reads per second.
constexpr uint64_t kThrottleReadsPerSecond = 20;
// The parser limits each header line but not their number; past this much
// head the stream answers 431 itself and ends the connection.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr std::string_view kHeadTooLarge = "431: the request head is over 64 KiB long\n";

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

FaultStream::FaultStream(int socket, const std::atomic<int>& listening_socket, Timeouts timeouts)
    : socket_(socket), listening_socket_(listening_socket), timeouts_(timeouts) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    AddressOf(address, remote_ip_, remote_port_);
  }
  length = sizeof address;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    AddressOf(address, local_ip_, local_port_);
  }
}

FaultStream::~FaultStream() {
  if (socket_ < 0) return;
  if (closing_after_reply_ && !aborted_) {
    shutdown(socket_, SHUT_WR);
    DrainBriefly();
  } else {
    shutdown(socket_, SHUT_RDWR);
  }
  close(socket_);
}

bool FaultStream::is_readable() const { return buffered_ > 0 || WaitFor(POLLIN, timeouts_.read); }

bool FaultStream::is_writable() const { return WaitFor(POLLOUT, timeouts_.write); }

ssize_t FaultStream::read(char* ptr, size_t size) {
  if (aborted_ || fired_status_ || head_refused_ || socket_ < 0) return -1;
  if (size == 0) return 0;
  if (!in_body_ && head_bytes_ >= kMaxHeadBytes) {
    RefuseLongHead();
    return -1;
  }
  if (in_body_ && fault_ && !ApplyFaults(size)) return -1;
  if (buffered_ == 0 && !Fill()) return aborted_ ? -1 : 0;
  const size_t count = std::min(size, buffered_);
  std::memcpy(ptr, buffer_.data() + buffer_start_, count);
  buffer_start_ += count;
  buffered_ -= count;
  (in_body_ ? body_bytes_ : head_bytes_) += count;
  return static_cast<ssize_t>(count);
}

ssize_t FaultStream::write(const char* ptr, size_t size) {
  // After a refused head the parser's own error reply is not wanted.
  if (aborted_ || head_refused_ || socket_ < 0) return -1;
  return Send(ptr, size);
}

ssize_t FaultStream::Send(const char* ptr, size_t size) {
  size_t written = 0;
  while (written < size) {
    if (!WaitFor(POLLOUT, timeouts_.write)) return -1;
    const ssize_t sent = send(socket_, ptr + written, size - written, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return -1;
    written += static_cast<size_t>(sent);
  }
  return static_cast<ssize_t>(written);
}

void FaultStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remote_ip_;
  port = remote_port_;
}

void FaultStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_ip_;
  port = local_port_;
}

int FaultStream::socket() const { return socket_; }

bool FaultStream::WaitForRequest(milliseconds idle) {
  if (aborted_ || socket_ < 0) return false;
  return buffered_ > 0 || WaitFor(POLLIN, idle);
}

void FaultStream::BeginBody(std::optional<Fault> fault) {
  in_body_ = true;
  body_bytes_ = 0;
  fault_ = std::move(fault);
  stalled_ = false;
  rate_origin_ = steady_clock::now();
}

void FaultStream::EndRequest() {
  in_body_ = false;
  head_bytes_ = 0;
  fault_.reset();
  fired_status_.reset();
}

std::optional<int> FaultStream::FiredStatus() const { return fired_status_; }

void FaultStream::CloseNow() {
  aborted_ = true;
  if (socket_ < 0) return;
  shutdown(socket_, SHUT_RDWR);
  close(socket_);
  socket_ = -1;
}

void FaultStream::CloseAfterReply() { closing_after_reply_ = true; }

bool FaultStream::Ending() const {
  return aborted_ || closing_after_reply_ || fired_status_ || head_refused_;
}

void FaultStream::RefuseLongHead() {
  head_refused_ = true;
  closing_after_reply_ = true;
  const std::string reply =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nContent-Length: " +
      std::to_string(kHeadTooLarge.size()) + "\r\nConnection: close\r\n\r\n" +
      std::string(kHeadTooLarge);
  Send(reply.data(), reply.size());
}

bool FaultStream::Stopping() const { return listening_socket_.load() == INVALID_SOCKET; }

bool FaultStream::WaitFor(short events, milliseconds timeout) const {
  if (socket_ < 0) return false;
  const auto deadline = steady_clock::now() + timeout;
  while (!Stopping()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() < 0) return false;
    pollfd entry{socket_, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (ready > 0) return true;  // also on hang-up or error: the next call reports it
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

bool FaultStream::Pause(milliseconds duration) const {
  const auto deadline = steady_clock::now() + duration;
  while (steady_clock::now() < deadline) {
    if (Stopping()) return false;
    std::this_thread::sleep_for(
        std::min(kSlice, std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now())));
  }
  return !Stopping();
}

bool FaultStream::Fill() {
  if (!WaitFor(POLLIN, timeouts_.read)) return false;
  for (;;) {
    const ssize_t received = recv(socket_, buffer_.data(), buffer_.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    buffer_start_ = 0;
    buffered_ = static_cast<size_t>(received);
    return true;
  }
}

bool FaultStream::ApplyFaults(size_t& size) {
  const Fault& fault = *fault_;
  if (fault.stall_after_bytes && !stalled_ && body_bytes_ >= *fault.stall_after_bytes) {
    stalled_ = true;
    const auto started = steady_clock::now();
    if (!Pause(fault.stall_for)) return false;
    rate_origin_ += steady_clock::now() - started;  // a stall does not earn read credit
  }
  if (fault.reset_after_bytes && body_bytes_ >= *fault.reset_after_bytes) {
    Reset();
    return false;
  }
  if (fault.status_after_bytes && body_bytes_ >= *fault.status_after_bytes) {
    fired_status_ = fault.status;
    CloseAfterReply();
    return false;
  }
  for (const auto& threshold : {fault.reset_after_bytes, fault.status_after_bytes,
                                stalled_ ? std::optional<uint64_t>() : fault.stall_after_bytes}) {
    if (threshold && *threshold > body_bytes_) {
      size = static_cast<size_t>(std::min<uint64_t>(size, *threshold - body_bytes_));
    }
  }
  if (fault.read_bytes_per_second > 0) {
    const uint64_t rate = fault.read_bytes_per_second;
    size = static_cast<size_t>(
        std::clamp<uint64_t>(size, 1, std::max<uint64_t>(1, rate / kThrottleReadsPerSecond)));
    // The moment the bytes read so far plus this read are due at `rate`.
    const auto due =
        rate_origin_ + std::chrono::microseconds((body_bytes_ + size) * 1'000'000 / rate);
    const auto now = steady_clock::now();
    if (due > now && !Pause(std::chrono::duration_cast<milliseconds>(due - now))) return false;
  }
  return true;
}

void FaultStream::Reset() {
  aborted_ = true;
  if (socket_ < 0) return;
  // Closing with a zero linger time sends a reset instead of a FIN.
  linger option{1, 0};
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(socket_);
  socket_ = -1;
}

void FaultStream::DrainBriefly() {
  const auto deadline = steady_clock::now() + kDrainTime;
  std::array<char, 16 * 1024> scratch;
  while (!Stopping()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0 || !WaitFor(POLLIN, left)) return;
    const ssize_t received = recv(socket_, scratch.data(), scratch.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return;
  }
}

}  // namespace reelpost::emulator
