/*
 * Carries one accepted connection, plain or TLS, between the socket and the HTTP parser, and bends
 * the traffic to the fault armed for the current request. The owner runs Handshake() first on a
 * TLS stream, then loops over WaitForRequest(), the parser's reads and writes, and EndRequest().
 * BeginBody() arms the fault once the head is parsed; from there read() counts body bytes against
 * thresholds and write() reshapes the reply. Byte counters and time origins drive the pacing,
 * while the aborted, fired, refused and closing flags decide whether the connection goes on and
 * how it ends.
 */
#include "emulator/fault_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reelpost::emulator {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits are cut into slices of this length so that a blocked connection notices the server
// stopping within about 50 ms.
constexpr milliseconds kSlice{50};
// Upper bound on how long the destructor keeps discarding input after a reply that ends the
// connection.
constexpr milliseconds kDrainTime{2000};
// How long a reset waits for the bytes before it to leave.
constexpr milliseconds kSendQueueDrainTime{1000};
// A throttled body is read, and a trickled reply sent, in about this many
// pieces per second.
constexpr uint64_t kThrottleReadsPerSecond = 20;
// Compared with a 32-bit shift register of the last four bytes, which finds the end of a head even
// when it is split across two writes.
constexpr uint32_t kEndOfHead = 0x0d0a0d0a;  // CR LF CR LF
// The parser limits each header line but not their number; past this much
// head the stream answers 431 itself and ends the connection.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr std::string_view kHeadTooLarge = "431: the request head is over 64 KiB long\n";

// Taller than any status line, and no protocol name in it.
constexpr size_t kGarbageStatusBytes = 64;
// A head sent at full speed goes out in pieces of about this much.
constexpr size_t kHeadPieceBytes = 64 * 1024;

// The lines of a reply head as a fault rewrites them, one at a time: the
// status line (or 'H's), the extra lines, the long line, then the head's
// own header lines and its end.
class ShapedHead {
 public:
  // Each piece keeps its CR LF, so the blank line ending the head is stored as "\r\n" and is not
  // empty. That lets an empty string from Next() mean the head is finished. `fault` is held by
  // reference and must outlive this object.
  ShapedHead(std::string_view head, const Fault& fault) : fault_(fault) {
    for (size_t start = 0; start < head.size();) {
      const size_t end = head.find("\r\n", start);
      const size_t next = end == std::string_view::npos ? head.size() : end + 2;
      lines_.emplace_back(head.substr(start, next - start));
      start = next;
    }
  }

  // The next line, CR LF included; empty once the head is out.
  std::string Next() {
    if (!status_sent_) {
      status_sent_ = true;
      next_own_ = 1;
      if (fault_.reply_garbage_status) return std::string(kGarbageStatusBytes, 'H') + "\r\n";
      return lines_.empty() ? std::string() : lines_.front();
    }
    if (extra_sent_ < fault_.reply_header_lines) {
      return "X-Filler-" + std::to_string(++extra_sent_) + ": .\r\n";
    }
    if (fault_.reply_long_header_bytes && !long_sent_) {
      long_sent_ = true;
      // The requested size covers the whole line: name, value and CR LF. For 100 bytes the value
      // is 100 - 10 - 2 = 88 letters; requests under 13 are raised to 13, which leaves one letter
      // and keeps the subtraction from wrapping.
      const std::string name = "X-Filler: ";
      const size_t value = std::max<size_t>(*fault_.reply_long_header_bytes, name.size() + 3) -
                           name.size() - 2;
      return name + std::string(value, 'f') + "\r\n";
    }
    return next_own_ < lines_.size() ? lines_[next_own_++] : std::string();
  }

 private:
  const Fault& fault_;
  std::vector<std::string> lines_;
  size_t next_own_ = 0;
  bool status_sent_ = false;
  uint64_t extra_sent_ = 0;
  bool long_sent_ = false;
};

// For a family other than IPv4 or IPv6, `ip` becomes empty and `port` keeps its value.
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

FaultStream::FaultStream(int socket, const std::atomic<int>& listening_socket, Timeouts timeouts,
                         SSL_CTX* tls)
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
  if (tls == nullptr) return;
  // TLS calls never block: every wait goes through WaitFor, which watches
  // for the server stopping.
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
  tls_.reset(SSL_new(tls));
  // A failed setup leaves tls_ null, which Handshake() reports as failure, so the caller drops the
  // connection before any request is read.
  if (tls_ && SSL_set_fd(tls_.get(), socket_) != 1) tls_.reset();
}

