/*
 * Accepts clients on a loopback port and runs RelayConnection for each on a thread of its own. The
 * accept thread adds connections and, before each new one, joins those that have set done; the
 * destructor joins the rest.
 */
#include "support/tls_relay/tls_listener.h"

#include <chrono>

#include "support/tls_relay/relayed_connection.h"
#include "tls/certificate_authority.h"

namespace reelpost::testing::relay {

TlsListener::TlsListener(const ListenRequest& request)
    : upstream_port_(request.upstream_port),
      credentials_(tls::MakeServerCredentials(
          request.names, request.expired ? tls::Validity::kExpired : tls::Validity::kCurrent)),
      context_(tls::MakeServerContext(credentials_)),
      listener_(net::ListenOnLoopback()),
      port_(net::LocalPort(listener_.get())) {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TlsListener::~TlsListener() {
  // The order matters: the signal ends the accept loop and the relays, and once the acceptor is
  // joined nothing adds to or removes from connections_, so the loop needs no lock.
  stop_.Trigger();
  acceptor_.join();
  for (Connection& connection : connections_) connection.thread.join();
}

void TlsListener::AcceptLoop() {
  while (net::WaitReadable(listener_.get(), stop_, -1) == net::Wait::kReady) {
    net::Socket client = net::Accept(listener_.get());
    if (!client.valid()) {
      // Out of descriptors, or a connection that died in the queue.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ReapFinished();
    std::lock_guard lock(mutex_);
    Connection& connection = connections_.emplace_back();
    connection.thread = std::thread([this, &connection, socket = std::move(client)]() mutable {
      try {
        RelayConnection(std::move(socket), upstream_port_, context_.get(), stop_);
      } catch (const std::exception&) {
        // One connection lost, the relay goes on.
      }
      connection.done = true;
    });
  }
}

void TlsListener::ReapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // Splicing moves the list node itself, so the reference the thread captured stays valid;
      // joining waits until the lock is released.
      if (it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& connection : finished) connection.thread.join();
}

}  // namespace reelpost::testing::relay
