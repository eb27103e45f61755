#include "platform/operation_cancel.h"

#include <utility>

namespace reelpost::platform {

OperationCancel::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), cancelled_(other.cancelled_) {}

OperationCancel::Registration::~Registration() {
  if (owner_ != nullptr) owner_->Unregister();
}

OperationCancel::Registration OperationCancel::Register(std::shared_ptr<HandleCloser> closer) {
  std::lock_guard lock(mutex_);
  if (std::exchange(pending_, false)) return Registration(nullptr, true);
  in_flight_ = std::move(closer);
  return Registration(this, false);
}

bool OperationCancel::Cancel() {
  std::shared_ptr<HandleCloser> closer;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ == nullptr) {
      pending_ = true;
      return false;
    }
    closer = in_flight_;
  }
  // Outside the lock: closing may wait for the backend, and the exchange
  // unregisters under the same lock as it ends.
  closer->Close();
  return true;
}

void OperationCancel::Unregister() {
  std::shared_ptr<HandleCloser> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(in_flight_, nullptr);
}

OperationCancel::Registration RegisterExchange(OperationCancel* cancel,
                                               std::shared_ptr<HandleCloser> closer) {
  if (cancel == nullptr) return {};
  return cancel->Register(std::move(closer));
}

}  // namespace reelpost::platform
