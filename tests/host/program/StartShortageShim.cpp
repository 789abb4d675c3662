// Preloaded into haulserv-host by the start-shortage test: one chosen allocation fails, the
// n-th of the process counted from the start over every thread, and the count so far is
// written where the test can read it. The dynamic loader's own allocations are neither
// failed nor counted (the C library ends the process when one of those fails).
//
// HAULSERV_FAIL_ALLOCATION: n (0 or unset: none fails). HAULSERV_ALLOCATION_COUNT: a file of
// one 64-bit word, the count, mapped and written here.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "tests/support/PreloadedAllocator.h"

namespace {

std::atomic<int64_t> g_seen{0};
int64_t g_failAt = 0;
std::atomic<int64_t>* g_count = nullptr;
haulserv::shim::CodeRange g_loader;

__attribute__((constructor)) void TakeControl() {
  g_loader = haulserv::shim::FindLoader();
  if (const char* n = std::getenv("HAULSERV_FAIL_ALLOCATION")) g_failAt = std::atoll(n);
  const char* path = std::getenv("HAULSERV_ALLOCATION_COUNT");
  if (!path) return;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* p = ::mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) g_count = static_cast<std::atomic<int64_t>*>(p);
}

}  // namespace

bool ShimFailsAllocation(void* caller) {
  if (g_loader.Holds(caller)) return false;
  const int64_t n = g_seen.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_count) g_count->store(n, std::memory_order_relaxed);
  return n == g_failAt;
}
