// Fault switches a test picks from a menu, for the next request of a listener
// or for every request until switched off. A switch is written as one line:
//
//   upload reset-after-kib=64            reset the connection after 64 KiB of body
//   upload stall-after-kib=64 stall-seconds=3
//                                        stop reading for 3 s after 64 KiB
//   upload status-after-kib=16 status=503
//                                        answer 503 after 16 KiB, close
//   api close-after-head                 close without an answer once the head arrived
//   upload read-kib-per-second=256       read the body at 256 KiB/s
//   upload off | off                     switch one listener or all of them off
//
// Settings combine on one line. "once" (the default) arms the next request,
// "always" every request. The targets are the API and the upload listeners;
// the emulator's own /emulator/ paths are never faulted.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::emulator {

enum class FaultTarget { kApi, kUpload };

std::string_view FaultTargetName(FaultTarget target);

struct Fault {
  std::optional<uint64_t> reset_after_bytes;
  std::optional<uint64_t> stall_after_bytes;
  std::chrono::milliseconds stall_for{0};
  std::optional<uint64_t> status_after_bytes;
  int status = 0;
  bool close_after_head = false;
  uint64_t read_bytes_per_second = 0;  // 0: as fast as the peer sends
  bool always = false;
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
  // The fault for the next request of `target`; a "once" fault is used up.
  std::optional<Fault> Take(FaultTarget target);
  // The armed switches as DescribeFault lines.
  std::vector<std::string> Describe() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Fault> api_;
  std::optional<Fault> upload_;

  std::optional<Fault>& Slot(FaultTarget target);
};

}  // namespace reelpost::emulator
