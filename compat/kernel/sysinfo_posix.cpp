/*
 * Fills the Windows records about the machine and the system from sysconf, uname and fixed values.
 * GetSystemInfo and GetVersionExW share no state and clear the caller's record first, so a field
 * that nothing sets reads as 0.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "compat/kernel/kernel_internal.h"
#include "compat/kernel/sysinfo.h"

using namespace compat::kernel_detail;

void GetSystemInfo(LPSYSTEM_INFO info) {
  std::memset(info, 0, sizeof *info);
#if defined(__x86_64__)
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = 8664;
#elif defined(__aarch64__)
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x00007FFFFFFEFFFF});
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  // One bit for each processor: 8 of them give 0xFF. From 64 up all bits are set, because shifting
  // a 64-bit value by 64 is undefined.
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
  info->dwAllocationGranularity = 65536;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Just the size the caller declared is cleared, as the shorter record ends there. The size was
  // read beforehand and is put back.
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  utsname names;
  if (::uname(&names) == 0) {
    // "6.1.4-amd64": up to three leading numbers.
    const char* p = names.release;
    DWORD* fields[] = {&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber};
    // Stops at the first part without digits or without a following dot, so "6.1-rc" leaves the
    // build number 0.
    for (DWORD* field : fields) {
      char* end;
      unsigned long v = std::strtoul(p, &end, 10);
      if (end == p) break;
      *field = static_cast<DWORD>(v);
      if (*end != '.') break;
      p = end + 1;
    }
  }
  if (size == sizeof(OSVERSIONINFOEXW))
    static_cast<OSVERSIONINFOEXW*>(info)->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}

UINT GetACP() { return CP_UTF8; }
