/*
 * Answers process questions from the system: ids, start and CPU times, the home folder. It also
 * sets up process-wide state, namely malloc limits and the three standard descriptors. Creation
 * time is pieced together from the start ticks in /proc and two clocks, then converted to FILETIME
 * along with the rusage times. The allocator functions look at the environment first and call
 * mallopt only where it is silent.
 */
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/kernel/kernel_internal.h"
#include "compat/kernel/process.h"

using namespace compat::kernel_detail;

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

namespace {

// The process's start, in clock ticks after boot (field 22 of /proc/self/stat).
bool StartTicksAfterBoot(uint64_t& ticks) {
  FILE* f = std::fopen("/proc/self/stat", "re");
  if (!f) return false;
  char buffer[1024];
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = 0;
  // The command name (field 2) is in parentheses and may itself hold blanks or ')'.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return false;
  ++p;
  // After the step past ')', p is on the blank before field 3. Each of the 19 rounds moves it one
  // blank on, so it ends on the blank before field 22.
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p + 1, ' ');
    if (!p) return false;
  }
  return std::sscanf(p + 1, "%" SCNu64, &ticks) == 1;
}

// FILETIME counts in 100 ns units: 1 s and 500000 us give 10000000 + 5000000 = 15000000.
uint64_t Ticks100ns(const timeval& t) {
  return static_cast<uint64_t>(t.tv_sec) * 10000000u + static_cast<uint64_t>(t.tv_usec) * 10u;
}

}  // namespace

BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                     LPFILETIME userTime) {
  if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
  uint64_t startTicks;
  if (!StartTicksAfterBoot(startTicks)) return Fail(ERROR_GEN_FAILURE);
  // The boot moment on the wall clock, to the nanosecond: now minus the time since boot.
  timespec wall, boot;
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  int64_t bootNs =
      (static_cast<int64_t>(wall.tv_sec) - boot.tv_sec) * 1000000000 + (wall.tv_nsec - boot.tv_nsec);
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  // Whole seconds and leftover ticks are scaled apart, since ticks times 1000000000 could overflow
  // 64 bits. At 100 Hz, 12345 ticks give 123 s plus 45 * 1000000000 / 100 = 450000000 ns.
  int64_t startNs = bootNs + static_cast<int64_t>(startTicks / hz) * 1000000000 +
                    static_cast<int64_t>(startTicks % hz) * 1000000000 / hz;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  if (creationTime) *creationTime = ToFileTime(FileTimeFromUnix(startNs / 1000000000, startNs % 1000000000));
  if (exitTime) *exitTime = ToFileTime(0);
  if (kernelTime) *kernelTime = ToFileTime(Ticks100ns(usage.ru_stime));
  if (userTime) *userTime = ToFileTime(Ticks100ns(usage.ru_utime));
  return TRUE;
}

std::string compat::UserHomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry also returns 0, with found left null. pw_dir points into buffer, so it is
  // copied into the returned string before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

namespace {

// A variable that is set but empty counts as not given.
bool AllocatorSettingGiven(const char* variable, const char* tunable) {
  const char* given = std::getenv(variable);
  if (given && *given) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables && std::strstr(tunables, tunable) != nullptr;
}

}  // namespace

bool compat::BoundAllocatorThresholds(size_t mmapFrom, size_t trimAbove) {
  bool ok = true;
  if (!AllocatorSettingGiven("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold="))
    ok = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmapFrom)) != 0;
  // mallopt comes before ok in the condition, so the trim threshold is still set when the first
  // call was refused.
  if (!AllocatorSettingGiven("MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold="))
    ok = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(trimAbove)) != 0 && ok;
  return ok;
}

bool compat::BoundAllocatorArenas(int arenas) {
  const char* given = std::getenv("MALLOC_ARENA_MAX");
  if (given && *given) return true;
  return arenas > 0 && ::mallopt(M_ARENA_MAX, arenas) != 0;
}

bool compat::OpenClosedStandardDescriptors() noexcept {
  const int saved = errno;
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    // errno is read only after fcntl has failed; EBADF is what marks the descriptor as closed.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      ok = false;
    }
  }
  errno = saved;
  return ok;
}
