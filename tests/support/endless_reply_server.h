// A loopback server whose replies never end, for the bounds a client must
// keep by itself: each connection gets its request read (head, and the body
// the head announces), then `head` as it is, then `piece` again and again,
// `pause` apart, until the client goes away or the server stops. Sends never
// block the server's own stop. It stops in its destructor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace reelpost::testing {

struct EndlessReply {
  std::string head;
  std::string piece;
  std::chrono::milliseconds pause{0};

  // A head announcing `length` body bytes, then the body without end.
  static EndlessReply WithContentLength(uint64_t length);
  // A chunked body whose chunks never stop.
  static EndlessReply Chunked();
  // A status line, then header lines without end.
  static EndlessReply HeaderLines();
};

class EndlessReplyServer {
 public:
  explicit EndlessReplyServer(EndlessReply reply);
  ~EndlessReplyServer();
  EndlessReplyServer(const EndlessReplyServer&) = delete;
  EndlessReplyServer& operator=(const EndlessReplyServer&) = delete;

  uint16_t port() const;
  // "HOST:PORT:127.0.0.1:<port()>", an entry for REELPOST_CONNECT_TO.
  std::string ConnectToEntry(std::string_view host, uint16_t port) const;

  // Requests whose head and body arrived.
  std::size_t requests() const;
  // Reply bytes handed to the connections so far.
  uint64_t bytes_sent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace reelpost::testing
