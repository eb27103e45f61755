#include "account/connectivity_check.h"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread_name.h"

namespace reelpost::account {

// What a cancel of the account's operation closes while a check runs.
class ConnectivityCheck::CancelCloser final : public platform::HandleCloser {
 public:
  explicit CancelCloser(ConnectivityCheck& check) : check_(check) {}
  void Close() override { check_.CancelProbe(this); }

 private:
  ConnectivityCheck& check_;
};

int32_t ConnectivityCheck::Check(std::string url, platform::OperationCancel* cancel) {
  url_ = std::move(url);
  result_ = 0;
  probe_status_ = platform::Status::Ok();
  probe_dialled_.clear();
  timed_out_ = false;
  const auto cancel_closer = std::make_shared<CancelCloser>(*this);
  {
    std::lock_guard lock(mutex_);
    probe_finished_ = false;
    aborted_ = false;
    cancelled_ = false;
    current_cancel_ = cancel_closer.get();
  }
  const auto registration = platform::RegisterExchange(cancel, cancel_closer);
  const auto finish = [&] {
    std::lock_guard lock(mutex_);
    current_cancel_ = nullptr;
    if (cancelled_) result_ = 0;
    return result_;
  };
  if (registration.cancelled()) {
    cancelled_ = true;
    return finish();
  }

  std::thread probe;
  try {
    probe = std::thread(&ConnectivityCheck::ProbeUrl, this);
  } catch (const std::system_error&) {
    return finish();
  }

  bool finished = false;
  for (int step = 0; step < kWaitSteps && !finished; ++step) finished = WaitForProbe(kWaitStep);
  if (!finished) AbortProbe();
  probe.join();
  timed_out_ = !finished;
  return finish();
}

platform::Failure ConnectivityCheck::failure() const {
  if (result_ == 1) return {};
  if (cancelled_) {
    return platform::TransportFailure(platform::Status(platform::kErrorInternetOperationCancelled));
  }
  if (timed_out_) return platform::TransportFailure(platform::Status(platform::kErrorInternetTimeout));
  return platform::TransportFailure(probe_status_, probe_dialled_);
}

bool ConnectivityCheck::handles_empty() const {
  std::lock_guard lock(mutex_);
  return session_closer_ == nullptr && request_closer_ == nullptr;
}

void ConnectivityCheck::ProbeUrl() {
  // Named so that a debugger, or a test, can tell the probe apart.
  platform::SetCurrentThreadName(kProbeThreadName);
  try {
    OpenUrl();
  } catch (...) {
    // Nothing may leave the thread; the check then reports 0.
    TakeAndClose(&ConnectivityCheck::request_closer_);
    TakeAndClose(&ConnectivityCheck::session_closer_);
  }
  std::lock_guard lock(mutex_);
  probe_finished_ = true;
  probe_finished_changed_.notify_all();
}

void ConnectivityCheck::OpenUrl() {
  platform::InternetSession session{std::string(kAgent)};
  Store(&ConnectivityCheck::session_closer_, session.closer());
  platform::Status status;
  platform::UrlHandle handle = platform::UrlHandle::Open(session, url_, status, &probe_dialled_);
  probe_status_ = status;
  if (handle.is_open()) {
    result_ = 1;
    Store(&ConnectivityCheck::request_closer_, handle.closer());
    TakeAndClose(&ConnectivityCheck::request_closer_);
  }
  TakeAndClose(&ConnectivityCheck::session_closer_);
}

void ConnectivityCheck::Store(CloserField field, std::shared_ptr<platform::HandleCloser> closer) {
  {
    std::lock_guard lock(mutex_);
    if (!aborted_) {
      this->*field = std::move(closer);
      return;
    }
  }
  if (closer != nullptr) closer->Close();
}

void ConnectivityCheck::TakeAndClose(CloserField field) {
  std::shared_ptr<platform::HandleCloser> closer;
  {
    std::lock_guard lock(mutex_);
    // The exchange under the lock lets just one thread obtain the closer; Close then runs with the
    // mutex released.
    closer = std::exchange(this->*field, nullptr);
  }
  if (closer != nullptr) closer->Close();
}

// Closing the handles makes the probe's pending call return at once.
void ConnectivityCheck::AbortProbe() {
  {
    std::lock_guard lock(mutex_);
    // Must be set before the fields are emptied: a closer arriving later is then closed by Store
    // instead of being left behind.
    aborted_ = true;
  }
  TakeAndClose(&ConnectivityCheck::request_closer_);
  TakeAndClose(&ConnectivityCheck::session_closer_);
}

void ConnectivityCheck::CancelProbe(const CancelCloser* closer) {
  {
    std::lock_guard lock(mutex_);
    if (closer != current_cancel_ || probe_finished_) return;
    cancelled_ = true;
  }
  AbortProbe();
}

bool ConnectivityCheck::WaitForProbe(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and a probe that finished before this wait began.
  return probe_finished_changed_.wait_for(lock, timeout, [this] { return probe_finished_; });
}

}  // namespace reelpost::account
