// Whether a URL answers, within a bounded time even when the network hangs.
// The opening runs on a short-lived thread of its own (ProbeUrl); the caller
// waits for it and, when the time is up or the account's operation is
// cancelled, aborts it by closing its handles. Check returns only after that
// thread has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/http_client.h"
#include "platform/operation_cancel.h"

namespace reelpost::account {

class ConnectivityCheck {
 public:
  static constexpr std::chrono::milliseconds kWaitStep{500};
  static constexpr int kWaitSteps = 11;
  static constexpr std::string_view kAgent = "Microsoft Internet Explorer";
  static constexpr char kProbeThreadName[] = "reelpost-check";  // at most 15 bytes

  ConnectivityCheck() = default;
  ConnectivityCheck(const ConnectivityCheck&) = delete;
  ConnectivityCheck& operator=(const ConnectivityCheck&) = delete;

  // 1 when the URL was opened (a reply head arrived, whatever its status)
  // before the time ran out, else 0. A cancel through `cancel` while the
  // probe runs gives 0, as cancelled.
  int32_t Check(std::string url, platform::OperationCancel* cancel = nullptr);

  const std::string& url() const { return url_; }
  // Why the last check gave 0; no failure after a 1.
  platform::Failure failure() const;
  // Neither handle field holds a closer; true whenever no check runs.
  bool handles_empty() const;

 private:
  using CloserField = std::shared_ptr<platform::HandleCloser> ConnectivityCheck::*;
  class CancelCloser;

  void ProbeUrl();
  void OpenUrl();
  // After an abort a handle is closed as soon as it is made, so a probe
  // that was slow to start cannot block the join.
  void Store(CloserField field, std::shared_ptr<platform::HandleCloser> closer);
  // Whichever thread takes a closer out of its field closes it; the other
  // then finds the field empty, so each handle is closed once.
  void TakeAndClose(CloserField field);
  bool WaitForProbe(std::chrono::milliseconds timeout);
  void AbortProbe();
  // Only the closer of the check that runs may abort it: a cancel that
  // holds an older check's closer finds it no longer current.
  void CancelProbe(const CancelCloser* closer);

  std::string url_;
  int32_t result_ = 0;  // written by the probe, read after it was joined
  platform::Status probe_status_;  // likewise
  std::string probe_dialled_;      // likewise: where the probe dialled
  bool timed_out_ = false;
  bool cancelled_ = false;  // guarded by mutex_ while the probe runs

  mutable std::mutex mutex_;  // guards the closers and the two flags
  std::condition_variable probe_finished_changed_;
  bool probe_finished_ = false;
  bool aborted_ = false;
  const CancelCloser* current_cancel_ = nullptr;
  std::shared_ptr<platform::HandleCloser> session_closer_;
  std::shared_ptr<platform::HandleCloser> request_closer_;
};

}  // namespace reelpost::account
