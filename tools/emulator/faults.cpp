/*
 * Turns a one-line text setting into a fault and keeps at most one armed fault per listener until
 * a connection or request takes it. ParseFaultSetting splits the line into words, applies them one
 * by one to a Fault and checks the combination only at the end, so the order of words after the
 * listener does not matter. FaultBoard::Apply then arms or clears slots, and the two Take methods
 * hand out a copy of the fault when it applies. Those methods share the slots under one mutex, so
 * concurrent connections cannot both take a fault that fires once. Bad settings throw
 * std::invalid_argument before the board is touched.
 */
#include "emulator/faults.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <stdexcept>

namespace reelpost::emulator {
namespace {

constexpr uint64_t kKib = 1024;
// Caps counts at 2^40 so that multiplying by kKib yields at most 2^50, which cannot overflow a
// uint64_t.
constexpr uint64_t kLargestCount = uint64_t{1} << 40;
// A day; longer stalls would overflow the clock arithmetic of a deadline.
constexpr uint64_t kLongestStallSeconds = 24 * 60 * 60;

// Accepts only a complete decimal number within the bounds. from_chars skips no blanks and takes
// no sign for an unsigned type; "64x" fails because parsing stops before the end, an empty value
// fails as no number, and a number too big for uint64_t comes back as an error rather than
// wrapping.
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
  if (word == "login") return FaultTarget::kLogin;
  throw std::invalid_argument("fault: unknown listener '" + std::string(word) +
                              "' (login, api or upload)");
}

// The lower bound of 1 lets a duration of zero mean "not set" wherever the switches are tested.
std::chrono::milliseconds ParseSeconds(std::string_view word, std::string_view value) {
  return std::chrono::seconds(ParseCount(word, value, 1, kLongestStallSeconds));
}

// Methods are case-sensitive tokens; every method the emulator serves is
// upper-case letters.
std::string ParseMethod(std::string_view word, std::string_view value) {
  // An empty value is refused because an empty method in a Fault matches every method.
  const bool valid =
      !value.empty() && value.size() <= 16 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!valid) {
    throw std::invalid_argument("fault: '" + std::string(word) + "' needs a method such as GET");
  }
  return std::string(value);
}

std::string ParsePathPrefix(std::string_view word, std::string_view value) {
  // Blanks and control characters are refused along with non-ASCII bytes, so a described fault
  // stays on one line and splits back into the same words.
  const bool printable =
      std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  if (!value.starts_with('/') || value.size() > 1024 || !printable) {
    throw std::invalid_argument("fault: '" + std::string(word) + "' needs a path starting with /");
  }
  return std::string(value);
}

// Applies one "name" or "name=value" word to `fault`.
void ApplyWord(std::string_view word, Fault& fault) {
  // Splits at the first '=' only, so "path=/a?b=c" keeps "/a?b=c" as its value. Without '=',
  // substr(0, npos) makes the whole word the name.
  const std::size_t equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1);
  // Tells "once" from "once=": both have an empty value, but the second matches no branch and is
  // rejected as unknown. A word given twice simply overwrites the earlier value.
  const bool has_value = equals != std::string_view::npos;
  if (!has_value && name == "once") {
    fault.always = false;
  } else if (!has_value && name == "always") {
    fault.always = true;
  } else if (!has_value && name == "close-after-head") {
    fault.close_after_head = true;
  } else if (!has_value && name == "handshake-never") {
    fault.handshake_never = true;
  } else if (!has_value && name == "reply-endless") {
    fault.reply_endless = true;
  } else if (!has_value && name == "reply-malformed") {
    fault.reply_malformed = true;
  } else if (has_value && name == "reset-after-kib") {
    // Zero is a real threshold here: the optional then holds 0, meaning the fault acts as soon as
    // the head is in, while an unset optional means no such fault.
    fault.reset_after_bytes = ParseCount(word, value, 0) * kKib;
  } else if (has_value && name == "stall-after-kib") {
    fault.stall_after_bytes = ParseCount(word, value, 0) * kKib;
  } else if (has_value && name == "stall-seconds") {
    fault.stall_for = ParseSeconds(word, value);
  } else if (has_value && name == "status-after-kib") {
    fault.status_after_bytes = ParseCount(word, value, 0) * kKib;
  } else if (has_value && name == "status") {
    fault.status = static_cast<int>(ParseCount(word, value, 100, 599));
  } else if (has_value && name == "read-kib-per-second") {
    fault.read_bytes_per_second = ParseCount(word, value, 1) * kKib;
  } else if (has_value && name == "reply-stall-seconds") {
    fault.reply_stall_for = ParseSeconds(word, value);
  } else if (has_value && name == "reply-bytes-per-second") {
    fault.reply_bytes_per_second = ParseCount(word, value, 1);
  } else if (has_value && name == "reply-reset-after-bytes") {
    fault.reply_reset_after_bytes = ParseCount(word, value, 0);
  } else if (has_value && name == "reply-oversized-kib") {
    fault.reply_oversized_bytes = ParseCount(word, value, 1) * kKib;
  } else if (has_value && name == "ack-short-kib") {
    fault.ack_short_bytes = ParseCount(word, value, 1) * kKib;
  } else if (has_value && name == "every") {
    fault.every = ParseCount(word, value, 1);
  } else if (has_value && name == "method") {
    fault.method = ParseMethod(word, value);
  } else if (has_value && name == "path") {
    fault.path_prefix = ParsePathPrefix(word, value);
  } else {
    throw std::invalid_argument("fault: unknown setting '" + std::string(word) + "'");
  }
}

