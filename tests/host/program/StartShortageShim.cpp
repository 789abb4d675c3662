// Preloaded into haulserv-host by the start-shortage test: one chosen allocation fails, the
// n-th of the process counted from the start over every thread, and the count so far is
// written where the test can read it. The dynamic loader's own allocations are neither
// failed nor counted (the C library ends the process when one of those fails).
//
// HAULSERV_FAIL_ALLOCATION: n (0 or unset: none fails). HAULSERV_ALLOCATION_COUNT: a file of
// one 64-bit word, the count, mapped and written here.
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<int64_t> g_seen{0};
int64_t g_failAt = 0;
std::atomic<int64_t>* g_count = nullptr;
uintptr_t g_loaderBegin = 0, g_loaderEnd = 0;

int FindLoader(dl_phdr_info* info, size_t, void*) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "ld-linux")) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
    if (g_loaderBegin == 0 || begin < g_loaderBegin) g_loaderBegin = begin;
    if (end > g_loaderEnd) g_loaderEnd = end;
  }
  return 1;
}

__attribute__((constructor)) void TakeControl() {
  dl_iterate_phdr(FindLoader, nullptr);
  if (const char* n = std::getenv("HAULSERV_FAIL_ALLOCATION")) g_failAt = std::atoll(n);
  const char* path = std::getenv("HAULSERV_ALLOCATION_COUNT");
  if (!path) return;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* p = ::mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) g_count = static_cast<std::atomic<int64_t>*>(p);
}

bool Fail(void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  if (at >= g_loaderBegin && at < g_loaderEnd) return false;
  const int64_t n = g_seen.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_count) g_count->store(n, std::memory_order_relaxed);
  if (n != g_failAt) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (Fail(__builtin_return_address(0))) return nullptr;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (Fail(__builtin_return_address(0))) return nullptr;
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  if (size != 0 && Fail(__builtin_return_address(0))) return nullptr;
  return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
  if (Fail(__builtin_return_address(0))) return nullptr;
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (Fail(__builtin_return_address(0))) return nullptr;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (Fail(__builtin_return_address(0))) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
