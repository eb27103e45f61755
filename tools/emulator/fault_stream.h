// The byte stream of one accepted connection of a plain HTTP listener, with
// the fault switches applied to the request body. The server hands it to the
// HTTP parser in place of the parser's own socket stream.
//
// Body bytes are the bytes delivered to the parser after BeginBody; a fault
// fires when that count reaches its threshold, so "after 64 KiB" means the
// handler has seen exactly 64 KiB. Every wait is sliced and watches the
// listening socket: once the server stops, a stalled or silent connection
// ends within a slice.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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
  // server stops.
  FaultStream(int socket, const std::atomic<int>& listening_socket, Timeouts timeouts);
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

  // Whether another request begins within `idle`.
  bool WaitForRequest(std::chrono::milliseconds idle);
  // The request head has been parsed; the body follows under `fault`.
  void BeginBody(std::optional<Fault> fault);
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
  bool Stopping() const;
  // Polls in short slices until `events` or the deadline; false on time-out,
  // error or stop.
  bool WaitFor(short events, std::chrono::milliseconds timeout) const;
  // Sleeps in slices; false when the server stops meanwhile.
  bool Pause(std::chrono::milliseconds duration) const;
  bool Fill();
  ssize_t Send(const char* ptr, size_t size);
  void RefuseLongHead();
  // Fires thresholds that the body count has reached and shortens `size`
  // so the next read stops at the next threshold or at the read rate.
  bool ApplyFaults(size_t& size);
  void Reset();
  void DrainBriefly();

  int socket_;
  const std::atomic<int>& listening_socket_;
  Timeouts timeouts_;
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
};

}  // namespace reelpost::emulator