// Filters, repetition and the bare status or stall length do not count as actions, which is how
// CheckComplete spots a setting that would do nothing.
bool ActsOnRequests(const Fault& fault) {
  return fault.reset_after_bytes || fault.stall_after_bytes || fault.status_after_bytes ||
         fault.close_after_head || fault.read_bytes_per_second > 0 ||
         fault.reply_stall_for.count() > 0 || fault.reply_bytes_per_second > 0 ||
         fault.reply_reset_after_bytes || fault.reply_oversized_bytes || fault.reply_endless ||
         fault.reply_malformed || fault.ack_short_bytes;
}

// The fewest body bytes a request must announce for the switch to act on
// it; nullopt when it acts without a body.
std::optional<uint64_t> LeastBodyNeeded(const Fault& fault) {
  // An unset optional never equals 0, so only a threshold explicitly given as 0 counts as acting
  // at the head.
  const bool at_head = fault.reset_after_bytes == 0u || fault.stall_after_bytes == 0u ||
                       fault.status_after_bytes == 0u;
  if (at_head || fault.close_after_head || fault.reply_stall_for.count() > 0 ||
      fault.reply_bytes_per_second > 0 || fault.reply_reset_after_bytes ||
      fault.reply_oversized_bytes || fault.reply_endless || fault.reply_malformed) {
    return std::nullopt;
  }
  // With several thresholds the smallest decides, since reaching it is enough for something to
  // happen: reset at 64 KiB and status at 16 KiB give 16384.
  std::optional<uint64_t> least;
  for (const auto& threshold :
       {fault.reset_after_bytes, fault.stall_after_bytes, fault.status_after_bytes}) {
    if (threshold && (!least || *threshold < *least)) least = threshold;
  }
  // Slowed reading and a short acknowledgement already show on a single body byte, so they lower
  // the minimum to 1 even when a larger threshold is set.
  if (fault.read_bytes_per_second > 0 || fault.ack_short_bytes) least = 1;
  return least;
}

