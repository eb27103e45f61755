/*
 * Serves a line-based control port through which a test process opens TLS listeners and can ask
 * the whole relay to end. One thread accepts control connections, and each gets a session thread
 * that runs Serve, feeds lines to Answer and owns the listeners it made. Sessions report through a
 * mutex and a condition variable to WaitForShutdown, which returns on a shutdown request or after
 * too long without sessions. It stops nothing itself: destroying the TlsRelay triggers the stop
 * signal and joins the threads.
 */
#include "support/tls_relay/tls_relay.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/socket.h"
#include "support/tls_relay/tls_listener.h"
#include "support/tls_relay_protocol.h"

namespace reelpost::testing::relay {
namespace {

using Clock = std::chrono::steady_clock;

// Send may take just part of the data, so the rest is offered again until nothing is left or a
// call fails.
bool SendAll(net::NativeSocket socket, std::string_view data) {
  while (!data.empty()) {
    const long sent = net::Send(socket, data.data(), data.size());
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

struct TlsRelay::Impl {
  struct Session {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  Impl() : listener(net::ListenOnLoopback()), port(net::LocalPort(listener.get())) {
    acceptor = std::thread([this] { AcceptLoop(); });
  }
  ~Impl();

  void AcceptLoop();
  void ReapFinished();
  void Serve(net::Socket control);
  // Answers one line; false when the session should end.
  bool Answer(net::NativeSocket control, std::string_view line,
              std::vector<std::unique_ptr<TlsListener>>& listeners);
  void SessionEnded();
  void RequestShutdown();

  net::Socket listener;
  uint16_t port;
  net::StopSignal stop;
  std::mutex mutex;
  std::condition_variable changed;
  bool shutdown_requested = false;
  int open_sessions = 0;
  // Matters only while open_sessions is 0; starting at construction lets a relay that nobody
  // connects to run out as well.
  Clock::time_point idle_since = Clock::now();
  std::list<Session> sessions;
  std::thread acceptor;
};

TlsRelay::Impl::~Impl() {
  stop.Trigger();
  // With the acceptor gone nobody changes the session list, so it is walked without the lock.
  acceptor.join();
  for (Session& session : sessions) session.thread.join();
}

void TlsRelay::Impl::AcceptLoop() {
  while (net::WaitReadable(listener.get(), stop, -1) == net::Wait::kReady) {
    net::Socket control = net::Accept(listener.get());
    if (!control.valid()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ReapFinished();
    std::lock_guard lock(mutex);
    // Counted here and not in the new thread, so the relay cannot pass for idle before that thread
    // gets to run.
    ++open_sessions;
    Session& session = sessions.emplace_back();
    session.thread = std::thread([this, &session, socket = std::move(control)]() mutable {
      Serve(std::move(socket));
      // Serve has destroyed its listeners by now, so the idle time starts after they are gone.
      SessionEnded();
      session.done = true;
    });
  }
}

void TlsRelay::Impl::ReapFinished() {
  std::list<Session> finished;
  {
    std::lock_guard lock(mutex);
    for (auto it = sessions.begin(); it != sessions.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), sessions, it);
      it = next;
    }
  }
  for (Session& session : finished) session.thread.join();
}

// The session's listeners live until its control connection ends: a test
// process that crashes leaves nothing behind.
void TlsRelay::Impl::Serve(net::Socket control) {
  std::vector<std::unique_ptr<TlsListener>> listeners;
  std::string pending;
  char piece[4096];
  for (;;) {
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!Answer(control.get(), line, listeners)) return;
    }
    // Complete lines are gone by now, so the limit applies to the unfinished one.
    if (pending.size() > kMaxLineBytes) {
      SendAll(control.get(), FormatError("line too long") + "\n");
      return;
    }
    if (net::WaitReadable(control.get(), stop, -1) != net::Wait::kReady) return;
    const long got = net::Receive(control.get(), piece, sizeof piece);
    if (got <= 0) return;
    pending.append(piece, static_cast<std::size_t>(got));
  }
}

bool TlsRelay::Impl::Answer(net::NativeSocket control, std::string_view line,
                            std::vector<std::unique_ptr<TlsListener>>& listeners) {
  std::string error;
  const std::optional<Command> command = ParseCommand(line, error);
  if (!command) return SendAll(control, FormatError(error) + "\n");
  if (command->kind == Command::Kind::kShutdown) {
    // Confirmed before the request is made, since the relay may be torn down as soon as
    // WaitForShutdown returns.
    SendAll(control, "ok\n");
    RequestShutdown();
    return false;
  }
  try {
    listeners.push_back(std::make_unique<TlsListener>(command->listen));
  } catch (const std::exception& failure) {
    return SendAll(control, FormatError(failure.what()) + "\n");
  }
  const TlsListener& created = *listeners.back();
  const std::string& ca = created.ca_certificate_pem();
  // The size goes into the reply because the PEM text that follows spans several lines.
  return SendAll(control, FormatListenReply({created.port(), ca.size()}) + "\n" + ca);
}

void TlsRelay::Impl::SessionEnded() {
  {
    std::lock_guard lock(mutex);
    if (--open_sessions == 0) idle_since = Clock::now();
  }
  changed.notify_all();
}

void TlsRelay::Impl::RequestShutdown() {
  {
    std::lock_guard lock(mutex);
    shutdown_requested = true;
  }
  changed.notify_all();
}

TlsRelay::TlsRelay() : impl_(std::make_unique<Impl>()) {}

TlsRelay::~TlsRelay() = default;

uint16_t TlsRelay::control_port() const { return impl_->port; }

void TlsRelay::WaitForShutdown(std::chrono::milliseconds idle_limit) {
  std::unique_lock lock(impl_->mutex);
  for (;;) {
    if (impl_->shutdown_requested) return;
    if (impl_->open_sessions == 0) {
      const auto deadline = impl_->idle_since + idle_limit;
      if (Clock::now() >= deadline) return;
      // A new session does not wake this wait. With a limit of 3600 s and idle since 100 s, it
      // wakes at 3700 s, finds a session opened at 3000 s and waits without a deadline; if that
      // ends at 4000 s, the new deadline is 7600 s.
      impl_->changed.wait_until(lock, deadline);
    } else {
      impl_->changed.wait(lock);
    }
  }
}

}  // namespace reelpost::testing::relay
