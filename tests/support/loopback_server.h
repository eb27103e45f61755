// A loopback HTTP/1.1 server for integration tests, on real sockets at
// 127.0.0.1 with an ephemeral port, plain or TLS. It records every request
// byte for byte (the raw head, the headers in order, the body or its hash)
// and answers with a fixed reply or a handler's. Fault switches make it
// misbehave the way real peers do. It stops in its destructor.
//
// TLS is terminated in this process where OpenSSL is at hand (Linux), and
// otherwise (Windows) by the native relay, reelpost-test-tls-relay, in front
// of the plain server: recording, replies and faults work the same, and
// port() and ca_certificate_pem() are the relay's. Where TLS servers cannot
// be had at all, asking for one skips the current test with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelpost::testing {

struct RecordedRequest {
  std::string head;  // request line and header lines, up to and including the blank line
  std::string method;
  std::string target;                                        // as on the request line
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string body;            // the first Options::body_store_limit bytes of the body
  uint64_t body_bytes = 0;     // body bytes received
  std::string body_sha256;     // hex digest of every body byte received
  bool body_complete = false;  // as many bytes as Content-Length announced arrived

  // Value of the first header with this name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
};

// Content-Length is added unless `headers` has one (a test may announce a
// wrong length on purpose). A "Connection: close" header, or a request that
// asked for it, closes the connection after the reply.
struct Reply {
  int status = 200;
  std::string reason;                                        // derived from the status when empty
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
};

// What to do to the next connections; every switch is off by default. The
// switches are read when a request head has arrived, so they also reach the
// next request on a kept-alive connection. A faulted request is recorded as
// far as it got (never_answer: once its whole body arrived).
struct Faults {
  bool never_answer = false;      // accept, read, never reply nor close (until the server stops)
  bool close_after_head = false;  // close as soon as the request head arrived
  std::optional<uint64_t> reset_after_body_bytes;  // RST after N body bytes
  std::optional<uint64_t> stall_after_body_bytes;  // stop reading for stall_for
  std::chrono::milliseconds stall_for{0};
  std::optional<uint64_t> reply_after_body_bytes;  // answer (and close) early
  uint32_t read_bytes_per_second = 0;              // throttle body reads; 0 = as fast as possible
  // SO_RCVBUF of sockets accepted after SetFaults (set on the listener, so the
  // TCP window is small from the handshake on). Once set, 0 keeps the last size.
  int receive_buffer_bytes = 0;
  // These bytes as the answer, instead of the reply serialised (a head no
  // server should send); the connection closes after them.
  std::optional<std::string> raw_reply;
  // The answer's head a line at a time at this many lines a second, and its
  // body at this many bytes a second, the head's pace first; 0: at once.
  uint32_t reply_head_lines_per_second = 0;
  uint32_t reply_body_bytes_per_second = 0;
};

class LoopbackServer {
 public:
  struct Options {
    bool tls = false;
    std::string tls_host_name = "localhost";  // name the certificate is for
    bool tls_certificate_expired = false;
    // TLS through the native relay even where this process could terminate
    // it (always so on Windows). Faults then act on the relay's plain side.
    bool tls_through_relay = false;
    std::size_t body_store_limit = 64u << 20;
  };

  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  // PEM of the CA that signed the TLS certificate (empty for plain servers).
  const std::string& ca_certificate_pem() const;
  // Writes ca_certificate_pem() to a file and returns its path.
  std::string WriteCaFile() const;

  void SetReply(Reply reply);
  void SetHandler(std::function<Reply(const RecordedRequest&)> handler);
  void SetFaults(Faults faults);

  // Requests whose handling ended (answered, faulted or cut off), in order.
  std::vector<RecordedRequest> Requests() const;
  // Blocks until at least `count` requests ended or the timeout passed.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t ConnectionCount() const;
  // Request bytes read on every connection so far, whole or not (over TLS:
  // what came through after the handshake).
  uint64_t BytesReceived() const;
  // Blocks until at least `count` connections were accepted or the timeout
  // passed. Through the TLS relay the plain side's accept comes a moment
  // after the client's connect.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
  // Blocks until every connection accepted so far ended or the timeout
  // passed.
  bool WaitForConnectionsEnded(std::chrono::milliseconds timeout) const;

  // "HOST:PORT:127.0.0.1:<port()>", an entry for REELPOST_CONNECT_TO.
  std::string ConnectToEntry(std::string_view host, uint16_t port) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why TLS test servers cannot be had in this process, or nothing when they
// can; for tests that make one inside their body and must skip first.
std::optional<std::string> WhyNoTlsServers();

// Sets an environment variable for the scope (nothing: removes it), restoring
// the old value or absence after. On Windows both the process environment
// that the library reads and the C runtime's copy (getenv) change.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder under the system temporary folder, removed with its
// content. Paths are UTF-8.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file in the folder and returns its full path.
  std::string WriteFile(const std::string& name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace reelpost::testing
