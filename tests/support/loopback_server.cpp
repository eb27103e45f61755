/*
 * Runs one accepting thread and a worker thread for each connection; a worker reads requests,
 * applies the faults in force, records what arrived and writes the reply. Control passes from
 * AcceptLoop to Serve to ServeRequests, which goes through ReadHead, ReadBody, MakeReply and
 * WritePaced for an ordinary exchange. The test's thread and the workers share the state in Impl
 * under one mutex, and one condition variable announces new connections, recorded requests, ended
 * connections and the stop. Stopping shuts the open sockets down, wakes the sleepers, then joins
 * the accepting thread before the workers.
 */
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/http_message.h"
#include "support/server_tls.h"
#include "support/sha256.h"
#include "support/socket.h"
#include "support/socket_stream.h"
#include "support/tls_relay_client.h"

namespace reelpost::testing {

using detail::SocketStream;

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [header_name, value] : headers) {
    if (detail::EqualsIgnoringCase(header_name, name)) return value;
  }
  return std::nullopt;
}

namespace {

// Checked before each read, so the buffer can grow past this by up to one read of kHeadReadBytes
// before the head is refused.
constexpr std::size_t kMaxHeadBytes = 1u << 20;
constexpr std::size_t kHeadReadBytes = 16 * 1024;
constexpr std::size_t kBodyReadBytes = 64 * 1024;
// How long a closing connection keeps reading what the client still sends, so
// the client reads our reply instead of a reset.
constexpr int kLingerMilliseconds = 1000;

// A test that asked for a TLS server where none can be had is skipped, not
// failed: the platform lacks it, the code under test did nothing wrong.
void SkipCurrentTest(const std::string& reason) { GTEST_SKIP() << reason; }

// "localhost" is always among the names, once: "example.test" gives {"example.test", "localhost"},
// while "localhost" gives just itself.
std::vector<std::string> CertificateNames(const std::string& host_name) {
  std::vector<std::string> names = {host_name};
  if (host_name != "localhost") names.push_back("localhost");
  return names;
}

// Paces body reads so that their average rate stays under a limit.
class ReadThrottle {
 public:
  explicit ReadThrottle(uint32_t bytes_per_second)
      : bytes_per_second_(bytes_per_second), start_(std::chrono::steady_clock::now()) {}

  // Small slices keep the rate even instead of bursty.
  std::size_t Slice(std::size_t wanted) const {
    if (bytes_per_second_ == 0) return wanted;
    // A sixteenth of a second's worth: 1600 bytes per second gives slices of 100, and a rate below
    // 16 is raised to 1. `wanted` must be at least 1, since std::clamp needs its low bound not
    // above its high one; ReadBody returns before calling this when no bytes are left.
    return std::clamp<std::size_t>(bytes_per_second_ / 16, 1, wanted);
  }
  // The earliest moment by which `consumed` bytes may have been read.
  std::chrono::steady_clock::time_point NextReadAt(uint64_t consumed) const {
    if (bytes_per_second_ == 0) return start_;
    // At 1600 bytes per second, 800 consumed bytes give 500,000 microseconds after the start. The
    // product is taken in double so that a large count cannot wrap 64 bits.
    auto microseconds = static_cast<int64_t>(static_cast<double>(consumed) * 1e6 /
                                             static_cast<double>(bytes_per_second_));
    return start_ + std::chrono::microseconds(microseconds);
  }

 private:
  uint32_t bytes_per_second_;
  std::chrono::steady_clock::time_point start_;
};

Reply StatusReply(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

// How a connection ends.
enum class Ending { kClose, kHangUp, kReset };

// ReadBody completes the request's hash and body_complete for each outcome except kStopped, and
// ServeRequests leaves a kStopped request unrecorded.
enum class BodyOutcome { kComplete, kPeerGone, kStopped, kReset, kEarlyReply };

}  // namespace

struct LoopbackServer::Impl {
  // Lives in a std::list because the running thread keeps a reference to its own entry: list nodes
  // stay where they are when others are added, removed or spliced. `done` is the thread's last
  // step, so joining a done worker hardly waits.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  explicit Impl(Options server_options);
  ~Impl() {
    Stop();
    // After the stop, so the relay passes the closes of its connections on.
    relayed_tls.reset();
  }

