// The byte stream of one accepted connection of a fault-injecting listener,
// plain or TLS, with the fault switches applied to the request body and to
// the reply. The server hands it to the HTTP parser in place of the parser's
// own socket stream.
//
// Body bytes are the bytes delivered to the parser after BeginBody; a fault
// fires when that count reaches its threshold, so "after 64 KiB" means the
// handler has seen exactly 64 KiB. Reply bytes are counted as they go out;
// the head ends at its first empty line. Every wait is sliced and watches the
// listening socket and the peer: once the server stops or the peer goes
// away, a stalled, trickling or silent connection ends within a slice.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "emulator/faults.h"

namespace reelpost::emulator {

class FaultStream final : public httplib::Stream {
 public:
  struct Timeouts {
    std::chrono::milliseconds read{10'000};
    std::chrono::milliseconds write{10'000};
  };

  // Takes ownership of `socket`; `listening_socket` turns invalid when the
  // server stops. With `tls`, the connection speaks TLS once Handshake has
  // succeeded.
  FaultStream(int socket, const std::atomic<int>& listening_socket, Timeouts timeouts,
              SSL_CTX* tls = nullptr);
  ~FaultStream() override;
  FaultStream(const FaultStream&) = delete;
  FaultStream& operator=(const FaultStream&) = delete;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override;

  // The server's side of the TLS handshake, within the read time-out.
  bool Handshake();
  // Keeps the connection open and silent for at most `limit`.
  void HoldSilent(std::chrono::milliseconds limit);

  // Whether another request begins within `idle`.
  bool WaitForRequest(std::chrono::milliseconds idle);
  // The request head has been parsed; the body and the reply follow under
  // `fault`.
  void BeginBody(std::optional<Fault> fault);
  const std::optional<Fault>& fault() const { return fault_; }

  // What thresholds of 0 did once the head was in.
  enum class HeadOutcome { kGoOn, kGone, kAnswerFiredStatus };
  HeadOutcome ApplyHeadFaults();
  // Clears the per-request state between requests on one connection.
  void EndRequest();

  // The status a fired status fault answers with.
  std::optional<int> FiredStatus() const;
  // Closes at once, without an answer.
  void CloseNow();
  // Ends the connection after the current reply. Before closing, the unread
  // rest of the request is drained for a moment, so the peer can read the
  // reply instead of meeting a reset.
  void CloseAfterReply();
  // No further request is served on this connection.
  bool Ending() const;

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  bool Stopping() const;
  bool PeerGone() const;
  // Polls in short slices until `events` or the deadline; false on time-out,
  // error or stop.
  bool WaitFor(short events, std::chrono::milliseconds timeout) const;
  // Sleeps in slices; false when the server stops or the peer goes away
  // meanwhile.
  bool Hold(std::chrono::milliseconds duration) const;
  // One TLS call, repeated while it waits for the socket, within `timeout`;
  // its result, 0 for a closed channel, -1 for a failure.
  template <typename Call>
  int RunTls(Call call, std::chrono::milliseconds timeout);
  ssize_t Receive(char* ptr, size_t size);
  bool Fill();
  ssize_t Send(const char* ptr, size_t size);
  // The reply under a fault that paces or cuts it; false once it is cut.
  bool SendShapedReply(const char* ptr, size_t size);
  // Keeps back head bytes, up to the head's end, for a fault that rewrites
  // or paces the head; how many of `size` it took.
  size_t GatherHead(const char* ptr, size_t size, bool& complete);
  // The gathered head as the fault shapes it; false once it is cut.
  bool SendShapedHead();
  // How many of the next `size` reply bytes go out in one piece.
  size_t NextReplyPiece(const char* ptr, size_t size);
  // Holds until the next `count` reply bytes are due under the fault's
  // pace; false when the connection went away meanwhile.
  bool PaceReplyPiece(size_t count);
  void RefuseLongHead();
  // Fires thresholds that the body count has reached; false when the
  // request ends there.
  bool FireBodyThresholds();
  // Shortens `size` so the next read stops at the next threshold or at the
  // read rate; false when the connection went away meanwhile.
  bool PaceBodyRead(size_t& size);
  void Reset();
  // Resets once the bytes already sent have left, so the peer gets them.
  void ResetAfterSent();
  void DrainBriefly();

  int socket_;
  const std::atomic<int>& listening_socket_;
  Timeouts timeouts_;
  std::unique_ptr<SSL, SslFree> tls_;
  bool tls_up_ = false;
  std::string remote_ip_;
  int remote_port_ = -1;
  std::string local_ip_;
  int local_port_ = -1;

  std::array<char, 16 * 1024> buffer_{};
  size_t buffer_start_ = 0;
  size_t buffered_ = 0;

  bool in_body_ = false;
  size_t head_bytes_ = 0;  // of the current request, until its body begins
  bool head_refused_ = false;
  uint64_t body_bytes_ = 0;
  std::optional<Fault> fault_;
  bool stalled_ = false;
  std::chrono::steady_clock::time_point rate_origin_;
  std::optional<int> fired_status_;
  bool aborted_ = false;
  bool closing_after_reply_ = false;

  bool reply_started_ = false;
  std::chrono::steady_clock::time_point reply_origin_;
  uint64_t reply_bytes_ = 0;
  uint32_t reply_head_tail_ = 0;  // the last four head bytes sent
  bool reply_head_sent_ = false;
  std::string gathered_head_;
  std::chrono::steady_clock::time_point body_origin_;
  uint64_t reply_body_bytes_ = 0;
};

}  // namespace reelpost::emulator
