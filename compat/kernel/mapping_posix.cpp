#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <cstring>
#include <utility>
#include <vector>

#include "compat/kernel/file_object.h"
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

// Copies of large files, kept for a while once unmapped: reading a photo into fresh pages
// costs a page fault, and the kernel's zeroing, for every page of every picture.
constexpr size_t kSmallestKeptCopy = size_t{4} << 20;
constexpr size_t kMaxKeptCopies = 2;
constexpr size_t kMaxKeptCopyBytes = size_t{64} << 20;

struct Views {
  std::mutex lock;
  std::map<uintptr_t, size_t> lengths;  // view base -> bytes reserved
  std::map<uintptr_t, bool> copies;     // views that are private copies of the file's bytes
  std::vector<std::pair<void*, size_t>> kept;
  size_t keptBytes = 0;
};

Views& AllViews() {
  static auto* v = new Views;
  return *v;
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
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

void RememberView(void* base, size_t reserved, bool copy = false) {
  auto& v = AllViews();
  std::lock_guard hold(v.lock);
  v.lengths.emplace(reinterpret_cast<uintptr_t>(base), reserved);
  if (copy) v.copies.emplace(reinterpret_cast<uintptr_t>(base), true);
}

// A kept copy's memory of at least `reserved` bytes and not much more, writable; null when
// none fits.
void* TakeKeptCopy(size_t reserved, size_t* length) {
  if (reserved < kSmallestKeptCopy) return nullptr;
  auto& v = AllViews();
  std::lock_guard hold(v.lock);
  for (size_t i = v.kept.size(); i-- > 0;) {
    const auto [p, n] = v.kept[i];
    if (n < reserved || n - reserved > reserved / 4) continue;
    v.kept.erase(v.kept.begin() + static_cast<std::ptrdiff_t>(i));
    v.keptBytes -= n;
    if (::mprotect(p, n, PROT_READ | PROT_WRITE) != 0) {
      ::munmap(p, n);
      return nullptr;
    }
    *length = n;
    return p;
  }
  return nullptr;
}

// Unmaps a view's memory, or keeps it when it was a large copy.
void ReleaseView(void* base, size_t length, bool copy) {
  if (copy && length >= kSmallestKeptCopy && length <= kMaxKeptCopyBytes) {
    auto& v = AllViews();
    std::lock_guard hold(v.lock);
    while (!v.kept.empty() && (v.kept.size() >= kMaxKeptCopies || v.keptBytes + length > kMaxKeptCopyBytes)) {
      ::munmap(v.kept.front().first, v.kept.front().second);
      v.keptBytes -= v.kept.front().second;
      v.kept.erase(v.kept.begin());
    }
    // Unreadable while kept, as an unmapped view is.
    if (::mprotect(base, length, PROT_NONE) == 0) {
      v.kept.emplace_back(base, length);
      v.keptBytes += length;
      return;
    }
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
    RememberView(base, reserved);
    SetLastError(ERROR_SUCCESS);
    return base;
  }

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
  RememberView(base, reserved, true);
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
  }
  ReleaseView(reinterpret_cast<void*>(base), length, copy);
  return TRUE;
}
