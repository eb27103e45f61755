// A progress sink that records every call it receives, with its arguments,
// the addresses of its texts and the calling thread, and that answers
// IsCancelled with true from a chosen query on. Safe to read from another
// thread while an upload runs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reelpost/reelpost.h"

namespace reelpost::testing {

// The sink operations, numbered by their slot.
enum class SinkCall : uint32_t {
  kResolvingName = 0,
  kNameResolved,
  kConnectingToServer,
  kConnectedToServer,
  kSendingRequest,
  kRequestSent,
  kReceivingResponse,
  kResponseReceived,
  kClosingConnection,
  kConnectionClosed,
  kFileStart,
  kFileProgress,
  kFileComplete,
  kIsCancelled,
  kReservedText,
  kReservedSignal,
  kBackgroundUploadComplete,
};

std::string_view SinkCallName(SinkCall call);
// Slots 0 to 9: what the HTTP client reports, whose number and interleaving
// follow the connection rather than the upload.
bool IsStatusNotification(SinkCall call);

struct FileProgress {
  uint32_t file_bytes_sent = 0;
  uint32_t file_bytes = 0;
  uint32_t file_time_left = 0;
  uint32_t total_bytes_sent = 0;
  uint32_t total_bytes = 0;
  uint32_t total_time_left = 0;
  uint32_t rate = 0;
  bool operator==(const FileProgress&) const = default;
};

struct SinkEvent {
  SinkCall call{};
  std::u16string text;         // first text argument
  std::u16string second_text;  // OnReservedText only
  const void* text_address = nullptr;
  const void* second_text_address = nullptr;
  uint32_t count = 0;     // OnRequestSent, OnResponseReceived
  FileProgress progress;  // OnFileProgress
  int32_t result = 0;     // OnFileComplete, OnBackgroundUploadComplete
  bool answer = false;    // what IsCancelled returned
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;  // when the call came
};

class RecordingSink final : public BackgroundUploadProgress {
 public:
  RecordingSink() = default;
  // IsCancelled answers true from the nth query on (1-based); 0: never.
  explicit RecordingSink(uint32_t cancel_at_query) : cancel_at_query_(cancel_at_query) {}
  // IsCancelled answers true once `files` files have completed: after the
  // last one, from the moment the body's end is on its way.
  struct CancelAfterFiles {
    uint32_t files = 1;
  };
  explicit RecordingSink(CancelAfterFiles after) : cancel_after_files_(after.files) {}
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  std::vector<SinkEvent> Events() const;
  std::vector<SinkEvent> EventsOf(SinkCall call) const;
  // The calls in order, status notifications left out when asked.
  std::vector<SinkCall> Calls(bool include_status_notifications = true) const;
  std::size_t CountOf(SinkCall call) const;
  void Clear();

  void OnResolvingName(const ReelpostChar* host_name) override;
  void OnNameResolved(const ReelpostChar* address) override;
  void OnConnectingToServer(const ReelpostChar* address) override;
  void OnConnectedToServer(const ReelpostChar* address) override;
  void OnSendingRequest() override;
  void OnRequestSent(uint32_t byte_count) override;
  void OnReceivingResponse() override;
  void OnResponseReceived(uint32_t byte_count) override;
  void OnClosingConnection() override;
  void OnConnectionClosed() override;
  void OnFileStart(const ReelpostChar* file_path) override;
  void OnFileProgress(const ReelpostChar* file_path, uint32_t file_bytes_sent, uint32_t file_bytes,
                      uint32_t file_time_left, uint32_t total_bytes_sent, uint32_t total_bytes,
                      uint32_t total_time_left, uint32_t rate) override;
  void OnFileComplete(const ReelpostChar* file_path, int32_t result) override;
  bool IsCancelled() override;
  void OnReservedText(const ReelpostChar* first, const ReelpostChar* second) override;
  void OnReservedSignal() override;
  void OnBackgroundUploadComplete(int32_t result) override;

 private:
  void Record(SinkEvent event);
  static SinkEvent Make(SinkCall call, const ReelpostChar* text = nullptr);

  mutable std::mutex mutex_;
  std::vector<SinkEvent> events_;
  uint32_t cancel_at_query_ = 0;
  uint32_t cancel_after_files_ = 0;
  uint32_t queries_ = 0;
};

}  // namespace reelpost::testing