  void SetUpTls();
  void Stop();
  void AcceptLoop();
  void ReapFinishedWorkers();
  void Serve(net::Socket socket);
  Ending ServeRequests(SocketStream& stream);
  bool ReadHead(SocketStream& stream, std::string& pending, std::string& head, bool& too_large);
  BodyOutcome ReadBody(SocketStream& stream, std::string& pending, uint64_t length,
                       const Faults& faults, RecordedRequest& request);
  Reply MakeReply(const RecordedRequest& request);
  Ending Answer(SocketStream& stream, const Reply& reply, bool closing,
                const Faults& pace = Faults());
  Ending AnswerWith(SocketStream& stream, std::string_view bytes, bool closing, const Faults& pace);
  bool WritePaced(SocketStream& stream, std::string_view bytes, const Faults& pace);
  void Record(const RecordedRequest& request);
  // Sleeps unless the server stops first; false when it stops.
  bool SleepUntil(std::chrono::steady_clock::time_point until);
  void WaitUntilStopped();
  Faults CurrentFaults() const;
  bool IsStopping() const;
  // The port clients must use: the relay's when it stands in front, otherwise the listener's own.
  uint16_t PublicPort() const { return relayed_tls ? relayed_tls->port() : port; }

  Options options;
  // At most one of these two is set, and neither for a plain server. They are settled before the
  // accepting thread starts, so workers read in_process_tls without the mutex.
  std::unique_ptr<detail::ServerTls> in_process_tls;
  std::unique_ptr<RelayedTlsListener> relayed_tls;
  std::string ca_certificate_pem;
  net::Socket listener;
  net::StopSignal stop_signal;
  uint16_t port = 0;