void CheckComplete(FaultTarget target, const Fault& fault) {
  if (fault.stall_after_bytes && fault.stall_for.count() == 0) {
    throw std::invalid_argument("fault: stall-after-kib needs stall-seconds=T");
  }
  // True when exactly one of the two is present. A status of 0 can stand for "unset" because
  // parsing admits only 100 to 599.
  if (fault.status_after_bytes.has_value() != (fault.status != 0)) {
    throw std::invalid_argument("fault: status-after-kib and status=S go together");
  }
  // Matches requires PUT for this switch, so any other method filter would arm a fault that could
  // never fire.
  if (fault.ack_short_bytes && !fault.method.empty() && fault.method != "PUT") {
    throw std::invalid_argument("fault: ack-short-kib acts on the PUTs of a resumable session");
  }
  if (fault.reply_oversized_bytes && fault.reply_endless) {
    throw std::invalid_argument("fault: reply-oversized-kib and reply-endless exclude each other");
  }
  if (fault.handshake_never) {
    if (target != FaultTarget::kLogin) {
      throw std::invalid_argument("fault: handshake-never needs the TLS listener, login");
    }
    if (ActsOnRequests(fault) || !fault.method.empty() || !fault.path_prefix.empty()) {
      throw std::invalid_argument(
          "fault: handshake-never stands alone: the connection never carries a request");
    }
  } else if (!ActsOnRequests(fault)) {
    // Catches settings such as "api method=GET always", which select requests but say nothing to
    // do to them.
    throw std::invalid_argument("fault: nothing to do (see the fault menu)");
  }
}

}  // namespace

std::string_view FaultTargetName(FaultTarget target) {
  switch (target) {
    case FaultTarget::kLogin:
      return "login";
    case FaultTarget::kApi:
      return "api";
    case FaultTarget::kUpload:
      // Leaves the switch so that the final return covers this case and every path out of the
      // function returns a name.
      break;
  }
  return "upload";
}

bool Fault::Matches(std::string_view request_method, std::string_view request_path,
                    std::optional<uint64_t> body_length) const {
  if (ack_short_bytes && request_method != "PUT") return false;
  const std::optional<uint64_t> least = LeastBodyNeeded(*this);
  // A request whose body length is unknown still matches, as it may turn out long enough. With a
  // 64 KiB threshold, an announced 65535 bytes is passed over and 65536 matches.
  if (least && body_length && *body_length < *least) return false;
  // An empty method or path prefix places no restriction, since every path starts with the empty
  // string.
  return (method.empty() || method == request_method) && request_path.starts_with(path_prefix);
}

// Covers only the switches that delay, pace or cut the reply bytes; those that alter what the
// reply contains are not included.
bool Fault::ShapesReplyStream() const {
  return reply_stall_for.count() > 0 || reply_bytes_per_second > 0 ||
         reply_reset_after_bytes.has_value();
}

FaultSetting ParseFaultSetting(std::string_view line) {
  std::istringstream stream{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.empty()) throw std::invalid_argument("fault: empty setting");
  // A result without a target makes Apply clear every listener, whereas "api off" below carries a
  // target without a fault and clears just that one.
  if (words.size() == 1 && words[0] == "off") return FaultSetting{};

  FaultSetting setting{ParseTarget(words[0]), std::nullopt};
  if (words.size() == 2 && words[1] == "off") return setting;
  Fault fault;
  for (std::size_t i = 1; i < words.size(); ++i) ApplyWord(words[i], fault);
  if (fault.every > 0) {
    // Searches the words themselves because the flag cannot show whether "once" was written, for
    // instance when "always" follows it. Firing once would empty the slot after the first hit and
    // end the repetition.
    if (std::find(words.begin(), words.end(), "once") != words.end()) {
      throw std::invalid_argument("fault: every=K stays armed; it cannot be once");
    }
    fault.always = true;
  }
  CheckComplete(*setting.target, fault);
  setting.fault = fault;
  return setting;
}

