/*
 * Stores the calls made to a progress sink as a list of events that a test can read afterwards or
 * while an upload runs. Most callbacks build an event with Make, add their own arguments and pass
 * it to Record, which appends it under the lock. IsCancelled does its own locking, because its
 * answer depends on the events already stored. One mutex guards the list and the query counter,
 * and the readers return copies.
 */
#include "support/recording_sink.h"

#include <algorithm>
#include <utility>

#include "support/host_text.h"

namespace reelpost::testing {
namespace {

// Indexed by the numeric value of SinkCall, so the order must match the enum. A new call needs its
// name and the array size changed together: with too few names the last entries would be empty,
// and the compiler would not object.
constexpr std::array<std::string_view, 17> kCallNames = {
    "OnResolvingName",
    "OnNameResolved",
    "OnConnectingToServer",
    "OnConnectedToServer",
    "OnSendingRequest",
    "OnRequestSent",
    "OnReceivingResponse",
    "OnResponseReceived",
    "OnClosingConnection",
    "OnConnectionClosed",
    "OnFileStart",
    "OnFileProgress",
    "OnFileComplete",
    "IsCancelled",
    "OnReservedText",
    "OnReservedSignal",
    "OnBackgroundUploadComplete",
};

}  // namespace

std::string_view SinkCallName(SinkCall call) {
  const auto index = static_cast<std::size_t>(call);
  return index < kCallNames.size() ? kCallNames[index] : "?";
}

// Relies on the enum's order: the connection calls take 0 to 9, and kFileStart, at 10, is the
// first that is not a status notification.
bool IsStatusNotification(SinkCall call) { return call <= SinkCall::kConnectionClosed; }

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<SinkEvent> RecordingSink::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SinkEvent> RecordingSink::EventsOf(SinkCall call) const {
  std::lock_guard lock(mutex_);
  std::vector<SinkEvent> selected;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(selected),
               [call](const SinkEvent& event) { return event.call == call; });
  return selected;
}

std::vector<SinkCall> RecordingSink::Calls(bool include_status_notifications) const {
  std::lock_guard lock(mutex_);
  std::vector<SinkCall> calls;
  for (const SinkEvent& event : events_) {
    if (include_status_notifications || !IsStatusNotification(event.call)) {
      calls.push_back(event.call);
    }
  }
  return calls;
}

std::size_t RecordingSink::CountOf(SinkCall call) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(),
                    [call](const SinkEvent& event) { return event.call == call; }));
}

// Also restarts the query count, and with the events go the completed files that IsCancelled
// counts. The cancel limits themselves stay in force.
void RecordingSink::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  queries_ = 0;
}

SinkEvent RecordingSink::Make(SinkCall call, const ReelpostChar* text) {
  SinkEvent event;
  event.call = call;
  // The text is kept as a string of its own, while the address below serves only for comparison
  // and must not be read through later.
  event.text = FromHost(text);
  event.text_address = text;
  event.thread = std::this_thread::get_id();
  event.at = std::chrono::steady_clock::now();
  return event;
}

// The order of events_ is the order in which threads get the lock. Make takes the time before
// that, so events from different threads may have slightly unordered `at` values.
void RecordingSink::Record(SinkEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void RecordingSink::OnResolvingName(const ReelpostChar* host_name) {
  Record(Make(SinkCall::kResolvingName, host_name));
}

void RecordingSink::OnNameResolved(const ReelpostChar* address) {
  Record(Make(SinkCall::kNameResolved, address));
}

void RecordingSink::OnConnectingToServer(const ReelpostChar* address) {
  Record(Make(SinkCall::kConnectingToServer, address));
}

void RecordingSink::OnConnectedToServer(const ReelpostChar* address) {
  Record(Make(SinkCall::kConnectedToServer, address));
}

void RecordingSink::OnSendingRequest() { Record(Make(SinkCall::kSendingRequest)); }

void RecordingSink::OnRequestSent(uint32_t byte_count) {
  SinkEvent event = Make(SinkCall::kRequestSent);
  event.count = byte_count;
  Record(std::move(event));
}

void RecordingSink::OnReceivingResponse() { Record(Make(SinkCall::kReceivingResponse)); }

void RecordingSink::OnResponseReceived(uint32_t byte_count) {
  SinkEvent event = Make(SinkCall::kResponseReceived);
  event.count = byte_count;
  Record(std::move(event));
}

void RecordingSink::OnClosingConnection() { Record(Make(SinkCall::kClosingConnection)); }

void RecordingSink::OnConnectionClosed() { Record(Make(SinkCall::kConnectionClosed)); }

void RecordingSink::OnFileStart(const ReelpostChar* file_path) {
  Record(Make(SinkCall::kFileStart, file_path));
}

void RecordingSink::OnFileProgress(const ReelpostChar* file_path, uint32_t file_bytes_sent,
                                   uint32_t file_bytes, uint32_t file_time_left,
                                   uint32_t total_bytes_sent, uint32_t total_bytes,
                                   uint32_t total_time_left, uint32_t rate) {
  SinkEvent event = Make(SinkCall::kFileProgress, file_path);
  // Filled by position from seven values of one type, so the order must follow the fields of
  // FileProgress; the compiler would not notice a swap.
  event.progress = {file_bytes_sent, file_bytes, file_time_left, total_bytes_sent, total_bytes,
                    total_time_left, rate};
  Record(std::move(event));
}

void RecordingSink::OnFileComplete(const ReelpostChar* file_path, int32_t result) {
  SinkEvent event = Make(SinkCall::kFileComplete, file_path);
  event.result = result;
  Record(std::move(event));
}

bool RecordingSink::IsCancelled() {
  SinkEvent event = Make(SinkCall::kIsCancelled);
  // Held from counting to storing, so the answer fits the events before it. Record must not be
  // called here: it would lock the same non-recursive mutex again.
  std::lock_guard lock(mutex_);
  ++queries_;
  // Counts the OnFileComplete events whatever their result, so a failed file counts as completed
  // too.
  const auto completed = static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(),
                    [](const SinkEvent& seen) { return seen.call == SinkCall::kFileComplete; }));
  // A limit of 0 switches its condition off. With cancel_at_query_ 3, queries 1 and 2 answer false
  // and the third and later ones true; with cancel_after_files_ 1, the first query after one
  // completed file answers true.
  event.answer = (cancel_at_query_ != 0 && queries_ >= cancel_at_query_) ||
                 (cancel_after_files_ != 0 && completed >= cancel_after_files_);
  events_.push_back(event);
  return event.answer;
}

void RecordingSink::OnReservedText(const ReelpostChar* first, const ReelpostChar* second) {
  SinkEvent event = Make(SinkCall::kReservedText, first);
  event.second_text = FromHost(second);
  event.second_text_address = second;
  Record(std::move(event));
}

void RecordingSink::OnReservedSignal() { Record(Make(SinkCall::kReservedSignal)); }

void RecordingSink::OnBackgroundUploadComplete(int32_t result) {
  SinkEvent event = Make(SinkCall::kBackgroundUploadComplete);
  event.result = result;
  Record(std::move(event));
}

}  // namespace reelpost::testing
