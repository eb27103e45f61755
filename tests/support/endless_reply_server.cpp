/*
 * Runs one acceptor thread and one further thread for each connection, which reads a single
 * request and then sends the reply's head and repeated piece. A shared stop signal is part of the
 * waits on sockets and of the pause, which is how the destructor can end threads in the middle of
 * a reply. The reply is constant and the counters are atomic, so tests can read them while
 * connections are being served.
 */
#include "support/endless_reply_server.h"

#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "support/http_message.h"
#include "support/loopback_server.h"
#include "support/socket.h"

namespace reelpost::testing {
namespace {

constexpr std::size_t kMaxRequestHeadBytes = 1u << 20;
constexpr std::size_t kReadBytes = 64u << 10;
constexpr std::size_t kPieceBytes = 64u << 10;

}  // namespace

// The pieces carry on past the announced length, so it is the client that has to stop reading
// there.
EndlessReply EndlessReply::WithContentLength(uint64_t length) {
  return EndlessReply{"HTTP/1.1 200 OK\r\nContent-Type: application/atom+xml\r\nContent-Length: " +
                          std::to_string(length) + "\r\n\r\n",
                      std::string(kPieceBytes, 'x')};
}

EndlessReply EndlessReply::Chunked() {
  const std::string data(kPieceBytes, 'c');
  char size[16];
  // One piece is one complete chunk: 65536 bytes give the size line "10000", then the data and its
  // line end. The zero-size chunk that would finish the body is never sent.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return EndlessReply{
      "HTTP/1.1 200 OK\r\nContent-Type: application/atom+xml\r\nTransfer-Encoding: chunked\r\n\r\n",
      size + data + "\r\n"};
}

EndlessReply EndlessReply::HeaderLines() {
  std::string lines;
  // Each line is 10 + 100 + 2 = 112 bytes, so a piece is 57,344 bytes. No blank line follows,
  // which leaves the header section open.
  for (int i = 0; i < 512; ++i) lines += "X-Filler: " + std::string(100, 'h') + "\r\n";
  return EndlessReply{"HTTP/1.1 200 OK\r\n", lines};
}

struct EndlessReplyServer::Impl {
  struct Connection {
    std::thread thread;
    // Set as the thread's last act, so the acceptor can join it with hardly any wait.
    std::atomic<bool> done{false};
  };

  explicit Impl(EndlessReply endless) : reply(std::move(endless)) {
    listener = net::ListenOnLoopback();
    port = net::LocalPort(listener.get());
    // The thread starts last because its loop uses the listener at once.
    acceptor = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() {
    // The signal comes first, or the joins could wait forever on a silent client. The acceptor is
    // joined before the list is walked, since until then it may still add or remove connections.
    stop.Trigger();
    acceptor.join();
    for (Connection& connection : connections) connection.thread.join();
  }

  void AcceptLoop() {
    while (net::WaitReadable(listener.get(), stop, -1) == net::Wait::kReady) {
      net::Socket accepted = net::Accept(listener.get());
      if (!accepted.valid()) continue;
      // Finished threads are cleared away on each new connection, so the list does not keep them
      // until the end. The join must precede removal: destroying a joinable std::thread terminates
      // the program.
      connections.remove_if([](Connection& c) {
        if (!c.done) return false;
        c.thread.join();
        return true;
      });
      // A std::list leaves its elements in place, so the reference held by the thread stays valid
      // while others are added or removed.
      Connection& connection = connections.emplace_back();
      connection.thread = std::thread([this, &connection, socket = std::move(accepted)]() mutable {
        Serve(socket.get());
        connection.done = true;
      });
    }
  }

  void Serve(net::NativeSocket socket) {
    if (!ReadRequest(socket)) return;
    ++requests;
    // With a non-blocking socket, a client that stops reading makes Send fail instead of hang, and
    // SendAll can then wait for room and for the stop signal together.
    net::SetNonBlocking(socket);
    if (!SendAll(socket, reply.head)) return;
    while (SendAll(socket, reply.piece)) {
      // Waiting on the stop signal serves as a sleep that can be cut short; running into the
      // timeout is the normal case and leads to the next piece.
      if (reply.pause.count() > 0 &&
          net::WaitReadable(stop.waitable(), static_cast<int>(reply.pause.count())) !=
              net::Wait::kTimedOut) {
        return;
      }
    }
  }

  // The head, then as many body bytes as it announces.
  bool ReadRequest(net::NativeSocket socket) {
    std::string received;
    std::string buffer(kReadBytes, '\0');
    std::size_t head_end = std::string::npos;
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so the text may reach the limit plus one buffer, 1,048,576 +
      // 65,536 bytes, before the request is dropped.
      if (received.size() > kMaxRequestHeadBytes) return false;
      if (!Receive(socket, buffer, received)) return false;
    }
    RecordedRequest request;
    request.head = received.substr(0, head_end + 4);
    if (!detail::ParseRequestHead(request)) return false;
    const uint64_t length = detail::ContentLength(request).value_or(0);
    // Body bytes that came along with the head count already: 160 bytes received with a 100-byte
    // head start the count at 60.
    uint64_t body = received.size() - request.head.size();
    while (body < length) {
      // Only the number of body bytes matters, so they are dropped after counting and a large
      // upload takes no more memory than a small one.
      received.clear();
      if (!Receive(socket, buffer, received)) return false;
      body += received.size();
    }
    return true;
  }

  bool Receive(net::NativeSocket socket, std::string& buffer, std::string& received) {
    if (net::WaitReadable(socket, stop, -1) != net::Wait::kReady) return false;
    const long got = net::Receive(socket, buffer.data(), buffer.size());
    // Zero means the client closed its side and a negative value a failure; either ends the
    // connection.
    if (got <= 0) return false;
    received.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }

  bool SendAll(net::NativeSocket socket, std::string_view data) {
    while (!data.empty()) {
      const long sent = net::Send(socket, data.data(), data.size());
      // A send may take only part of the data; the rest is sent on the next turn. Counting each
      // part keeps bytes_sent right when the connection breaks in the middle of a piece.
      if (sent > 0) {
        data.remove_prefix(static_cast<std::size_t>(sent));
        bytes_sent += static_cast<uint64_t>(sent);
      } else if (!net::LastFailureWasWouldBlock() ||
                 net::WaitWritable(socket, stop, -1) != net::Wait::kReady) {
        return false;
      }
    }
    return true;
  }

  const EndlessReply reply;
  net::StopSignal stop;
  net::Socket listener;
  uint16_t port = 0;
  std::atomic<std::size_t> requests{0};
  std::atomic<uint64_t> bytes_sent{0};
  std::list<Connection> connections;  // the acceptor's only
  std::thread acceptor;
};

EndlessReplyServer::EndlessReplyServer(EndlessReply reply)
    : impl_(std::make_unique<Impl>(std::move(reply))) {}

// Defaulted here, where Impl is complete, because unique_ptr needs that to destroy it; this is
// what stops and joins the threads.
EndlessReplyServer::~EndlessReplyServer() = default;

uint16_t EndlessReplyServer::port() const { return impl_->port; }

std::string EndlessReplyServer::ConnectToEntry(std::string_view host, uint16_t port) const {
  return std::string(host) + ":" + std::to_string(port) +
         ":127.0.0.1:" + std::to_string(impl_->port);
}

std::size_t EndlessReplyServer::requests() const { return impl_->requests; }

uint64_t EndlessReplyServer::bytes_sent() const { return impl_->bytes_sent; }

}  // namespace reelpost::testing
