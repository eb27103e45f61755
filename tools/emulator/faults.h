// Fault switches a test picks from a menu, for the next request of a listener
// or for every request until switched off. A switch is written as one line:
// the listener (login, api or upload), then settings.
//
// The request, as it arrives:
//   upload reset-after-kib=64            reset the connection after 64 KiB of body
//   upload stall-after-kib=64 stall-seconds=3
//                                        stop reading for 3 s after 64 KiB
//   upload status-after-kib=16 status=503
//                                        answer 503 after 16 KiB, close
//   api close-after-head                 close without an answer once the head arrived
//   upload read-kib-per-second=256       read the body at 256 KiB/s
//   upload ack-short-kib=16              a resumable session drops the last 16 KiB of
//                                        what the PUT brought and answers with what it
//                                        holds (a switch with it takes PUTs only)
// A threshold of 0 fires as soon as the head has arrived, with or without a
// body: "api reset-after-kib=0" resets a GET before it is answered. A switch
// that acts only on body bytes (thresholds above 0, a read rate,
// ack-short-kib) waits for a request whose announced body can reach them, so
// the short POST that opens a resumable session and the empty PUT that asks
// for its state never use up "upload reset-after-kib=64".
//
// On a resumable session's PUT the bytes that arrived before a reset, a
// status or the peer leaving stay held by the session, which then answers a
// status query with them. "status-after-kib=0 status=503" answers before any
// byte is read: the session holds nothing of that PUT.
//
// The reply, once the handler has answered (an upload is stored by then):
//   api reply-stall-seconds=30           hold the reply back for 30 s
//   api reply-bytes-per-second=1         send the whole reply, head included, at 1 byte/s
//   api reply-reset-after-bytes=100      send the head and 100 bytes of the body, then reset
//   api reply-oversized-kib=20000        pad the body with line feeds to 20000 KiB
//   api reply-endless                    the body, then line feeds without end (a
//                                        Content-Length of 1 TiB)
//   api reply-malformed                  garbage instead of the body, same status
//
// The connection, before any request (TLS, so the login listener only):
//   login handshake-never                accept, then never answer the TLS handshake
//
// Which request (a switch without them takes the next request of its listener):
//   method=GET                           only a request of this method
//   path=/feeds/api/users/               only a path starting with this
//   every=3                              only each third request the switch matches
//                                        (the 3rd, the 6th, ...); it stays armed, as
//                                        with "always" ("once" is refused with it)
// A switch that a request does not match waits for the next one.
//
//   upload off | off                     switch one listener or all of them off
//
// Settings combine on one line. "once" (the default) arms the next request,
// "always" every request. The emulator's own /emulator/ paths are never
// faulted. Every wait (a stall, a trickle, a held handshake, an endless
// body) ends when the peer goes away or the emulator stops.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::emulator {

enum class FaultTarget { kLogin, kApi, kUpload };

std::string_view FaultTargetName(FaultTarget target);

struct Fault {
  // Which requests it applies to; empty matches any.
  std::string method;
  std::string path_prefix;

  bool handshake_never = false;

  std::optional<uint64_t> reset_after_bytes;
  std::optional<uint64_t> stall_after_bytes;
  std::chrono::milliseconds stall_for{0};
  std::optional<uint64_t> status_after_bytes;
  int status = 0;
  bool close_after_head = false;
  uint64_t read_bytes_per_second = 0;  // 0: as fast as the peer sends

  std::chrono::milliseconds reply_stall_for{0};
  uint64_t reply_bytes_per_second = 0;  // 0: as fast as the peer reads
  std::optional<uint64_t> reply_reset_after_bytes;
  std::optional<uint64_t> reply_oversized_bytes;
  bool reply_endless = false;
  bool reply_malformed = false;

  std::optional<uint64_t> ack_short_bytes;

  bool always = false;
  uint64_t every = 0;  // 0: each matching request

  // `body_length` is the announced length; nullopt when unknown (chunked).
  bool Matches(std::string_view request_method, std::string_view request_path,
               std::optional<uint64_t> body_length) const;
  // Whether the reply's bytes are paced or cut (not only its body replaced).
  bool ShapesReplyStream() const;
};

// One parsed line: `fault` empty means "off". `target` empty means every
// target (only with "off").
struct FaultSetting {
  std::optional<FaultTarget> target;
  std::optional<Fault> fault;
};

// Throws std::invalid_argument with a message that names the bad word.
FaultSetting ParseFaultSetting(std::string_view line);
// The line that ParseFaultSetting reads back as `fault` for `target`.
std::string DescribeFault(FaultTarget target, const Fault& fault);

class FaultBoard {
 public:
  void Apply(const FaultSetting& setting);
  // The fault for a new connection of `target` (handshake-never); a "once"
  // fault is used up. Request faults stay armed.
  std::optional<Fault> TakeForConnection(FaultTarget target);
  // The fault for the next request of `target`, when it matches; a "once"
  // fault is used up.
  std::optional<Fault> TakeForRequest(FaultTarget target, std::string_view method,
                                      std::string_view path, std::optional<uint64_t> body_length);
  // The armed switches as DescribeFault lines.
  std::vector<std::string> Describe() const;

 private:
  struct Armed {
    Fault fault;
    uint64_t matched = 0;  // requests it matched since it was armed, for "every"
  };

  mutable std::mutex mutex_;
  std::array<std::optional<Armed>, 3> slots_;

  std::optional<Armed>& Slot(FaultTarget target);
  template <typename Predicate>
  std::optional<Fault> TakeIf(FaultTarget target, Predicate applies);
};

}  // namespace reelpost::emulator
