// Lets another thread stop an account's exchange in flight. Each exchange
// registers the closer of its session for as long as it runs; a cancel
// closes it, which ends the blocked call with kErrorInternetOperationCancelled.
// A cancel that finds nothing in flight is kept for the next exchange, so a
// host that cancels just before an operation starts is not ignored.
#pragma once

#include <memory>
#include <mutex>

#include "platform/http_client.h"

namespace reelpost::platform {

class OperationCancel {
 public:
  // Holds the exchange's closer until it goes out of scope.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    ~Registration();

    // A cancel was kept for this exchange: it must not start.
    bool cancelled() const { return cancelled_; }

   private:
    friend class OperationCancel;
    Registration(OperationCancel* owner, bool cancelled) : owner_(owner), cancelled_(cancelled) {}

    OperationCancel* owner_ = nullptr;
    bool cancelled_ = false;
  };

  // Consumes a kept cancel; otherwise `closer` is the one Cancel() closes.
  [[nodiscard]] Registration Register(std::shared_ptr<HandleCloser> closer);

  // True when an exchange was in flight; false when the cancel was kept.
  bool Cancel();

 private:
  void Unregister();

  std::mutex mutex_;
  std::shared_ptr<HandleCloser> in_flight_;
  bool pending_ = false;
};

// Registers with `cancel` when there is one: an exchange without an
// account to cancel it runs as before.
OperationCancel::Registration RegisterExchange(OperationCancel* cancel,
                                               std::shared_ptr<HandleCloser> closer);

}  // namespace reelpost::platform