// CloseNow() and Reset() leave socket_ at -1, so there is nothing left to do after them. Otherwise
// the TLS close_notify has to go out before the write side is shut down.
FaultStream::~FaultStream() {
  if (socket_ < 0) return;
  if (tls_up_ && !aborted_) SSL_shutdown(tls_.get());  // one close_notify, no wait for the peer's
  // Part of the request may still be unread here. Closing a TCP socket with unread input sends a
  // reset, which can destroy the reply before the peer has read it, so the write side is closed
  // first and the input drained.
  if (closing_after_reply_ && !aborted_) {
    shutdown(socket_, SHUT_WR);
    DrainBriefly();
  } else {
    shutdown(socket_, SHUT_RDWR);
  }
  close(socket_);
}

// Bytes already in buffer_ or decrypted inside the TLS layer are invisible to poll(), so both are
// checked before waiting on the socket.
bool FaultStream::is_readable() const {
  return buffered_ > 0 || (tls_up_ && SSL_pending(tls_.get()) > 0) ||
         WaitFor(POLLIN, timeouts_.read);
}

bool FaultStream::is_writable() const { return WaitFor(POLLOUT, timeouts_.write); }

// Counts what is handed to the parser, not what arrives on the socket, so body bytes received
// together with the head still count towards the body thresholds. End of input, a timeout and a
// receive error all come back as 0; -1 means the stream itself refuses to go on.
ssize_t FaultStream::read(char* ptr, size_t size) {
  if (aborted_ || fired_status_ || head_refused_ || socket_ < 0) return -1;
  if (size == 0) return 0;
  if (!in_body_ && head_bytes_ >= kMaxHeadBytes) {
    RefuseLongHead();
    return -1;
  }
  // Thresholds fire before pacing: the first call acts on the bytes already delivered, the second
  // shrinks `size` so that this read cannot step over the next threshold.
  if (in_body_ && fault_ && (!FireBodyThresholds() || !PaceBodyRead(size))) return -1;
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
  // A shaped write reports the full size once its bytes are accepted, even if they are only being
  // held until the head is complete.
  if (fault_ && fault_->ShapesReplyStream()) {
    return SendShapedReply(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }
  return Send(ptr, size);
}

// Sends everything or returns -1, bypassing the fault shaping and the refused-head check in
// write().
ssize_t FaultStream::Send(const char* ptr, size_t size) {
  size_t written = 0;
  while (written < size) {
    if (tls_) {
      // SSL_write takes an int length, so large buffers go out in chunks of at most 1 MiB.
      const int chunk = static_cast<int>(std::min<size_t>(size - written, 1 << 20));
      const int sent =
          RunTls([&] { return SSL_write(tls_.get(), ptr + written, chunk); }, timeouts_.write);
      if (sent <= 0) return -1;
      written += static_cast<size_t>(sent);
      continue;
    }
    if (!WaitFor(POLLOUT, timeouts_.write)) return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE.
    const ssize_t sent = send(socket_, ptr + written, size - written, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return -1;
    written += static_cast<size_t>(sent);
  }
  return static_cast<ssize_t>(written);
}

// Works in stages that persist across writes: a stall before the first byte, then the rewritten
// head if the fault shapes it, then paced pieces up to the reset limit. False means the reply
// cannot continue, and write() turns that into -1.
bool FaultStream::SendShapedReply(const char* ptr, size_t size) {
  const Fault& fault = *fault_;
  if (!reply_started_) {
    reply_started_ = true;
    if (fault.reply_stall_for.count() > 0 && !Hold(fault.reply_stall_for)) {
      CloseNow();
      return false;
    }
    reply_origin_ = steady_clock::now();
  }
  if (fault.ShapesReplyHead() && !reply_head_sent_) {
    bool complete = false;
    const size_t taken = GatherHead(ptr, size, complete);
    // The bytes taken so far wait in gathered_head_; the parser sees success and supplies the rest
    // in later writes.
    if (!complete) return true;
    if (!SendShapedHead()) return false;
    ptr += taken;
    size -= taken;
  }
  while (size > 0) {
    const size_t count = NextReplyPiece(ptr, size);
    // Zero means the reset limit is used up while data remains. With a limit of 100 and a 300-byte
    // body write, the first piece is 100 bytes and the next is 0.
    if (count == 0) {
      ResetAfterSent();
      return false;
    }
    if (!PaceReplyPiece(count)) {
      CloseNow();
      return false;
    }
    // Remembered before the scan because the piece that completes the head belongs to the head and
    // must not count as body.
    const bool head_before = reply_head_sent_;
    for (size_t i = 0; i < count && !reply_head_sent_; ++i) {
      reply_head_tail_ = reply_head_tail_ << 8 | static_cast<uint8_t>(ptr[i]);
      reply_head_sent_ = reply_head_tail_ == kEndOfHead;
    }
    if (Send(ptr, count) < 0) return false;
    if (head_before) reply_body_bytes_ += count;
    if (!head_before && reply_head_sent_) body_origin_ = steady_clock::now();
    reply_bytes_ += count;
    ptr += count;
    size -= count;
  }
  // With the last allowed byte out, the reset need not wait for more.
  if (fault.reply_reset_after_bytes && reply_head_sent_ &&
      reply_body_bytes_ >= *fault.reply_reset_after_bytes) {
    ResetAfterSent();
    return false;
  }
  return true;
}

// Takes bytes up to and including the blank line and returns how many; whatever follows in the
// same write is body and stays with the caller.
size_t FaultStream::GatherHead(const char* ptr, size_t size, bool& complete) {
  size_t taken = 0;
  complete = false;
  while (taken < size && !complete) {
    reply_head_tail_ = reply_head_tail_ << 8 | static_cast<uint8_t>(ptr[taken]);
    complete = reply_head_tail_ == kEndOfHead;
    ++taken;
  }
  gathered_head_.append(ptr, taken);
  return taken;
}

bool FaultStream::SendShapedHead() {
  ShapedHead head(gathered_head_, *fault_);
  gathered_head_.clear();
  const uint64_t rate = fault_->reply_head_lines_per_second;
  std::string piece;
  uint64_t lines = 0;
  for (std::string line = head.Next(); !line.empty(); line = head.Next(), ++lines) {
    // Head bytes count towards the whole-reply rate as well, so body pieces that follow also wait
    // for the time the rewritten head should have taken.
    reply_bytes_ += line.size();
    // Without a line rate, lines are batched into larger sends, so a head with many filler lines
    // is neither sent line by line nor built up whole in memory.
    if (rate == 0) {
      piece += line;
      if (piece.size() < kHeadPieceBytes) continue;
      if (Send(piece.data(), piece.size()) < 0) return false;
      piece.clear();
      continue;
    }
    // Line n is due n / rate seconds after the reply began: at 4 lines per second the first goes
    // at once, the second at 250 ms, the third at 500 ms.
    const auto due = reply_origin_ + std::chrono::microseconds(lines * 1'000'000 / rate);
    const auto now = steady_clock::now();
    if (due > now && !Hold(std::chrono::duration_cast<milliseconds>(due - now))) {
      CloseNow();
      return false;
    }
    if (Send(line.data(), line.size()) < 0) return false;
  }
  if (!piece.empty() && Send(piece.data(), piece.size()) < 0) return false;
  reply_head_sent_ = true;
  body_origin_ = steady_clock::now();
  return true;
}

// Picks how much of `ptr` to send next. Rates are cut to a twentieth of a second's worth, at least
// one byte: 1000 bytes per second gives pieces of 50, and 10 per second gives pieces of 1. Zero is
// returned only when the reset limit has been reached.
size_t FaultStream::NextReplyPiece(const char* ptr, size_t size) {
  const Fault& fault = *fault_;
  const auto paced = [](size_t count, uint64_t rate) {
    return static_cast<size_t>(
        std::clamp<uint64_t>(count, 1, std::max<uint64_t>(1, rate / kThrottleReadsPerSecond)));
  };
  size_t count = size;
  if (fault.reply_bytes_per_second > 0) count = paced(count, fault.reply_bytes_per_second);
  if (!fault.reply_reset_after_bytes && fault.reply_body_bytes_per_second == 0) return count;
  if (reply_head_sent_) {
    if (fault.reply_body_bytes_per_second > 0) {
      count = paced(count, fault.reply_body_bytes_per_second);
    }
    if (!fault.reply_reset_after_bytes) return count;
    // Cannot wrap: every body piece is capped by this same remainder, so reply_body_bytes_ never
    // passes the limit.
    return static_cast<size_t>(
        std::min<uint64_t>(count, *fault.reply_reset_after_bytes - reply_body_bytes_));
  }
  // A piece ends with the head, so the body is counted, and paced, from its
  // first byte.
  uint32_t tail = reply_head_tail_;
  // Scans with a copy of the register; the member itself advances in SendShapedReply, over the
  // bytes actually chosen.
  for (size_t i = 0; i < count; ++i) {
    tail = tail << 8 | static_cast<uint8_t>(ptr[i]);
    if (tail == kEndOfHead) return i + 1;
  }
  return count;
}

// Due times come from running totals rather than from the previous piece, so small delays do not
// add up. At 2000 bytes per second with 900 sent, a piece of 100 is due 500 ms after the origin.
// The whole-reply rate takes precedence when both rates are set.
bool FaultStream::PaceReplyPiece(size_t count) {
  const Fault& fault = *fault_;
  // The moment the bytes sent so far plus this piece are due.
  std::optional<steady_clock::time_point> due;
  if (fault.reply_bytes_per_second > 0) {
    due = reply_origin_ + std::chrono::microseconds((reply_bytes_ + count) * 1'000'000 /
                                                    fault.reply_bytes_per_second);
  } else if (fault.reply_body_bytes_per_second > 0 && reply_head_sent_) {
    due = body_origin_ + std::chrono::microseconds((reply_body_bytes_ + count) * 1'000'000 /
                                                   fault.reply_body_bytes_per_second);
  }
  const auto now = steady_clock::now();
  return !due || *due <= now || Hold(std::chrono::duration_cast<milliseconds>(*due - now));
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

// One read timeout covers the entire handshake. tls_up_ then allows the SSL_pending checks and the
// closing close_notify.
bool FaultStream::Handshake() {
  if (!tls_) return false;
  const int result = RunTls([this] { return SSL_accept(tls_.get()); }, timeouts_.read);
  tls_up_ = result == 1;
  return tls_up_;
}

void FaultStream::HoldSilent(milliseconds limit) { (void)Hold(limit); }

// Bytes of a pipelined request may already be buffered, in which case the idle wait is skipped.
bool FaultStream::WaitForRequest(milliseconds idle) {
  if (aborted_ || socket_ < 0) return false;
  return buffered_ > 0 || (tls_up_ && SSL_pending(tls_.get()) > 0) || WaitFor(POLLIN, idle);
}

// Called after the head is parsed, even for requests without a body. It switches read() from the
// head limit to the body counters and starts the read-rate clock; the fault stays armed through
// the reply until EndRequest().
void FaultStream::BeginBody(std::optional<Fault> fault) {
  in_body_ = true;
  body_bytes_ = 0;
  fault_ = std::move(fault);
  stalled_ = false;
  rate_origin_ = steady_clock::now();
}

// Runs the body thresholds at zero bytes, so a fault set to fire after 0 bytes acts before the
// handler. When one fires, fired_status_ tells an answer from a lost connection.
FaultStream::HeadOutcome FaultStream::ApplyHeadFaults() {
  if (!fault_ || FireBodyThresholds()) return HeadOutcome::kGoOn;
  return fired_status_ ? HeadOutcome::kAnswerFiredStatus : HeadOutcome::kGone;
}

// Clears per-request state for the next keep-alive request. Buffered input is kept because it may
// already hold that request's head, and the body counters are restarted by BeginBody().
void FaultStream::EndRequest() {
  in_body_ = false;
  head_bytes_ = 0;
  fault_.reset();
  fired_status_.reset();
  reply_started_ = false;
  reply_bytes_ = 0;
  reply_head_tail_ = 0;
  reply_head_sent_ = false;
  gathered_head_.clear();
  reply_body_bytes_ = 0;
}

std::optional<int> FaultStream::FiredStatus() const { return fired_status_; }

void FaultStream::CloseNow() {
  aborted_ = true;
  if (socket_ < 0) return;
  shutdown(socket_, SHUT_RDWR);
  close(socket_);
  // Keeps the destructor from closing the descriptor a second time, when its number might already
  // belong to another connection.
  socket_ = -1;
}

void FaultStream::CloseAfterReply() { closing_after_reply_ = true; }

bool FaultStream::Ending() const {
  return aborted_ || closing_after_reply_ || fired_status_ || head_refused_;
}

// Sends through Send() because write() refuses everything once head_refused_ is set, which is what
// silences the parser's own reply.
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

// The listening socket becomes INVALID_SOCKET when the server stops; the waits poll this instead
// of being woken.
bool FaultStream::Stopping() const { return listening_socket_.load() == INVALID_SOCKET; }

// A peer that only shut down its sending side counts as gone too, since POLLRDHUP reports that.
// Unread data alone does not.
bool FaultStream::PeerGone() const {
  pollfd entry{socket_, POLLRDHUP, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// False covers a timeout, a poll failure and the server stopping alike. A zero timeout still polls
// once.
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

// Sleeps without touching the peer's data and returns true only if the full time passed. False
// means the peer left or the server is stopping, and the fault code then gives the connection up.
bool FaultStream::Hold(milliseconds duration) const {
  const auto deadline = steady_clock::now() + duration;
  while (steady_clock::now() < deadline) {
    if (Stopping() || socket_ < 0 || PeerGone()) return false;
    std::this_thread::sleep_for(
        std::min(kSlice, std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now())));
  }
  return !Stopping();
}

// Repeats a non-blocking TLS call until it succeeds, fails or the single deadline shared by all
// tries passes. Returns the positive result, 0 when the peer sent close_notify, or -1. `call` must
// pass the same arguments each time, as OpenSSL expects of a retried write.
template <typename Call>
int FaultStream::RunTls(Call call, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an old entry would make a mere
    // "want read" look like a failure.
    ERR_clear_error();
    const int result = call();
    if (result > 0) return result;
    short events = 0;
    switch (SSL_get_error(tls_.get(), result)) {
      // The direction follows what TLS asks for, not the operation: a read may need to write
      // first, and the reverse.
      case SSL_ERROR_WANT_READ:
        events = POLLIN;
        break;
      case SSL_ERROR_WANT_WRITE:
        events = POLLOUT;
        break;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      default:
        return -1;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() < 0 || !WaitFor(events, left)) return -1;
  }
}

ssize_t FaultStream::Receive(char* ptr, size_t size) {
  if (tls_) {
    const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
    return RunTls([&] { return SSL_read(tls_.get(), ptr, chunk); }, timeouts_.read);
  }
  if (!WaitFor(POLLIN, timeouts_.read)) return -1;
  for (;;) {
    const ssize_t received = recv(socket_, ptr, size, 0);
    if (received < 0 && errno == EINTR) continue;
    return received;
  }
}

// Overwrites the buffer from the start, so it may run only when buffered_ is 0, as read() ensures.
bool FaultStream::Fill() {
  const ssize_t received = Receive(buffer_.data(), buffer_.size());
  if (received <= 0) return false;
  buffer_start_ = 0;
  buffered_ = static_cast<size_t>(received);
  return true;
}

// Order matters when several thresholds share a byte count: the stall runs first, then a reset
// wins over a status answer. Returns false once the request must not be read further.
bool FaultStream::FireBodyThresholds() {
  const Fault& fault = *fault_;
  if (fault.stall_after_bytes && !stalled_ && body_bytes_ >= *fault.stall_after_bytes) {
    // Set before the hold so that a body stalls once, and so that PaceBodyRead() stops cutting
    // reads at this threshold.
    stalled_ = true;
    const auto started = steady_clock::now();
    if (!Hold(fault.stall_for)) {
      CloseNow();
      return false;
    }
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
  return true;
}

// Shrinks the read so that the count lands exactly on the nearest threshold ahead. With a reset
// after 1000 bytes and 900 read, a request for 4096 becomes 100, and the following read fires the
// reset.
bool FaultStream::PaceBodyRead(size_t& size) {
  const Fault& fault = *fault_;
  for (const auto& threshold : {fault.reset_after_bytes, fault.status_after_bytes,
                                stalled_ ? std::optional<uint64_t>() : fault.stall_after_bytes}) {
    // Thresholds already passed are skipped; subtracting from them would wrap around.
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
    if (due > now && !Hold(std::chrono::duration_cast<milliseconds>(due - now))) {
      CloseNow();
      return false;
    }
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

void FaultStream::ResetAfterSent() {
  // A reset drops what the socket has not sent yet.
  const auto deadline = steady_clock::now() + kSendQueueDrainTime;
  int unsent = 0;
  // TIOCOUTQ gives the bytes still in the send queue, checked about every 5 ms. The wait ends when
  // the queue is empty, after one second, or when Hold() sees the peer leave or the server stop;
  // the reset follows in each case.
  while (socket_ >= 0 && ioctl(socket_, TIOCOUTQ, &unsent) == 0 && unsent > 0 &&
         steady_clock::now() < deadline && Hold(kSlice / 10)) {
  }
  Reset();
}

// Discards input until the peer closes, the time runs out or the server stops. It reads the raw
// socket even under TLS, since the bytes are thrown away and need no decryption.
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
