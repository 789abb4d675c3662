/*
 * Keeps one process-wide hook pointer that can be swapped while other threads consult it.
 */
#include "host/http/HttpFaults.h"

#include <atomic>
#include <new>

namespace haulhost {

namespace {
std::atomic<HttpFaultHook> hook{nullptr};
}  // namespace

void SetHttpFaultHook(HttpFaultHook h) { hook.store(h, std::memory_order_release); }

void MaybeFailAllocation(HttpFault point) {
  // Loaded once, so the pointer tested is the pointer called.
  const HttpFaultHook h = hook.load(std::memory_order_acquire);
  if (h && h(point)) throw std::bad_alloc();
}

}  // namespace haulhost
