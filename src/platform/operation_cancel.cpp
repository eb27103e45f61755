/*
 * Carries a stop from one thread to the exchange another is blocked in, through a closer and two
 * flags under one mutex. Begin and Register hand out move-only guards whose destructors call End
 * and Unregister. The guards keep a plain pointer, so the OperationCancel must outlive them.
 */
#include "platform/operation_cancel.h"

#include <utility>

namespace reelpost::platform {

OperationCancel::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), cancelled_(other.cancelled_) {}

OperationCancel::Registration::~Registration() {
  if (owner_ != nullptr) owner_->Unregister();
}

OperationCancel::Scope::Scope(Scope&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

OperationCancel::Scope::~Scope() {
  if (owner_ != nullptr) owner_->End();
}

bool OperationCancel::Scope::cancelled() const {
  if (owner_ == nullptr) return false;
  std::lock_guard lock(owner_->mutex_);
  return owner_->pending_;
}

OperationCancel::Scope OperationCancel::Begin() {
  std::lock_guard lock(mutex_);
  // pending_ is left as it is, so a cancel kept from before becomes this operation's stop.
  running_ = true;
  return Scope(this);
}

OperationCancel::Registration OperationCancel::Register(std::shared_ptr<HandleCloser> closer) {
  std::lock_guard lock(mutex_);
  // A running operation keeps its stop for all of its exchanges.
  if (running_ ? pending_ : std::exchange(pending_, false)) return Registration(nullptr, true);
  in_flight_ = std::move(closer);
  return Registration(this, false);
}

bool OperationCancel::Cancel() {
  std::shared_ptr<HandleCloser> closer;
  {
    std::lock_guard lock(mutex_);
    // A lone exchange outside a scope is closed without setting pending_, so the next one still
    // starts.
    if (running_ || in_flight_ == nullptr) pending_ = true;
    if (!running_ && in_flight_ == nullptr) return false;
    // Sharing ownership keeps the closer alive if Unregister drops its reference before Close
    // runs.
    closer = in_flight_;
  }
  // Outside the lock: closing may wait for the backend, and the exchange
  // unregisters under the same lock as it ends.
  if (closer != nullptr) closer->Close();
  return true;
}

void OperationCancel::Unregister() {
  // Declared before the lock, so a last reference is dropped after the mutex is released.
  std::shared_ptr<HandleCloser> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(in_flight_, nullptr);
}

void OperationCancel::End() {
  std::lock_guard lock(mutex_);
  running_ = false;
  pending_ = false;
}

OperationCancel::Registration RegisterExchange(OperationCancel* cancel,
                                               std::shared_ptr<HandleCloser> closer) {
  if (cancel == nullptr) return {};
  return cancel->Register(std::move(closer));
}

}  // namespace reelpost::platform