// Writes the fault in the same words that ParseFaultSetting reads, so the line for a parsed fault
// can be fed back in. Dividing back to KiB and seconds loses nothing there, because parsing only
// produces whole multiples: 65536 bytes prints as 64.
std::string DescribeFault(FaultTarget target, const Fault& fault) {
  std::string text(FaultTargetName(target));
  const auto kib = [](uint64_t bytes) { return std::to_string(bytes / kKib); };
  const auto seconds = [](std::chrono::milliseconds duration) {
    return std::to_string(duration.count() / 1000);
  };
  if (!fault.method.empty()) text += " method=" + fault.method;
  if (!fault.path_prefix.empty()) text += " path=" + fault.path_prefix;
  if (fault.handshake_never) text += " handshake-never";
  if (fault.reset_after_bytes) text += " reset-after-kib=" + kib(*fault.reset_after_bytes);
  if (fault.stall_after_bytes) {
    text += " stall-after-kib=" + kib(*fault.stall_after_bytes) +
            " stall-seconds=" + seconds(fault.stall_for);
  }
  if (fault.status_after_bytes) {
    text += " status-after-kib=" + kib(*fault.status_after_bytes) +
            " status=" + std::to_string(fault.status);
  }
  if (fault.close_after_head) text += " close-after-head";
  if (fault.read_bytes_per_second > 0) {
    text += " read-kib-per-second=" + kib(fault.read_bytes_per_second);
  }
  if (fault.reply_stall_for.count() > 0) {
    text += " reply-stall-seconds=" + seconds(fault.reply_stall_for);
  }
  if (fault.reply_bytes_per_second > 0) {
    text += " reply-bytes-per-second=" + std::to_string(fault.reply_bytes_per_second);
  }
  if (fault.reply_reset_after_bytes) {
    text += " reply-reset-after-bytes=" + std::to_string(*fault.reply_reset_after_bytes);
  }
  if (fault.reply_oversized_bytes) {
    text += " reply-oversized-kib=" + kib(*fault.reply_oversized_bytes);
  }
  if (fault.reply_endless) text += " reply-endless";
  if (fault.reply_malformed) text += " reply-malformed";
  if (fault.ack_short_bytes) text += " ack-short-kib=" + kib(*fault.ack_short_bytes);
  if (fault.every > 0) text += " every=" + std::to_string(fault.every);
  return text + (fault.always ? " always" : " once");
}

void FaultBoard::Apply(const FaultSetting& setting) {
  std::lock_guard lock(mutex_);
  if (!setting.target) {
    for (std::optional<Armed>& slot : slots_) slot.reset();
    return;
  }
  std::optional<Armed>& slot = Slot(*setting.target);
  // Emptying the slot first means a target without a fault disarms it, and a new fault starts its
  // own count of matches instead of inheriting the old one.
  slot.reset();
  if (setting.fault) slot = Armed{*setting.fault};
}

// Tests, counts and disarms under a single lock. Only faults the predicate accepts are counted, so
// requests that do not match leave the "every" rhythm alone.
template <typename Predicate>
std::optional<Fault> FaultBoard::TakeIf(FaultTarget target, Predicate applies) {
  std::lock_guard lock(mutex_);
  std::optional<Armed>& slot = Slot(target);
  if (!slot || !applies(slot->fault)) return std::nullopt;
  ++slot->matched;
  // With every=3, matches 1 and 2 return nothing and match 3 fires, then 6, 9 and so on.
  if (slot->fault.every > 0 && slot->matched % slot->fault.every != 0) return std::nullopt;
  // Copied before the slot may be reset, since the reset destroys the stored fault.
  std::optional<Fault> fault = slot->fault;
  if (!fault->always) slot.reset();
  return fault;
}

// Asks only for handshake faults, so opening a connection neither uses up a fault meant for
// requests nor advances its count; TakeForRequest excludes handshake faults in turn.
std::optional<Fault> FaultBoard::TakeForConnection(FaultTarget target) {
  return TakeIf(target, [](const Fault& fault) { return fault.handshake_never; });
}

std::optional<Fault> FaultBoard::TakeForRequest(FaultTarget target, std::string_view method,
                                                std::string_view path,
                                                std::optional<uint64_t> body_length) {
  return TakeIf(target, [&](const Fault& fault) {
    return !fault.handshake_never && fault.Matches(method, path, body_length);
  });
}

std::vector<std::string> FaultBoard::Describe() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const FaultTarget target : {FaultTarget::kLogin, FaultTarget::kApi, FaultTarget::kUpload}) {
    // Indexes the array directly because Slot is not const and this method is.
    const std::optional<Armed>& slot = slots_[static_cast<std::size_t>(target)];
    if (slot) lines.push_back(DescribeFault(target, slot->fault));
  }
  return lines;
}

// Callers hold mutex_ while they use the returned reference. The enumerator's value is the index,
// so FaultTarget values must stay within the bounds of slots_.
std::optional<FaultBoard::Armed>& FaultBoard::Slot(FaultTarget target) {
  return slots_[static_cast<std::size_t>(target)];
}

}  // namespace reelpost::emulator
