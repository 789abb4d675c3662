// What a shim preloaded into a program to make its allocations fail shares: the C allocator's
// entry points, each failing when the shim's ShimFailsAllocation says so, and where the
// dynamic loader lies, whose own allocations a shim spares (the C library ends the process
// when one of those fails). Included by exactly one source of each shim library.
#pragma once

#include <link.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

// Defined by the shim: whether the allocation asked for from `caller` fails (errno is set here).
bool ShimFailsAllocation(void* caller);

namespace haulserv::shim {

struct CodeRange {
  uintptr_t begin = 0, end = 0;
  bool Holds(const void* address) const {
    const auto at = reinterpret_cast<uintptr_t>(address);
    return at >= begin && at < end;
  }
};

// The dynamic loader's code and data; call it from the shim's constructor.
inline CodeRange FindLoader() {
  CodeRange range;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, "ld-linux")) return 0;
        auto* r = static_cast<CodeRange*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
          if (r->begin == 0 || begin < r->begin) r->begin = begin;
          if (end > r->end) r->end = end;
        }
        return 1;
      },
      &range);
  return range;
}

inline bool Fails(void* caller) {
  if (!ShimFailsAllocation(caller)) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace haulserv::shim

extern "C" {

void* malloc(size_t size) {
  if (haulserv::shim::Fails(__builtin_return_address(0))) return nullptr;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (haulserv::shim::Fails(__builtin_return_address(0))) return nullptr;
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  if (size != 0 && haulserv::shim::Fails(__builtin_return_address(0))) return nullptr;
  return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
  if (haulserv::shim::Fails(__builtin_return_address(0))) return nullptr;
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (haulserv::shim::Fails(__builtin_return_address(0))) return nullptr;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (haulserv::shim::Fails(__builtin_return_address(0))) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
