// Preloaded into haulserv-host by the allocation-flood test: while the control file says so,
// about one allocation in N fails, of any size, on any thread. The dynamic loader's own
// allocations are spared (the C library ends the process when one of those fails), and so
// is everything while the control file's first word is 0.
//
// HAULSERV_FLOOD_CONTROL names a file of two 32-bit words: N (0: none fail), and the count
// of failures so far, written here.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

struct Control {
  std::atomic<int32_t> failOneIn;
  std::atomic<int32_t> failed;
};

Control* g_control = nullptr;
uintptr_t g_loaderBegin = 0, g_loaderEnd = 0;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t t_random = 0;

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
  const char* path = std::getenv("HAULSERV_FLOOD_CONTROL");
  if (!path) return;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* p = ::mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) g_control = static_cast<Control*>(p);
}

bool Fail(void* caller) {
  if (!g_control) return false;
  const int32_t n = g_control->failOneIn.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  const auto at = reinterpret_cast<uintptr_t>(caller);
  if (at >= g_loaderBegin && at < g_loaderEnd) return false;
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
