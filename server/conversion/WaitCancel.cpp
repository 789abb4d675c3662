#include "server/conversion/WaitCancel.h"

#include <algorithm>

namespace conversion {

void WaitCancel::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& [lock, changed] : waits_) {
    // Taking the wait's lock puts the flag either before its test or after its sleep began.
    { std::lock_guard<std::mutex> theirs(*lock); }
    changed->notify_all();
  }
}

WaitCancel::Registration::Registration(WaitCancel* cancel, std::mutex* lock, std::condition_variable* changed)
    : cancel_(cancel), wait_(lock, changed) {
  if (!cancel_) return;
  std::lock_guard<std::mutex> hold(cancel_->lock_);
  cancel_->waits_.push_back(wait_);
}

WaitCancel::Registration::~Registration() {
  if (!cancel_) return;
  std::lock_guard<std::mutex> hold(cancel_->lock_);
  auto it = std::find(cancel_->waits_.begin(), cancel_->waits_.end(), wait_);
  if (it != cancel_->waits_.end()) cancel_->waits_.erase(it);
}

}  // namespace conversion
