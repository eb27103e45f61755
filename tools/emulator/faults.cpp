#include "emulator/faults.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

namespace reelpost::emulator {
namespace {

constexpr uint64_t kKib = 1024;
constexpr uint64_t kLargestCount = uint64_t{1} << 40;
// A day; longer stalls would overflow the clock arithmetic of a deadline.
constexpr uint64_t kLongestStallSeconds = 24 * 60 * 60;

uint64_t ParseCount(std::string_view word, std::string_view value, uint64_t lowest,
                    uint64_t highest = kLargestCount) {
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < lowest ||
      number > highest) {
    throw std::invalid_argument("fault: '" + std::string(word) + "' needs a whole number from " +
                                std::to_string(lowest) + " to " + std::to_string(highest));
  }
  return number;
}

FaultTarget ParseTarget(std::string_view word) {
  if (word == "upload") return FaultTarget::kUpload;
  if (word == "api") return FaultTarget::kApi;
  throw std::invalid_argument("fault: unknown listener '" + std::string(word) +
                              "' (upload or api)");
}

// Applies one "name" or "name=value" word to `fault`.
void ApplyWord(std::string_view word, Fault& fault) {
  const std::size_t equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1);
  const bool has_value = equals != std::string_view::npos;
  if (!has_value && name == "once") {
    fault.always = false;
  } else if (!has_value && name == "always") {
    fault.always = true;
  } else if (!has_value && name == "close-after-head") {
    fault.close_after_head = true;
  } else if (has_value && name == "reset-after-kib") {
    fault.reset_after_bytes = ParseCount(word, value, 0) * kKib;
  } else if (has_value && name == "stall-after-kib") {
    fault.stall_after_bytes = ParseCount(word, value, 0) * kKib;
  } else if (has_value && name == "stall-seconds") {
    fault.stall_for = std::chrono::seconds(ParseCount(word, value, 1, kLongestStallSeconds));
  } else if (has_value && name == "status-after-kib") {
    fault.status_after_bytes = ParseCount(word, value, 0) * kKib;
  } else if (has_value && name == "status") {
    fault.status = static_cast<int>(ParseCount(word, value, 100, 599));
  } else if (has_value && name == "read-kib-per-second") {
    fault.read_bytes_per_second = ParseCount(word, value, 1) * kKib;
  } else {
    throw std::invalid_argument("fault: unknown setting '" + std::string(word) + "'");
  }
}

void CheckComplete(const Fault& fault) {
  if (fault.stall_after_bytes && fault.stall_for.count() == 0) {
    throw std::invalid_argument("fault: stall-after-kib needs stall-seconds=T");
  }
  if (fault.status_after_bytes.has_value() != (fault.status != 0)) {
    throw std::invalid_argument("fault: status-after-kib and status=S go together");
  }
  if (!fault.reset_after_bytes && !fault.stall_after_bytes && !fault.status_after_bytes &&
      !fault.close_after_head && fault.read_bytes_per_second == 0) {
    throw std::invalid_argument("fault: nothing to do (see the fault menu)");
  }
}

}  // namespace

std::string_view FaultTargetName(FaultTarget target) {
  return target == FaultTarget::kApi ? "api" : "upload";
}

FaultSetting ParseFaultSetting(std::string_view line) {
  std::istringstream stream{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.empty()) throw std::invalid_argument("fault: empty setting");
  if (words.size() == 1 && words[0] == "off") return FaultSetting{};

  FaultSetting setting{ParseTarget(words[0]), std::nullopt};
  if (words.size() == 2 && words[1] == "off") return setting;
  Fault fault;
  for (std::size_t i = 1; i < words.size(); ++i) ApplyWord(words[i], fault);
  CheckComplete(fault);
  setting.fault = fault;
  return setting;
}

std::string DescribeFault(FaultTarget target, const Fault& fault) {
  std::string text(FaultTargetName(target));
  const auto kib = [](uint64_t bytes) { return std::to_string(bytes / kKib); };
  if (fault.reset_after_bytes) text += " reset-after-kib=" + kib(*fault.reset_after_bytes);
  if (fault.stall_after_bytes) {
    text += " stall-after-kib=" + kib(*fault.stall_after_bytes) +
            " stall-seconds=" + std::to_string(fault.stall_for.count() / 1000);
  }
  if (fault.status_after_bytes) {
    text += " status-after-kib=" + kib(*fault.status_after_bytes) +
            " status=" + std::to_string(fault.status);
  }
  if (fault.close_after_head) text += " close-after-head";
  if (fault.read_bytes_per_second > 0) {
    text += " read-kib-per-second=" + kib(fault.read_bytes_per_second);
  }
  return text + (fault.always ? " always" : " once");
}

void FaultBoard::Apply(const FaultSetting& setting) {
  std::lock_guard lock(mutex_);
  if (!setting.target) {
    api_.reset();
    upload_.reset();
    return;
  }
  Slot(*setting.target) = setting.fault;
}

std::optional<Fault> FaultBoard::Take(FaultTarget target) {
  std::lock_guard lock(mutex_);
  std::optional<Fault>& slot = Slot(target);
  std::optional<Fault> fault = slot;
  if (fault && !fault->always) slot.reset();
  return fault;
}

std::vector<std::string> FaultBoard::Describe() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  if (api_) lines.push_back(DescribeFault(FaultTarget::kApi, *api_));
  if (upload_) lines.push_back(DescribeFault(FaultTarget::kUpload, *upload_));
  return lines;
}

std::optional<Fault>& FaultBoard::Slot(FaultTarget target) {
  return target == FaultTarget::kApi ? api_ : upload_;
}

}  // namespace reelpost::emulator
