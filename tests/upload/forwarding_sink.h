// A sink that records every call like RecordingSink and lets a test decide
// what IsCancelled answers, or act at a moment of the upload (change the
// file, say), by overriding the hooks.
#pragma once

#include "reelpost/reelpost.h"
#include "support/recording_sink.h"

namespace reelpost::upload {

// A subclass overrides only the private hooks; the public methods keep recording whatever the
// hooks do, so a test can act during an upload and still check the full call list afterwards.
class ForwardingSink : public BackgroundUploadProgress {
 public:
  void OnResolvingName(const ReelpostChar* t) override { record_.OnResolvingName(t); }
  void OnNameResolved(const ReelpostChar* t) override { record_.OnNameResolved(t); }
  void OnConnectingToServer(const ReelpostChar* t) override { record_.OnConnectingToServer(t); }
  void OnConnectedToServer(const ReelpostChar* t) override { record_.OnConnectedToServer(t); }
  void OnSendingRequest() override { record_.OnSendingRequest(); }
  // The hook runs before the call is recorded, so an override that looks at record() does not yet
  // find this piece there.
  void OnRequestSent(uint32_t count) override {
    PieceSent();
    record_.OnRequestSent(count);
  }
  void OnReceivingResponse() override { record_.OnReceivingResponse(); }
  void OnResponseReceived(uint32_t count) override { record_.OnResponseReceived(count); }
  void OnClosingConnection() override { record_.OnClosingConnection(); }
  void OnConnectionClosed() override { record_.OnConnectionClosed(); }
  void OnFileStart(const ReelpostChar* path) override {
    PieceSent();
    record_.OnFileStart(path);
  }
  void OnFileProgress(const ReelpostChar* path, uint32_t file_sent, uint32_t file_bytes,
                      uint32_t file_left, uint32_t total_sent, uint32_t total_bytes,
                      uint32_t total_left, uint32_t rate) override {
    record_.OnFileProgress(path, file_sent, file_bytes, file_left, total_sent, total_bytes,
                           total_left, rate);
  }
  void OnFileComplete(const ReelpostChar* path, int32_t result) override {
    record_.OnFileComplete(path, result);
  }
  // The query is recorded first and the recorder's own answer is dropped: Cancel alone decides
  // whether the upload goes on.
  bool IsCancelled() override {
    record_.IsCancelled();
    return Cancel();
  }
  void OnReservedText(const ReelpostChar* a, const ReelpostChar* b) override {
    record_.OnReservedText(a, b);
  }
  void OnReservedSignal() override { record_.OnReservedSignal(); }
  void OnBackgroundUploadComplete(int32_t result) override {
    record_.OnBackgroundUploadComplete(result);
  }

  const testing::RecordingSink& record() const { return record_; }

 protected:
  // Protected and not virtual: a sink cannot be deleted through a ForwardingSink pointer, so its
  // owner has to hold the concrete type.
  ~ForwardingSink() = default;

 private:
  // Runs at the start of each file as well as after each sent piece, so an override that counts
  // calls counts both.
  virtual void PieceSent() {}
  virtual bool Cancel() { return false; }

  testing::RecordingSink record_;
};

}  // namespace reelpost::upload
