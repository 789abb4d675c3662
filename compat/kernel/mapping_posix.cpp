#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <cstring>
#include <utility>
#include <vector>

#include "compat/kernel/file_object.h"
#include "compat/kernel/kept_memory.h"
#include "compat/kernel/kernel_internal.h"
#include "compat/kernel/mapping.h"

namespace compat::kernel_detail {

namespace {

constexpr uint64_t kGranularity = 65536;

struct MappingObject : KernelObject {
  std::shared_ptr<FileObject> file;  // keeps the file (or the memory object) open
  uint64_t size = 0;                 // fixed when the mapping is made
  bool writable = false;             // PAGE_READWRITE: views share the file's pages
};

// Copies of large files, kept for a few seconds once unmapped: reading a photo into fresh
// pages costs a page fault, and the kernel's zeroing, for every page of every picture.
constexpr size_t kSmallestKeptCopy = size_t{4} << 20;
constexpr size_t kMaxKeptCopies = 2;
constexpr size_t kMaxKeptCopyBytes = size_t{64} << 20;

compat::KeptBlocks& KeptCopies() {
  // Never destroyed, as views may outlive statics; and made in place, as the first use may
  // be an unmap where memory has run out.
  alignas(compat::KeptBlocks) static unsigned char place[sizeof(compat::KeptBlocks)];
  static auto* kept = new (place) compat::KeptBlocks(kMaxKeptCopies, kMaxKeptCopyBytes);
  return *kept;
}

// A read-only view over the file's own pages, watched by the fault guard.
struct GuardedView {
  size_t slot;
  std::shared_ptr<FileObject> file;
  uint64_t end;  // file offset just past the view
};

struct Views {
  std::mutex lock;
  std::map<uintptr_t, size_t> lengths;  // view base -> bytes reserved
  std::map<uintptr_t, bool> copies;     // views that are private copies of the file's bytes
  std::map<uintptr_t, GuardedView> guarded;
};

Views& AllViews() {
  static auto* v = new Views;
  return *v;
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The fault guard. A page of a shared file mapping that lies past the file's end raises
// SIGBUS when touched. For an address inside a guarded view the handler maps a page of zeros
// over the missing page and marks the view cut, so the read goes on and its reader fails it
// afterwards; any other SIGBUS goes to the handler that was there before. The handler reads
// only this table of atomics: a slot is armed (end, then begin) once its view is mapped and
// disarmed (begin first) before the view is unmapped.
struct GuardSlot {
  std::atomic<uintptr_t> begin{0};  // 0: no view
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> cut{false};
  std::atomic<bool> taken{false};
};

// Views beyond this many at once are copied instead.
constexpr size_t kGuardSlots = 4096;
GuardSlot g_guardSlots[kGuardSlots];
std::atomic<size_t> g_guardHint{0};
struct sigaction g_earlierBus;
uintptr_t g_guardPage = 4096;

void OnBus(int signal, siginfo_t* info, void* context) {
  // Only a fault names an address; a SIGBUS sent by a process does not.
  if (info != nullptr && info->si_code > 0) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardSlot& slot : g_guardSlots) {
      const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_acquire)) continue;
      if (slot.begin.load(std::memory_order_acquire) != begin) continue;  // changed while read
      // Straight to the kernel: nothing between may be unsafe in a signal handler.
      const long zeros = ::syscall(SYS_mmap, at & ~(g_guardPage - 1), g_guardPage, PROT_READ,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == -1) break;
      slot.cut.store(true, std::memory_order_release);
      return;
    }
  }
  if (g_earlierBus.sa_flags & SA_SIGINFO) {
    g_earlierBus.sa_sigaction(signal, info, context);
    return;
  }
  if (g_earlierBus.sa_handler != SIG_DFL && g_earlierBus.sa_handler != SIG_IGN) {
    g_earlierBus.sa_handler(signal);
    return;
  }
  if (g_earlierBus.sa_handler == SIG_IGN && (info == nullptr || info->si_code <= 0)) return;
  // The default action: the signal, blocked while this handler runs, ends the process once
  // it returns. A fault cannot be ignored: returning would only fault again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  ::raise(SIGBUS);
}

bool InstallGuard() {
  g_guardPage = PageSize();
  struct sigaction guard {};
  guard.sa_sigaction = OnBus;
  guard.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  ::sigemptyset(&guard.sa_mask);
  return ::sigaction(SIGBUS, &guard, &g_earlierBus) == 0;
}

// Whether the guard is in place now: installed once, and still the process's handler (a
// handler installed later over it would leave views unguarded, so they are copied then).
bool GuardInPlace() {
  static const bool installed = InstallGuard();
  if (!installed) return false;
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnBus;
}

