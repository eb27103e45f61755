// The progress proxy: stands between the upload engine and the host's sink
// for jobs made by CreateGDataUploadThread2. Every call becomes a command
// holding copies of its arguments, run at once on the calling thread, so the
// host's sink sees the same calls in the same order and on the same thread
// as without the proxy, only with texts at other addresses. No queue, no
// lock, no window.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "jobs/progress_commands.h"
#include "reelpost/reelpost.h"
#include "upload/gdata_uploader.h"

namespace reelpost::jobs {

// Bits of the notification mask.
inline constexpr uint32_t kForwardSendingRequest = 1u << 0;
inline constexpr uint32_t kForwardRequestSent = 1u << 1;
inline constexpr uint32_t kForwardAll = 0xFFFFFFFFu;

class CUploadProgressProxyWindow final : public upload::OwnedProgressSink {
 public:
  explicit CUploadProgressProxyWindow(BackgroundUploadProgress* target,
                                      uint32_t notification_mask = kForwardAll)
      : target_(target), notification_mask_(notification_mask) {}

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

  BackgroundUploadProgress* target() const { return target_; }

 private:
  // A command that cannot be allocated drops that one notification.
  template <typename CommandType, typename... Arguments>
  void Forward(Arguments&&... arguments) {
    std::unique_ptr<Command> command;
    try {
      command = std::make_unique<CommandType>(target_, std::forward<Arguments>(arguments)...);
    } catch (const std::bad_alloc&) {
      return;
    }
    command->Execute();
  }

  BackgroundUploadProgress* const target_;
  const uint32_t notification_mask_;
};

}  // namespace reelpost::jobs
