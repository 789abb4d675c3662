/*
 * Runs the Win32-style system calls and compares their answers with what Linux itself reports:
 * uname for the version, getpid and gettid for the ids, mapped pages for the pointer probe.
 * Several tests change state that the whole process shares. HOME and the standard error descriptor
 * are put back before their tests end, while the arena limit stays for whatever runs later. The
 * creation time test asks in a forked child, because the start of that process can be bracketed by
 * two clock readings.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <latch>
#include <thread>
#include <vector>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"
#include "tests/support/Sanitized.h"

namespace {

using kernel_test::TempFolder;

// Widens the high half before the shift, since shifting a 32-bit value by 32 is undefined. High 1
// and low 5 give 4294967301.
uint64_t Ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

TEST(Version, RecordsByTheirSize) {
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  unsigned major = 0, minor = 0;
  std::sscanf(names.release, "%u.%u", &major, &minor);

  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(&ex));
  EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(ex.dwMajorVersion, major);
  EXPECT_EQ(ex.dwMinorVersion, minor);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(ex.szCSDVersion[0], 0);

  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMajorVersion, major);

  // In the Win32 layout the two records take 276 and 284 bytes. 280 lies between them and 300
  // above both, so a size has to match one of them exactly; being large enough does not do.
  for (DWORD size : {0u, 100u, 280u, 300u}) {
    OSVERSIONINFOEXW other{};
    other.dwOSVersionInfoSize = size;
    EXPECT_FALSE(GetVersionExW(&other)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
  EXPECT_EQ(GetACP(), CP_UTF8);
}

TEST(DebugOutput, GoesToStandardErrorAsUtf8) {
  TempFolder dir;
  // Text still buffered has to leave before descriptor 2 is swapped, or it would end up in the
  // sink and spoil the comparison.
  fflush(stderr);
  // Keeps a second descriptor on the real standard error, because the dup2 onto descriptor 2 below
  // closes the original one.
  int saved = dup(STDERR_FILENO);
  FILE* sink = fopen((dir / "err").c_str(), "w");
  dup2(fileno(sink), STDERR_FILENO);
  OutputDebugStringW(u"caf\u00E9 \U0001F600\n");
  OutputDebugStringA("plain");
  OutputDebugStringW(u"lone \xD800!");
  OutputDebugStringW(nullptr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  fclose(sink);
  // U+00E9 becomes two bytes, the surrogate pair four, and the lone surrogate a question mark. No
  // line break is added after a message, so "plain" and "lone" run together, and the null pointer
  // leaves no trace.
  EXPECT_EQ(kernel_test::ReadText(dir / "err"), "caf\xC3\xA9 \xF0\x9F\x98\x80\nplainlone ?!");
}

TEST(BadReadPtr, ProbesWithoutFaulting) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* pages =
      static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  // Closing the second page puts the end of readable memory at a known address, right behind the
  // first page.
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  char local[64] = {};
  // A size of zero is never bad, not even at null. In the last row the address is 5 below 2^64, so
  // 16 bytes would end at 11; a check that only compares the end with a limit would miss it.
  struct Case {
    const void* address;
    UINT_PTR size;
    BOOL bad;
  } cases[] = {
      {local, sizeof local, FALSE}, {pages, static_cast<UINT_PTR>(page), FALSE},
      {pages + page - 1, 2, TRUE},  // runs into the closed page
      {pages + page, 1, TRUE},      {nullptr, 1, TRUE},
      {nullptr, 0, FALSE},          {reinterpret_cast<void*>(~uintptr_t{0} - 4), 16, TRUE},  // wraps around
  };
  for (const auto& c : cases) EXPECT_EQ(IsBadReadPtr(c.address, c.size), c.bad) << c.address << " " << c.size;
  munmap(pages, 2 * page);
}

TEST(Process, IdsOfProcessAndThreads) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  std::set<DWORD> ids{GetCurrentThreadId()};
  // Each thread is joined before the set is used again, so the insertions need no lock.
  std::thread([&] { ids.insert(GetCurrentThreadId()); }).join();
  std::thread([&] { ids.insert(GetCurrentThreadId()); }).join();
  EXPECT_EQ(ids.size(), 3u);  // the two others overlapped nothing, yet each had its own id
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
}

TEST(Process, HomeFolderWithAndWithoutHome) {
  const char* old = getenv("HOME");
  // Copied, because the pointer getenv returned may no longer hold the old text after setenv.
  std::string saved = old ? old : "";
  setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(compat::UserHomeFolder(), "/somewhere/else");
  unsetenv("HOME");
  std::string fromPasswd = compat::UserHomeFolder();  // the account's entry still names one
  EXPECT_FALSE(fromPasswd.empty());
  EXPECT_EQ(fromPasswd[0], '/');
  if (old) setenv("HOME", saved.c_str(), 1);
}

// The allocator's arenas, as its own report lists them.
int AllocatorArenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  // The stream must be closed before text is read: open_memstream brings the pointer and the size
  // up to date only on a flush or a close.
  std::fclose(out);
  int count = 0;
  // Stepping one character on after a hit keeps strstr from finding the same heap entry for ever.
  for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++count;
  std::free(text);
  return count;
}

TEST(Process, BoundedArenasAreSharedByNewThreads) {
  if (haulserv::test::kSanitized) GTEST_SKIP() << "the sanitizers bring their own allocator";
  if (const char* given = std::getenv("MALLOC_ARENA_MAX"); given && *given)
    GTEST_SKIP() << "MALLOC_ARENA_MAX is set";
  // Other tests of this process may have made arenas already; the bound counts from them.
  const int before = AllocatorArenas();
  ASSERT_GT(before, 0);
  ASSERT_TRUE(compat::BoundAllocatorArenas(before + 1));
  // Threads alive at once that each allocate: unbounded, most would make an arena of their own.
  constexpr int kThreads = 16;
  // Holds every thread until all 16 have allocated. Without it an early thread could end and leave
  // its arena to a later one, and the count would stay low even with no bound.
  std::latch allocated(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      void* block = std::malloc(100);
      allocated.arrive_and_wait();
      std::free(block);
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(AllocatorArenas(), before + 1);
}

TEST(Process, CreationTimeIsWhenTheProcessStarted) {
  // A child started now must report a creation time between the fork and its question.
  FILETIME beforeFork;
  GetSystemTimeAsFileTime(&beforeFork);
  int status = kernel_test::RunInChild([&] {
    FILETIME created, exited, kernelTime, userTime, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelTime, &userTime)) return 1;
    GetSystemTimeAsFileTime(&now);
    // Start times count in clock ticks (10 ms here): allow one tick and a little.
    const uint64_t slack = 200000;
    // 200000 steps of 100 ns are 20 ms. The slack is added to one side, not subtracted from the
    // other, so the unsigned values cannot wrap.
    if (Ticks(created) + slack < Ticks(beforeFork)) return 2;
    if (Ticks(created) > Ticks(now) + slack) return 3;
    if (Ticks(exited) != 0) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);

  FILETIME created, exited, k, u;
  EXPECT_FALSE(GetProcessTimes(reinterpret_cast<HANDLE>(uintptr_t{0x1234}), &created, &exited, &k, &u));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &k, &u));
  // The + 1 turns "less than" into "at most": this process was already running when beforeFork was
  // taken.
  EXPECT_LT(Ticks(created), Ticks(beforeFork) + 1);
}

}  // namespace

namespace {

TEST(ThreadLocale, EachThreadKeepsItsOwnIdAndTheDefaultsResolve) {
  EXPECT_EQ(GetThreadLocale(), kDefaultLocaleId);
  ASSERT_TRUE(SetThreadLocale(0x0407));
  EXPECT_EQ(GetThreadLocale(), 0x0407u);

  LCID seenElsewhere = 0;
  // A new thread starts from the default, not from the locale of the thread that made it.
  std::thread([&] { seenElsewhere = GetThreadLocale(); }).join();
  EXPECT_EQ(seenElsewhere, kDefaultLocaleId);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);

  ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), GetSystemDefaultLCID());
  // Moves away from the system default first, so that the next check cannot pass on a value left
  // over from the one before.
  ASSERT_TRUE(SetThreadLocale(0x0411));
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID());
}

}  // namespace