  // Guards the stop flag, reply, handler, faults, requests, connection count, open sockets and CA
  // folder, and the worker list while the accepting thread runs.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  Reply reply;
  std::function<Reply(const RecordedRequest&)> handler;
  Faults faults;
  std::vector<RecordedRequest> requests;
  std::size_t connection_count = 0;
  std::atomic<uint64_t> bytes_received{0};
  // Handles only, for Stop to shut down; the sockets themselves belong to the workers' Serve
  // calls.
  std::set<net::NativeSocket> open_sockets;
  std::list<Worker> workers;
  // Made by the first WriteCaFile and kept as long as the server, so the path it returned stays
  // usable until then.
  mutable std::unique_ptr<TempDir> ca_folder;
  std::thread acceptor;
};

// The order matters: the relay must be told the listener's port, and the accepting thread comes
// last because it and its workers use everything set up before.
LoopbackServer::Impl::Impl(Options server_options) : options(std::move(server_options)) {
  listener = net::ListenOnLoopback();
  port = net::LocalPort(listener.get());
  if (options.tls) SetUpTls();
  acceptor = std::thread([this] { AcceptLoop(); });
}

void LoopbackServer::Impl::SetUpTls() {
  const std::vector<std::string> names = CertificateNames(options.tls_host_name);
  // A null result here also leads on to the relay, as does asking for the relay outright.
  if (!options.tls_through_relay) {
    in_process_tls = detail::MakeInProcessTls(names, options.tls_certificate_expired);
  }
  if (in_process_tls) {
    ca_certificate_pem = in_process_tls->ca_certificate_pem();
    return;
  }
  std::string unavailable;
  const std::optional<uint16_t> relay = LocateTlsRelay(unavailable);
  if (!relay) {
    // The skip returns only from the helper, so construction carries on and leaves a plain server
    // with an empty CA certificate.
    SkipCurrentTest(unavailable);
    return;
  }
  // The relay is given the plain listener's port; from here on PublicPort reports the relay's port
  // instead.
  relayed_tls = std::make_unique<RelayedTlsListener>(
      *relay, relay::ListenRequest{port, names, options.tls_certificate_expired});
  ca_certificate_pem = relayed_tls->ca_certificate_pem();
}

void LoopbackServer::Impl::Stop() {
  {
    // Setting the flag and shutting the sockets down form one locked step. AcceptLoop checks the
    // flag under the same mutex before registering a socket, so none slips in afterwards, and
    // Serve unregisters a socket before closing it, so no reused number is shut down here.
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    // Unblocks reads and writes stuck inside OpenSSL or send().
    for (net::NativeSocket socket : open_sockets) net::ShutdownBoth(socket);
  }
  changed.notify_all();
  stop_signal.Trigger();
  // The accepting thread goes first because it alone adds and removes workers; after that the list
  // can be walked without the mutex. Holding the mutex while joining would deadlock, as each
  // worker takes it on its way out of Serve.
  if (acceptor.joinable()) acceptor.join();
  for (Worker& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void LoopbackServer::Impl::AcceptLoop() {
  for (;;) {
    const net::Wait wait = net::WaitReadable(listener.get(), stop_signal, -1);
    if (wait != net::Wait::kReady) return;
    net::Socket socket = net::Accept(listener.get());
    // The listener may stay readable after a failed accept, so the pause keeps this loop from
    // spinning.
    if (!socket.valid()) {
      // Out of descriptors, or a connection that died in the queue.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    net::SetNoDelay(socket.get());
    // Must come before the lock below, because it takes the same non-recursive mutex.
    ReapFinishedWorkers();
    std::lock_guard lock(mutex);
    // Stop has already gone through open_sockets by now; a connection registered here would not be
    // shut down and could hold up the join.
    if (stopping) return;
    ++connection_count;
    changed.notify_all();
    // Registered before its thread starts, so that the erase in Serve cannot run first, and in the
    // same locked step as the count, so a waiter that sees the count also sees the connection as
    // open.
    open_sockets.insert(socket.get());
    Worker& worker = workers.emplace_back();
    worker.thread = std::thread([this, &worker, connection = std::move(socket)]() mutable {
      Serve(std::move(connection));
      worker.done = true;
    });
  }
}

void LoopbackServer::Impl::ReapFinishedWorkers() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mutex);
    for (auto it = workers.begin(); it != workers.end();) {
      // Taken before the splice, which moves the node to `finished`; stepping on from it
      // afterwards would walk the wrong list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers, it);
      it = next;
    }
  }
  for (Worker& worker : finished) worker.thread.join();
}

// Runs on the worker's thread, TLS handshake included, so a slow client does not hold up
// accepting. An exception ends just this connection; leaving the thread's function, it would
// terminate the process. The stream only borrows the handle and is gone before the socket is
// closed.
void LoopbackServer::Impl::Serve(net::Socket socket) {
  Ending ending = Ending::kClose;
  try {
    std::unique_ptr<SocketStream> stream =
        in_process_tls ? in_process_tls->StreamFor(socket.get(), stop_signal)
                       : std::make_unique<SocketStream>(socket.get(), stop_signal);
    if (stream->Handshake()) ending = ServeRequests(*stream);
  } catch (const std::exception&) {
    ending = Ending::kClose;
  }
  if (ending == Ending::kReset) {
    // Makes the Close below send a reset instead of an orderly end.
    net::SetAbortiveClose(socket.get());
  } else if (ending == Ending::kHangUp) {
    net::ShutdownBoth(socket.get());
  }
  // Out of the registry before the number can be reused by another socket.
  {
    std::lock_guard lock(mutex);
    open_sockets.erase(socket.get());
  }
  changed.notify_all();
  socket.Close();
}

// One pass per request on a kept-alive connection. `pending` outlives the pass, because a read may
// bring the start of the body or of the next request along with the head.
Ending LoopbackServer::Impl::ServeRequests(SocketStream& stream) {
  std::string pending;  // bytes read past the current position
  for (;;) {
    RecordedRequest request;
    bool too_large = false;
    // A client that closes between requests or partway through a head ends here, with nothing
    // recorded.
    if (!ReadHead(stream, pending, request.head, too_large)) {
      if (too_large) Answer(stream, StatusReply(431), true);
      return Ending::kClose;
    }
    // A copy, so that one request sees one consistent set of switches even if SetFaults runs
    // meanwhile.
    const Faults current = CurrentFaults();
    std::optional<uint64_t> length;
    if (detail::ParseRequestHead(request)) length = detail::ContentLength(request);
    // Without a usable length the end of the body is unknown, so the connection cannot go on to
    // another request. A malformed head or length gets 400, and a well-formed head with
    // Transfer-Encoding gets 501.
    if (!length || request.Header("Transfer-Encoding")) {
      Record(request);
      return Answer(stream, StatusReply(length ? 501 : 400), true);
    }
    if (current.close_after_head) {
      request.body_complete = *length == 0;
      // The digest of no bytes, since the body is not read; it counts as complete only when none
      // was announced.
      request.body_sha256 = Sha256().Hex();
      Record(request);
      return Ending::kHangUp;
    }
    switch (ReadBody(stream, pending, *length, current, request)) {
      case BodyOutcome::kComplete:
        break;
      case BodyOutcome::kPeerGone:
        Record(request);
        return Ending::kClose;
      case BodyOutcome::kStopped:
        return Ending::kClose;
      case BodyOutcome::kReset:
        Record(request);
        return Ending::kReset;
      // The reply goes out unpaced, because no faults are passed to Answer here.
      case BodyOutcome::kEarlyReply:
        Record(request);
        return Answer(stream, MakeReply(request), true);
    }
    // Takes precedence over raw_reply when both are set.
    if (current.never_answer) {
      Record(request);
      WaitUntilStopped();
      return Ending::kClose;
    }
    if (current.raw_reply) {
      Record(request);
      return AnswerWith(stream, *current.raw_reply, true, current);
    }
    Reply answer = MakeReply(request);
    const bool closing = !detail::WantsKeepAlive(request) || detail::ClosesConnection(answer);
    // Recorded after the handler ran but before the reply is written, so a test that has its reply
    // finds the request in Requests(), while the handler does not yet see its own request there.
    Record(request);
    if (closing) return Answer(stream, answer, true, current);
    if (!WritePaced(stream, detail::SerializeReply(answer, false), current)) return Ending::kClose;
  }
}

// Moves one head, blank line included, from `pending` to `head` and leaves the bytes after it for
// the body. Returns false when the stream ends first or, with too_large set, when the limit is
// passed.
bool LoopbackServer::Impl::ReadHead(SocketStream& stream, std::string& pending, std::string& head,
                                    bool& too_large) {
  std::size_t searched = 0;
  for (;;) {
    std::size_t end = pending.find("\r\n\r\n", searched);
    if (end != std::string::npos) {
      head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      return true;
    }
    if (pending.size() > kMaxHeadBytes) {
      too_large = true;
      return false;
    }
    // The last three bytes are searched again because the blank line may be split between reads:
    // with 100 bytes ending in "\r\n\r", the next search starts at 97 and finds it once "\n"
    // arrives.
    searched = pending.size() < 3 ? 0 : pending.size() - 3;
    char buffer[kHeadReadBytes];
    long got = stream.Read(buffer, sizeof buffer);
    if (got <= 0) return false;
    bytes_received += static_cast<uint64_t>(got);
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

BodyOutcome LoopbackServer::Impl::ReadBody(SocketStream& stream, std::string& pending,
                                           uint64_t length, const Faults& current,
                                           RecordedRequest& request) {
  Sha256 digest;
  const ReadThrottle throttle(current.read_bytes_per_second);
  std::vector<char> buffer(kBodyReadBytes);
  bool stalled = false;
  auto finish = [&](BodyOutcome outcome) {
    request.body_sha256 = digest.Hex();
    request.body_complete = request.body_bytes == length;
    return outcome;
  };
  // An unset threshold is not reached; a threshold of 0 is reached before the first body byte.
  auto reached = [&](const std::optional<uint64_t>& threshold) {
    return threshold && request.body_bytes >= *threshold;
  };
  for (;;) {
    const uint64_t received = request.body_bytes;
    // Faults are tested before completion, so a threshold equal to the length still fires: with
    // length 100 and a reset after 100, the outcome is a reset. When several are reached at once,
    // reset wins over early reply, and either wins over the stall.
    if (reached(current.reset_after_body_bytes)) return finish(BodyOutcome::kReset);
    if (reached(current.reply_after_body_bytes)) return finish(BodyOutcome::kEarlyReply);
    if (!stalled && reached(current.stall_after_body_bytes)) {
      stalled = true;
      if (!SleepUntil(std::chrono::steady_clock::now() + current.stall_for)) {
        return BodyOutcome::kStopped;
      }
    }
    if (received == length) return finish(BodyOutcome::kComplete);

    // Never read past the next fault's threshold.
    uint64_t wanted = std::min<uint64_t>(length - received, buffer.size());
    // With length 1000, a stall after 200 and a reset after 300, the first pass wants at most 200
    // bytes and the pass after the stall at most 100. Thresholds already reached are ignored,
    // which keeps `wanted` at least 1.
    for (const auto& threshold : {current.reset_after_body_bytes, current.reply_after_body_bytes,
                                  current.stall_after_body_bytes}) {
      if (threshold && *threshold > received) wanted = std::min(wanted, *threshold - received);
    }
    std::size_t slice = throttle.Slice(static_cast<std::size_t>(wanted));

    std::size_t got = 0;
    // Bytes that came in with the head are used up first. ReadHead already added them to
    // bytes_received, so only fresh reads are counted below.
    if (!pending.empty()) {
      got = std::min(slice, pending.size());
      std::copy_n(pending.data(), got, buffer.data());
      pending.erase(0, got);
    } else {
      long read = stream.Read(buffer.data(), slice);
      // Stop's shutdown ends a read just as a departing client does; the flag tells the two apart.
      if (read <= 0) return IsStopping() ? BodyOutcome::kStopped : finish(BodyOutcome::kPeerGone);
      got = static_cast<std::size_t>(read);
      bytes_received += got;
    }
    digest.Update(std::string_view(buffer.data(), got));
    // Only the stored copy is capped; the hash and the byte count cover the whole body. With a
    // limit of 10 and 8 bytes stored, a slice of 5 adds 2.
    if (request.body.size() < options.body_store_limit) {
      request.body.append(buffer.data(),
                          std::min(got, options.body_store_limit - request.body.size()));
    }
    request.body_bytes += got;
    // Also waits after the last slice, so a throttled request is not answered before length
    // divided by rate has passed. Unthrottled, the time is already past and this only checks for
    // the stop.
    if (!SleepUntil(throttle.NextReadAt(request.body_bytes))) return BodyOutcome::kStopped;
  }
}

Reply LoopbackServer::Impl::MakeReply(const RecordedRequest& request) {
  std::function<Reply(const RecordedRequest&)> current_handler;
  {
    std::lock_guard lock(mutex);
    if (!handler) return reply;
    // Copied so that it runs without the mutex: a handler may then call the server's own methods,
    // and a slow one does not block other connections. Workers may run it at the same time, so
    // state it shares needs its own protection.
    current_handler = handler;
  }
  try {
    return current_handler(request);
  } catch (const std::exception& error) {
    Reply failure = StatusReply(500);
    failure.body = std::string("handler failed: ") + error.what();
    return failure;
  }
}

Ending LoopbackServer::Impl::Answer(SocketStream& stream, const Reply& answer, bool closing,
                                    const Faults& pace) {
  return AnswerWith(stream, detail::SerializeReply(answer, closing), closing, pace);
}

Ending LoopbackServer::Impl::AnswerWith(SocketStream& stream, std::string_view bytes, bool closing,
                                        const Faults& pace) {
  // After a full write, ends the sending side first so the client sees where the reply stops, then
  // drains its remaining bytes. A failed write skips both.
  if (WritePaced(stream, bytes, pace) && closing) {
    stream.FinishWriting();
    stream.Drain(kLingerMilliseconds);
  }
  return Ending::kClose;
}

// The head ends at the first empty line; each of its lines is sent on its
// own when paced, and the body in small slices.
bool LoopbackServer::Impl::WritePaced(SocketStream& stream, std::string_view bytes,
                                      const Faults& pace) {
  using std::chrono::microseconds;
  if (pace.reply_head_lines_per_second == 0 && pace.reply_body_bytes_per_second == 0) {
    return stream.WriteAll(bytes);  // one piece, as an unpaced server sends it
  }
  const std::size_t head_end = bytes.find("\r\n\r\n");
  // Bytes without an empty line, possible with raw_reply, count wholly as head.
  const std::size_t body_start = head_end == std::string_view::npos ? bytes.size() : head_end + 4;
  const std::string_view head = bytes.substr(0, body_start);
  const std::string_view body = bytes.substr(body_start);
  if (pace.reply_head_lines_per_second == 0) {
    if (!stream.WriteAll(head)) return false;
  } else {
    const auto origin = std::chrono::steady_clock::now();
    uint64_t line = 0;
    for (std::size_t start = 0; start < head.size(); ++line) {
      const std::size_t end = head.find("\r\n", start);
      const std::size_t next = end == std::string_view::npos ? head.size() : end + 2;
      // Line n is due n / rate seconds after the origin: at 4 lines per second, at 0, 250 and 500
      // ms. The closing empty line counts as a line of its own.
      if (!SleepUntil(origin + microseconds(line * 1'000'000 / pace.reply_head_lines_per_second)) ||
          !stream.WriteAll(head.substr(start, next - start))) {
        return false;
      }
      start = next;
    }
  }
  if (pace.reply_body_bytes_per_second == 0) return body.empty() || stream.WriteAll(body);
  const uint64_t rate = pace.reply_body_bytes_per_second;
  // In 64 bits: a 32-bit size_t would wrap the times below after 4 kB.
  const auto slice =
      static_cast<std::size_t>(std::max<uint64_t>(1, std::min<uint64_t>(rate / 16, body.size())));
  // The body's clock starts once the head is out, so time spent on the head does not let the body
  // burst.
  const auto origin = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < body.size();) {
    const std::size_t size = std::min(slice, body.size() - sent);
    // A slice goes out when its last byte is due. At 1600 bytes per second a 400-byte body leaves
    // in slices of 100 at 62.5, 125, 187.5 and 250 ms, taking size / rate in all.
    if (!SleepUntil(origin + microseconds(uint64_t{sent + size} * 1'000'000 / rate)) ||
        !stream.WriteAll(body.substr(sent, size))) {
      return false;
    }
    sent += size;
  }
  return true;
}

void LoopbackServer::Impl::Record(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }
  changed.notify_all();
}

bool LoopbackServer::Impl::SleepUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex);
  // `changed` is also notified for requests and connections, so the predicate sends the wait back
  // to sleep unless the server is stopping. A time already past returns at once.
  return !changed.wait_until(lock, until, [this] { return stopping; });
}

