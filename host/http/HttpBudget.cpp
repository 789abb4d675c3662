/*
 * Keeps a lock-free count of held bytes, raised only while it stays within the limit.
 */
#include "host/http/HttpBudget.h"

namespace haulhost {

bool HttpBudget::Take(size_t n) {
  size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Testing n first keeps limit_ - n from wrapping below zero.
    if (n > limit_ || held > limit_ - n) return false;
  } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
  return true;
}

void HttpBudget::Give(size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

HttpBudget& HttpBudget::RequestBodies() {
  static HttpBudget budget(64 * 1024 * 1024);
  return budget;
}

}  // namespace haulhost
