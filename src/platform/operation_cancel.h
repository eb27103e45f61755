// Lets another thread stop an account's operation in flight. An operation
// (a sign-in, a download, a playlist change, a check) holds a scope for as
// long as it runs, and each of its exchanges registers the closer of its
// session within it; a cancel marks the operation stopped and closes the
// exchange in flight, which ends the blocked call with
// kErrorInternetOperationCancelled, and no later exchange of that operation
// starts. A cancel that finds no operation running is kept for the next one,
// so a host that cancels just before an operation starts is not ignored.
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

    // The operation was stopped, or a cancel was kept for it: this exchange
    // must not start.
    bool cancelled() const { return cancelled_; }

   private:
    friend class OperationCancel;
    Registration(OperationCancel* owner, bool cancelled) : owner_(owner), cancelled_(cancelled) {}

    OperationCancel* owner_ = nullptr;
    bool cancelled_ = false;
  };

  // Marks an operation as running until it goes out of scope; a cancel that
  // came during it is then forgotten, as it was reported as stopping it.
  class Scope {
   public:
    Scope() = default;
    Scope(Scope&& other) noexcept;
    Scope& operator=(Scope&&) = delete;
    Scope(const Scope&) = delete;
    ~Scope();

    // Stopped before it began (a kept cancel) or since.
    bool cancelled() const;

   private:
    friend class OperationCancel;
    explicit Scope(OperationCancel* owner) : owner_(owner) {}

    OperationCancel* owner_ = nullptr;
  };

  // Starts an operation; a kept cancel is used up and stops it at once.
  [[nodiscard]] Scope Begin();

  // Within a scope: cancelled when the operation was stopped. Outside one:
  // consumes a kept cancel. Otherwise `closer` is the one Cancel() closes.
  [[nodiscard]] Registration Register(std::shared_ptr<HandleCloser> closer);

  // True when an operation was running; false when the cancel was kept.
  bool Cancel();

 private:
  void Unregister();
  void End();

  mutable std::mutex mutex_;
  std::shared_ptr<HandleCloser> in_flight_;
  bool running_ = false;
  bool pending_ = false;  // kept, or, while running, the operation was stopped
};

// Registers with `cancel` when there is one: an exchange without an
// account to cancel it runs as before.
OperationCancel::Registration RegisterExchange(OperationCancel* cancel,
                                               std::shared_ptr<HandleCloser> closer);

}  // namespace reelpost::platform
