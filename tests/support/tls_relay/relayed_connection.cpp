/*
 * Carries one client connection between TLS and a plain loopback socket on a single thread, with
 * non-blocking calls. RelayConnection connects upstream, sets up the server side of TLS and hands
 * both sockets to Relay, whose Run repeats Step until a whole round moves nothing, then polls.
 * Each direction has one Pending buffer that is refilled only once it is empty, so a slow receiver
 * holds back its sender. The handshake has no step of its own: the first SSL_read or SSL_write
 * drives it.
 */
#include "support/tls_relay/relayed_connection.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "tls/server_context.h"

namespace reelpost::testing::relay {
namespace {

// Bytes held per direction: the relay adds little buffering of its own, so
// a server that stops reading slows its client down soon.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Bytes read from one side, not yet written to the other.
struct Pending {
  std::string bytes;
  // Start of the unwritten part: with 65536 bytes filled and 40000 sent, offset is 40000 and
  // rest() is the last 25536.
  std::size_t offset = 0;
  bool empty() const { return offset == bytes.size(); }
  std::string_view rest() const { return std::string_view(bytes).substr(offset); }
  void Consume(std::size_t count) { offset += count; }
  void Fill(const char* data, std::size_t count) {
    bytes.assign(data, count);
    offset = 0;
  }
};

enum class Outcome { kContinue, kDone, kReset };

void SetNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags >= 0) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

// EINTR counts as would-block too: the next poll returns at once if the socket is ready, and the
// call is made again.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

class Relay {
 public:
  Relay(net::Socket client, net::Socket upstream, SSL* ssl)
      : client_(std::move(client)), upstream_(std::move(upstream)), ssl_(ssl) {}

  void Run(const net::StopSignal& stop) {
    for (;;) {
      client_events_ = 0;
      upstream_events_ = 0;
      progress_ = false;
      const Outcome outcome = Step();
      if (outcome == Outcome::kDone) return;
      if (outcome == Outcome::kReset) return ResetBoth();
      // Polling waits until nothing moves, since poll sees the socket and not bytes OpenSSL has
      // already taken from it.
      if (progress_) continue;
      // A side nobody waits for stays out: its hang-up would wake every poll.
      pollfd fds[3] = {{client_events_ != 0 ? client_.get() : -1, client_events_, 0},
                       {upstream_events_ != 0 ? upstream_.get() : -1, upstream_events_, 0},
                       {stop.waitable(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) return ResetBoth();
      if (fds[2].revents != 0) return ResetBoth();
    }
  }

 private:
  Outcome Step() {
    if (Outcome o = ClientToBuffer(); o != Outcome::kContinue) return o;
    if (Outcome o = BufferToUpstream(); o != Outcome::kContinue) return o;
    if (Outcome o = UpstreamToBuffer(); o != Outcome::kContinue) return o;
    if (Outcome o = BufferToClient(); o != Outcome::kContinue) return o;
    // A half-closed connection goes on: after the client's FIN the server's answer still flows,
    // and the end comes once both FINs have been passed on.
    if (!client_open_ && !upstream_open_ && to_upstream_.empty() && to_client_.empty() &&
        upstream_finished_ && client_finished_) {
      return Outcome::kDone;
    }
    return Outcome::kContinue;
  }

  // What an SSL call that could not finish waits for.
  void WaitForSsl(int error) {
    // A read may wait for writing and a write for reading, as the handshake needs both.
    if (error == SSL_ERROR_WANT_READ) client_events_ |= POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) client_events_ |= POLLOUT;
  }

  Outcome ClientToBuffer() {
    if (!client_open_ || !to_upstream_.empty()) return Outcome::kContinue;
    char piece[kPieceBytes];
    // SSL_get_error looks at this thread's error queue, and errno is read below for
    // SSL_ERROR_SYSCALL, so leftovers of earlier calls are cleared from both first.
    ERR_clear_error();
    errno = 0;
    const int got = SSL_read(ssl_, piece, sizeof piece);
    if (got > 0) {
      to_upstream_.Fill(piece, static_cast<std::size_t>(got));
      progress_ = true;
      return Outcome::kContinue;
    }
    const int error = SSL_get_error(ssl_, got);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      WaitForSsl(error);
      return Outcome::kContinue;
    }
    if (error == SSL_ERROR_SYSCALL && errno == ECONNRESET) return Outcome::kReset;
    if (!SSL_is_init_finished(ssl_)) {
      // A client that refused the certificate: the server saw a connection
      // that ended before its request, as with TLS of its own.
      return Outcome::kDone;
    }
    // close_notify, or the client's FIN without it.
    client_open_ = false;
    progress_ = true;
    return Outcome::kContinue;
  }