void LoopbackServer::Impl::WaitUntilStopped() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return stopping; });
}

Faults LoopbackServer::Impl::CurrentFaults() const {
  std::lock_guard lock(mutex);
  return faults;
}

bool LoopbackServer::Impl::IsStopping() const {
  std::lock_guard lock(mutex);
  return stopping;
}

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

LoopbackServer::~LoopbackServer() = default;

uint16_t LoopbackServer::port() const { return impl_->PublicPort(); }

// Returned by reference without the mutex, since the text is set only during construction.
const std::string& LoopbackServer::ca_certificate_pem() const { return impl_->ca_certificate_pem; }

std::string LoopbackServer::WriteCaFile() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->ca_folder) impl_->ca_folder = std::make_unique<TempDir>();
  return impl_->ca_folder->WriteFile("ca.pem", impl_->ca_certificate_pem);
}

void LoopbackServer::SetReply(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply = std::move(reply);
  // MakeReply prefers a handler, so an earlier one has to go for the fixed reply to take effect.
  impl_->handler = nullptr;
}

// Leaves the fixed reply in place; setting an empty function goes back to it.
void LoopbackServer::SetHandler(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void LoopbackServer::SetFaults(Faults faults) {
  std::lock_guard lock(impl_->mutex);
  // Accepted sockets take their buffer size, and so their TCP window, from the
  // listener at connection time.
  if (faults.receive_buffer_bytes > 0) {
    net::SetReceiveBuffer(impl_->listener.get(), faults.receive_buffer_bytes);
  }
  // Replaces the whole set, so a switch left at its default is turned off. Requests whose head was
  // already read keep the copy they took.
  impl_->faults = faults;
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Counts requests since the server was made, not since the last call; false means the time ran out
// first.
bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

bool LoopbackServer::WaitForConnections(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connection_count >= count; });
}

// True at once if no connection was accepted yet, so wait for the expected connections first. An
// idle kept-alive connection still counts as open.
bool LoopbackServer::WaitForConnectionsEnded(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->open_sockets.empty(); });
}

uint64_t LoopbackServer::BytesReceived() const { return impl_->bytes_received; }

std::size_t LoopbackServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connection_count;
}

std::string LoopbackServer::ConnectToEntry(std::string_view host, uint16_t host_port) const {
  return std::string(host) + ":" + std::to_string(host_port) +
         ":127.0.0.1:" + std::to_string(impl_->PublicPort());
}

// Needs the relay only where TLS is not built into this process; the reason returned is the one
// LocateTlsRelay gives.
std::optional<std::string> WhyNoTlsServers() {
  if (detail::kInProcessTls) return std::nullopt;
  std::string unavailable;
  if (LocateTlsRelay(unavailable)) return std::nullopt;
  return unavailable;
}

}  // namespace reelpost::testing