// A free slot, taken; kGuardSlots when none is free.
size_t TakeGuardSlot() {
  const size_t start = g_guardHint.load(std::memory_order_relaxed);
  for (size_t i = 0; i < kGuardSlots; ++i) {
    const size_t at = (start + i) % kGuardSlots;
    bool expected = false;
    if (g_guardSlots[at].taken.compare_exchange_strong(expected, true)) {
      g_guardHint.store(at + 1, std::memory_order_relaxed);
      return at;
    }
  }
  return kGuardSlots;
}

void ArmGuardSlot(size_t at, uintptr_t begin, size_t length) {
  GuardSlot& slot = g_guardSlots[at];
  slot.cut.store(false);
  slot.end.store(begin + length, std::memory_order_release);
  slot.begin.store(begin, std::memory_order_release);
}

void FreeGuardSlot(size_t at) {
  GuardSlot& slot = g_guardSlots[at];
  slot.begin.store(0, std::memory_order_release);
  slot.end.store(0, std::memory_order_release);
  slot.taken.store(false, std::memory_order_release);
}

// Reads the whole range or reports why not: ERROR_HANDLE_EOF when the file is shorter
// now than the view needs.
bool ReadAll(int fd, char* into, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    size_t piece = std::min<size_t>(length - done, size_t{1} << 30);
    ssize_t n = ::pread(fd, into + done, piece, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(Win32ErrorFromErrno(errno));
      return false;
    }
    if (n == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

namespace {

HANDLE AddMapping(std::shared_ptr<FileObject> file, uint64_t size, bool writable) {
  auto mapping = std::make_shared<MappingObject>();
  mapping->file = std::move(file);
  mapping->size = size;
  mapping->writable = writable;
  HANDLE handle = AddHandle(std::move(mapping));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// Memory alone, zero-filled: what a mapping without a file stands on.
HANDLE CreateAnonymousMapping(uint64_t size) {
  if (size == 0 || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = ::memfd_create("haulserv-mapping", MFD_CLOEXEC);
  if (fd < 0) {
    FailFromErrno();
    return nullptr;
  }
  auto memory = std::make_shared<FileObject>();
  memory->fd = fd;
  memory->canRead = memory->canWrite = true;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    FailFromErrno();
    return nullptr;
  }
  return AddMapping(std::move(memory), size, true);
}

// Enters a view in the tables; false, with nothing entered, when they cannot grow. The
// caller then lets go of the view's memory and reports the shortage.
bool RememberView(void* base, size_t reserved, bool copy = false, const GuardedView* guarded = nullptr) {
  const auto at = reinterpret_cast<uintptr_t>(base);
  Views* tables = nullptr;
  try {
    tables = &AllViews();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Views& v = *tables;
  std::lock_guard hold(v.lock);
  try {
    v.lengths.emplace(at, reserved);
    if (copy) v.copies.emplace(at, true);
    if (guarded) v.guarded.emplace(at, *guarded);
  } catch (const std::bad_alloc&) {
    v.lengths.erase(at);
    v.copies.erase(at);
    v.guarded.erase(at);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// A kept copy's memory of at least `reserved` bytes and not much more, writable; null when
// none fits.
void* TakeKeptCopy(size_t reserved, size_t* length) {
  if (reserved < kSmallestKeptCopy) return nullptr;
  size_t n = 0;
  void* p = KeptCopies().Take(reserved, reserved + reserved / 4, &n);
  if (p == nullptr) return nullptr;
  if (::mprotect(p, n, PROT_READ | PROT_WRITE) != 0) {
    ::munmap(p, n);
    return nullptr;
  }
  *length = n;
  return p;
}

// Unmaps a view's memory, or keeps it when it was a large copy.
void ReleaseView(void* base, size_t length, bool copy) {
  // Unreadable while kept, as an unmapped view is.
  if (copy && length >= kSmallestKeptCopy && length <= kMaxKeptCopyBytes && ::mprotect(base, length, PROT_NONE) == 0) {
    KeptCopies().Give(base, length);
    return;
  }
  ::munmap(base, length);
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES /*security*/, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name) {
  if ((protect != PAGE_READONLY && protect != PAGE_READWRITE) || (name && name[0])) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const bool writable = protect == PAGE_READWRITE;
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (file == INVALID_HANDLE_VALUE) {
    if (!writable) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    return CreateAnonymousMapping(size);
  }
  auto f = FindHandleAs<FileObject>(file);
  if (!f) return nullptr;
  if (!f->canRead || (writable && !f->canWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    FailFromErrno();
    return nullptr;
  }
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (size == 0) {
    if (fileSize == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    size = fileSize;
  } else if (size > fileSize) {
    if (!writable || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      // A read-only mapping cannot grow its file.
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Pages past the end of a file fault when touched, so the file grows first.
    if (::ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
      FailFromErrno();
      return nullptr;
    }
  }
  return AddMapping(std::move(f), size, writable);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = FindHandleAs<MappingObject>(mapping);
  if (!m) return nullptr;
  // FILE_MAP_ALL_ACCESS holds the copy bit among its others; alone that bit asks for a
  // copy-on-write view, which is not provided.
  const bool all = desiredAccess == FILE_MAP_ALL_ACCESS;
  const bool wantsWrite = all || (desiredAccess & FILE_MAP_WRITE);
  const bool wantsRead = wantsWrite || (desiredAccess & FILE_MAP_READ);
  if (!wantsRead || (!all && (desiredAccess & FILE_MAP_COPY)) || (wantsWrite && !m->writable)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= m->size || (bytes != 0 && bytes > m->size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = bytes ? bytes : static_cast<size_t>(m->size - offset);
  size_t reserved = (length + PageSize() - 1) / PageSize() * PageSize();

  if (m->writable) {
    // Shared with the file, so that writes reach it and every view sees the others.
    void* base = ::mmap(nullptr, length, wantsWrite ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                        m->file->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
      FailFromErrno();
      return nullptr;
    }
    if (!RememberView(base, reserved)) {
      ::munmap(base, length);
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return base;
  }

  // A view that reaches past the file's end now would read nothing but what is not there.
  struct stat st;
  if (::fstat(m->file->fd, &st) != 0) {
    FailFromErrno();
    return nullptr;
  }
  if (offset + length > static_cast<uint64_t>(st.st_size)) {
    SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  if (GuardInPlace()) {
    const size_t slot = TakeGuardSlot();
    if (slot != kGuardSlots) {
      void* shared = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, m->file->fd, static_cast<off_t>(offset));
      if (shared == MAP_FAILED) {
        FreeGuardSlot(slot);
        FailFromErrno();
        return nullptr;
      }
      const auto at = reinterpret_cast<uintptr_t>(shared);
      ArmGuardSlot(slot, at, reserved);
      const GuardedView guarded{slot, m->file, offset + length};
      if (!RememberView(shared, reserved, false, &guarded)) {
        FreeGuardSlot(slot);
        ::munmap(shared, length);
        return nullptr;
      }
      SetLastError(ERROR_SUCCESS);
      return shared;
    }
  }

  // Unguarded: the bytes are copied.
  void* base = TakeKeptCopy(reserved, &reserved);
  if (base != nullptr) {
    // Nothing of the file read before may show past this view's bytes.
    std::memset(static_cast<char*>(base) + length, 0, reserved - length);
  } else {
    base = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The bytes are read now, so that a file cut short later cannot fault a reader.
  if (!ReadAll(m->file->fd, static_cast<char*>(base), length, offset)) {
    DWORD error = GetLastError();
    ::munmap(base, reserved);
    SetLastError(error);
    return nullptr;
  }
  ::mprotect(base, reserved, PROT_READ);
  if (!RememberView(base, reserved, true)) {
    ::munmap(base, reserved);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return base;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  auto a = reinterpret_cast<uintptr_t>(address);
  uintptr_t base;
  size_t length;
  bool copy = false;
  {
    auto& v = AllViews();
    std::lock_guard hold(v.lock);
    auto it = v.lengths.upper_bound(a);
    if (it == v.lengths.begin()) return Fail(ERROR_INVALID_ADDRESS);
    --it;
    if (a - it->first >= it->second) return Fail(ERROR_INVALID_ADDRESS);
    base = it->first;
    length = it->second;
    v.lengths.erase(it);
    copy = v.copies.erase(base) != 0;
    if (auto guarded = v.guarded.find(base); guarded != v.guarded.end()) {
      // Disarmed before the pages go, so that no later mapping at this address is taken for it.
      FreeGuardSlot(guarded->second.slot);
      v.guarded.erase(guarded);
    }
  }
  ReleaseView(reinterpret_cast<void*>(base), length, copy);
  return TRUE;
}

BOOL IsViewOfFileCut(LPCVOID address) {
  auto a = reinterpret_cast<uintptr_t>(address);
  size_t slot;
  std::shared_ptr<FileObject> file;
  uint64_t end;
  {
    auto& v = AllViews();
    std::lock_guard hold(v.lock);
    auto it = v.lengths.upper_bound(a);
    if (it == v.lengths.begin() || a - std::prev(it)->first >= std::prev(it)->second) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    auto guarded = v.guarded.find(std::prev(it)->first);
    SetLastError(ERROR_SUCCESS);
    if (guarded == v.guarded.end()) return FALSE;  // a copy, or a read-write view
    slot = guarded->second.slot;
    file = guarded->second.file;
    end = guarded->second.end;
  }
  if (g_guardSlots[slot].cut.load(std::memory_order_acquire)) return TRUE;
  // A cut inside the last page reads as zeros without a fault; the file's size tells.
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return TRUE;
  return static_cast<uint64_t>(st.st_size) < end ? TRUE : FALSE;
}