  Outcome BufferToUpstream() {
    if (!to_upstream_.empty()) {
      const std::string_view rest = to_upstream_.rest();
      // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
      // the process by default.
      const ssize_t sent = ::send(upstream_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        to_upstream_.Consume(static_cast<std::size_t>(sent));
        progress_ = true;
      } else if (sent < 0 && WouldBlock()) {
        upstream_events_ |= POLLOUT;
      } else {
        return Outcome::kReset;
      }
    }
    // The FIN waits until the buffer has drained, so it cannot overtake bytes still held here.
    if (!client_open_ && to_upstream_.empty() && !upstream_finished_) {
      net::ShutdownWrite(upstream_.get());
      upstream_finished_ = true;
      progress_ = true;
    }
    return Outcome::kContinue;
  }

  Outcome UpstreamToBuffer() {
    if (!upstream_open_ || !to_client_.empty()) return Outcome::kContinue;
    char piece[kPieceBytes];
    const ssize_t got = ::recv(upstream_.get(), piece, sizeof piece, 0);
    if (got > 0) {
      to_client_.Fill(piece, static_cast<std::size_t>(got));
      progress_ = true;
    } else if (got == 0) {
      upstream_open_ = false;
      progress_ = true;
    } else if (WouldBlock()) {
      upstream_events_ |= POLLIN;
    } else {
      return Outcome::kReset;
    }
    return Outcome::kContinue;
  }

  Outcome BufferToClient() {
    if (!to_client_.empty()) {
      const std::string_view rest = to_client_.rest();
      ERR_clear_error();
      // After a want-read or want-write OpenSSL expects the same bytes again; they are still
      // there, because the buffer is not refilled until it is empty.
      const int sent = SSL_write(ssl_, rest.data(), static_cast<int>(rest.size()));
      if (sent > 0) {
        to_client_.Consume(static_cast<std::size_t>(sent));
        progress_ = true;
        return Outcome::kContinue;
      }
      const int error = SSL_get_error(ssl_, sent);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return Outcome::kReset;
      WaitForSsl(error);
      return Outcome::kContinue;
    }
    if (!upstream_open_ && !client_finished_) {
      ERR_clear_error();
      // Zero means close_notify went out and the client's has not come back, which is enough here;
      // a failure other than a wait also goes on to the FIN.
      const int shut = SSL_shutdown(ssl_);
      const int error = shut < 0 ? SSL_get_error(ssl_, shut) : SSL_ERROR_NONE;
      if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        WaitForSsl(error);
        return Outcome::kContinue;
      }
      net::ShutdownWrite(client_.get());
      client_finished_ = true;
      progress_ = true;
    }
    return Outcome::kContinue;
  }

  void ResetBoth() {
    net::SetAbortiveClose(client_.get());
    net::SetAbortiveClose(upstream_.get());
  }

  net::Socket client_;
  net::Socket upstream_;
  SSL* ssl_;
  Pending to_upstream_;
  Pending to_client_;
  bool client_open_ = true;         // the client may still send
  bool upstream_open_ = true;       // the server may still send
  bool upstream_finished_ = false;  // FIN sent to the server
  bool client_finished_ = false;    // close_notify and FIN sent to the client
  short client_events_ = 0;
  short upstream_events_ = 0;
  bool progress_ = false;
};

}  // namespace

void RelayConnection(net::Socket client, uint16_t upstream_port, SSL_CTX* context,
                     const net::StopSignal& stop) {
  // Connected before the handshake, as the server would have counted the
  // connection had it terminated TLS itself.
  net::Socket upstream = net::ConnectToLoopback(upstream_port);
  if (!upstream.valid()) {
    net::SetAbortiveClose(client.get());
    return;
  }
  net::SetNoDelay(client.get());
  net::SetNoDelay(upstream.get());
  // One thread serves both directions, so a blocking call on one socket would stall the other and
  // keep the stop signal from being seen.
  SetNonBlocking(client.get());
  SetNonBlocking(upstream.get());
  tls::SslPtr ssl(SSL_new(context));
  if (!ssl || SSL_set_fd(ssl.get(), client.get()) != 1) return;
  SSL_set_accept_state(ssl.get());
  // Partial writes let the offset advance as records go out, and the moving-buffer mode drops
  // OpenSSL's demand that a retry use the same address.
  SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // ssl stays owned here and outlives the Relay, which keeps a bare pointer to it.
  Relay(std::move(client), std::move(upstream), ssl.get()).Run(stop);
}

}  // namespace reelpost::testing::relay
