/*
 * Writes debug text to standard error and probes memory by having the kernel copy it to a scratch
 * buffer, so that a bad address comes back as a failed call.
 */
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "compat/base/utf.h"
#include "compat/kernel/debug.h"

namespace {

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other error drops the rest of the text, and the caller is not told.
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads length bytes at address through the system; false when any cannot be read.
bool CanRead(uintptr_t address, size_t length) {
  char scratch[4096];
  // -2 means not opened yet; a failed open leaves -1 and is not tried again.
  static int memFd = -2;
  while (length > 0) {
    size_t piece = std::min(length, sizeof scratch);
    iovec local{scratch, piece};
    iovec remote{reinterpret_cast<void*>(address), piece};
    ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
      // Probing another way when the call is not allowed here.
      if (memFd == -2) memFd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
      n = memFd >= 0 ? ::pread(memFd, scratch, piece, static_cast<off_t>(address)) : -1;
    }
    // A short count means that the piece runs into unreadable memory.
    if (n != static_cast<ssize_t>(piece)) return false;
    address += piece;
    length -= piece;
  }
  return true;
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  std::string bytes = compat::Utf16ToUtf8Lossy(text);
  WriteAll(bytes.data(), bytes.size());
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  WriteAll(text, std::strlen(text));
}

BOOL IsBadReadPtr(const void* address, UINT_PTR size) {
  if (size == 0) return FALSE;
  auto a = reinterpret_cast<uintptr_t>(address);
  // An end that wraps past the top of the address space makes the range bad, even when it wraps to
  // exactly 0.
  if (a == 0 || a + size < a) return TRUE;
  return CanRead(a, size) ? FALSE : TRUE;
}
