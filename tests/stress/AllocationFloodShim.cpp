// Preloaded into haulserv-host by the allocation-flood test: while the control file says so,
// about one allocation in N fails, of any size, on any thread. The dynamic loader's own
// allocations are spared (the C library ends the process when one of those fails), and so
// is everything while the control file's first word is 0.
//
// HAULSERV_FLOOD_CONTROL names a file of two 32-bit words: N (0: none fail), and the count
// of failures so far, written here.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "tests/support/PreloadedAllocator.h"

namespace {

struct Control {
  std::atomic<int32_t> failOneIn;
  std::atomic<int32_t> failed;
};

Control* g_control = nullptr;
haulserv::shim::CodeRange g_loader;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t t_random = 0;

__attribute__((constructor)) void TakeControl() {
  g_loader = haulserv::shim::FindLoader();
  const char* path = std::getenv("HAULSERV_FLOOD_CONTROL");
  if (!path) return;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* p = ::mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) g_control = static_cast<Control*>(p);
}

}  // namespace

bool ShimFailsAllocation(void* caller) {
  if (!g_control) return false;
  const int32_t n = g_control->failOneIn.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  if (g_loader.Holds(caller)) return false;
  if (t_random == 0) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    t_random = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(::gettid()) ^ 0x9E3779B97F4A7C15ull;
  }
  t_random ^= t_random << 13;
  t_random ^= t_random >> 7;
  t_random ^= t_random << 17;
  if (t_random % static_cast<uint64_t>(n) != 0) return false;
  g_control->failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

