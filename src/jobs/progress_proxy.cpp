/*
 * Turns each progress callback except IsCancelled into a command and executes it before the
 * callback returns. Forward builds the command with the target and copied arguments, then runs it,
 * so calls cannot overtake each other on one thread. Two of the callbacks first consult the
 * notification mask, which is fixed at construction.
 */
#include "jobs/progress_proxy.h"

namespace reelpost::jobs {

using Sink = BackgroundUploadProgress;

void CUploadProgressProxyWindow::OnResolvingName(const ReelpostChar* host_name) {
  // The command keeps the method as a member pointer plus a copy of the text, so a null
  // `host_name` reaches the sink as an empty string.
  Forward<StringCommand>(StringCommand::OneTextOperation{&Sink::OnResolvingName}, host_name);
}

void CUploadProgressProxyWindow::OnNameResolved(const ReelpostChar* address) {
  Forward<StringCommand>(StringCommand::OneTextOperation{&Sink::OnNameResolved}, address);
}

void CUploadProgressProxyWindow::OnConnectingToServer(const ReelpostChar* address) {
  Forward<StringCommand>(StringCommand::OneTextOperation{&Sink::OnConnectingToServer}, address);
}

void CUploadProgressProxyWindow::OnConnectedToServer(const ReelpostChar* address) {
  Forward<StringCommand>(StringCommand::OneTextOperation{&Sink::OnConnectedToServer}, address);
}

void CUploadProgressProxyWindow::OnSendingRequest() {
  // Tested before Forward, so a masked call costs no allocation. With a mask of 2, 2 & 1 is 0 and
  // the call ends here, while OnRequestSent still passes.
  if ((notification_mask_ & kForwardSendingRequest) == 0) return;
  Forward<VoidCommand>(VoidCommand::Operation{&Sink::OnSendingRequest});
}

void CUploadProgressProxyWindow::OnRequestSent(uint32_t byte_count) {
  // A mask of 1 gives 1 & 2 = 0 and drops the byte count; kForwardAll has both bits set.
  if ((notification_mask_ & kForwardRequestSent) == 0) return;
  Forward<DwordCommand>(DwordCommand::Operation{&Sink::OnRequestSent}, byte_count);
}

void CUploadProgressProxyWindow::OnReceivingResponse() {
  Forward<VoidCommand>(VoidCommand::Operation{&Sink::OnReceivingResponse});
}

void CUploadProgressProxyWindow::OnResponseReceived(uint32_t byte_count) {
  // The mask has no say on the receiving side: this count is forwarded whatever its bits are.
  Forward<DwordCommand>(DwordCommand::Operation{&Sink::OnResponseReceived}, byte_count);
}

void CUploadProgressProxyWindow::OnClosingConnection() {
  Forward<VoidCommand>(VoidCommand::Operation{&Sink::OnClosingConnection});
}

void CUploadProgressProxyWindow::OnConnectionClosed() {
  Forward<VoidCommand>(VoidCommand::Operation{&Sink::OnConnectionClosed});
}

void CUploadProgressProxyWindow::OnFileStart(const ReelpostChar* file_path) {
  Forward<StringCommand>(StringCommand::OneTextOperation{&Sink::OnFileStart}, file_path);
}

void CUploadProgressProxyWindow::OnFileProgress(const ReelpostChar* file_path,
                                                uint32_t file_bytes_sent, uint32_t file_bytes,
                                                uint32_t file_time_left, uint32_t total_bytes_sent,
                                                uint32_t total_bytes, uint32_t total_time_left,
                                                uint32_t rate) {
  // Seven values of the same type are packed by position and unpacked by index in
  // OnFileProgressCommand::Execute, so a swapped pair would still compile. Change both places
  // together.
  Forward<OnFileProgressCommand>(
      file_path,
      OnFileProgressCommand::Counts{file_bytes_sent, file_bytes, file_time_left, total_bytes_sent,
                                    total_bytes, total_time_left, rate});
}

void CUploadProgressProxyWindow::OnFileComplete(const ReelpostChar* file_path, int32_t result) {
  Forward<OnFileCompleteCommand>(file_path, result);
}

// Answered directly: a cancel query carries nothing to copy.
bool CUploadProgressProxyWindow::IsCancelled() { return target_->IsCancelled(); }

void CUploadProgressProxyWindow::OnReservedText(const ReelpostChar* first,
                                                const ReelpostChar* second) {
  // The TwoTextOperation type selects the StringCommand constructor that copies both texts, and
  // either may be null.
  Forward<StringCommand>(StringCommand::TwoTextOperation{&Sink::OnReservedText}, first, second);
}

void CUploadProgressProxyWindow::OnReservedSignal() {
  Forward<VoidCommand>(VoidCommand::Operation{&Sink::OnReservedSignal});
}

void CUploadProgressProxyWindow::OnBackgroundUploadComplete(int32_t result) {
  // Declared inside the method because no other callback needs it; it holds the result by value
  // and skips a null target, as the file commands do.
  class OnBackgroundUploadCompleteCommand : public UploadProgressCommand {
   public:
    OnBackgroundUploadCompleteCommand(BackgroundUploadProgress* target, int32_t run_result)
        : UploadProgressCommand(target), result_(run_result) {}
    void Execute() override {
      if (target() != nullptr) target()->OnBackgroundUploadComplete(result_);
    }

   private:
    int32_t result_;
  };
  // GDataUploadThread::Run announces completion on the sink it was given, which is the host's own
  // even when the engine uses a proxy, so that announcement does not pass through here.
  Forward<OnBackgroundUploadCompleteCommand>(result);
}

}  // namespace reelpost::jobs
