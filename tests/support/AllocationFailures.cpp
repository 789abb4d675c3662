/*
 * Each operator new asks FailThisOne before it calls malloc, and a yes becomes bad_alloc or, in
 * the nothrow forms, a null return. The thread-local switches are consulted first, in a fixed
 * order and without any locking. The process-wide rule comes last and shares its counters between
 * threads as relaxed atomics. The array forms forward to the single-object forms, so a request is
 * judged once.
 */
#include "tests/support/AllocationFailures.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_failEvery{0};
std::atomic<unsigned> g_allocations{0};
std::atomic<unsigned> g_failed{0};
thread_local bool t_exempt = false;
thread_local bool t_failAll = false;
thread_local unsigned t_failNext = 0;
thread_local size_t t_failFrom = 0;
thread_local unsigned t_failFromTimes = 0;
thread_local unsigned t_failAt = 0;

bool FailThisOne(size_t size) {
  if (t_failAll) return true;
  if (t_failFrom && size >= t_failFrom && t_failFromTimes > 0) {
    if (t_failFromTimes != UINT_MAX) --t_failFromTimes;
    g_failed.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // Counts down to the failing turn: with 3, two allocations pass this check and the third brings
  // it to 0 and fails. One refused by a check above is not counted here.
  if (t_failAt && --t_failAt == 0) {
    g_failed.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (t_failNext) {
    --t_failNext;
    g_failed.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  const int every = g_failEvery.load(std::memory_order_relaxed);
  if (every <= 0 || t_exempt) return false;
  // fetch_add gives the count before this allocation, so with every at 3 the counts 0, 3 and 6
  // fail. Exempt threads have returned already and do not advance it.
  if (g_allocations.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(every) != 0) return false;
  g_failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

namespace haulserv::test {

void FailAllocationsOnThisThread(bool on) { t_failAll = on; }
void FailNextAllocationsOnThisThread(unsigned count) { t_failNext = count; }
void FailAllocationsFromOnThisThread(size_t bytes, unsigned times) {
  t_failFrom = bytes;
  t_failFromTimes = times;
}
void FailAllocationInTurnOnThisThread(unsigned n) { t_failAt = n; }
bool AllocationFailurePendingOnThisThread() { return t_failAt != 0; }

void FailEveryNthAllocation(int n) {
  g_failed = 0;
  g_failEvery = n;
}
unsigned FailedAllocations() { return g_failed.load(); }
void ExemptThisThread(bool exempt) { t_exempt = exempt; }

}  // namespace haulserv::test

// The replacement pairs malloc with free throughout.
void* operator new(size_t size) {
  if (FailThisOne(size)) throw std::bad_alloc();
  // malloc(0) may return null, which would read as a failure, so an empty request takes one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (FailThisOne(size)) return nullptr;
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
