#include "server/conversion/WaitCancel.h"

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
    : cancel_(cancel) {
  if (!cancel_) return;
  // The entry is made before it joins the others: a shortage leaves nothing registered.
  std::list<Wait> entry{Wait(lock, changed)};
  std::lock_guard<std::mutex> hold(cancel_->lock_);
  place_ = entry.begin();
  cancel_->waits_.splice(cancel_->waits_.end(), entry);
}

WaitCancel::Registration::~Registration() {
  if (!cancel_) return;
  std::list<Wait> entry;  // freed after the lock
  std::lock_guard<std::mutex> hold(cancel_->lock_);
  entry.splice(entry.end(), cancel_->waits_, place_);
}

}  // namespace conversion
