// Named mutexes where allocations fail: a wait that runs short answers so and leaves the
// mutex free, so another thread of the process takes it at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <new>
#include <string>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"
#include "tests/support/AllocationFailures.h"

namespace {

using kernel_test::ScopedEnv;
using kernel_test::TempFolder;
using kernel_test::UniqueName;

// Another thread takes the mutex within the bound, which only keeps a wedged mutex from
// hanging the test.
bool TakenElsewhere(const std::u16string& name) {
  auto other = std::async(std::launch::async, [&] {
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m) return false;
    const bool taken = WaitForSingleObject(m, 60000) == WAIT_OBJECT_0;
    if (taken) ReleaseMutex(m);
    CloseHandle(m);
    return taken;
  });
  return other.get();
}

// Each allocation of a first wait (it opens the lock file, in a folder whose path is too long
// to be kept inline) fails in turn.
TEST(NamedMutexShortage, AWaitThatRunsShortLeavesTheMutexFree) {
  TempFolder base;
  const std::filesystem::path runtime = base.path() / "a-runtime-folder-of-a-long-name";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
  const std::u16string name = UniqueName("haulserv-shortage-mutex");
  // What the thread makes once for all its mutexes is made before.
  HANDLE first = CreateMutexW(nullptr, FALSE, UniqueName("haulserv-shortage-first").c_str());
  ASSERT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
  ReleaseMutex(first);
  CloseHandle(first);
  bool failed = true;
  for (unsigned n = 1; failed && n < 100; ++n) {
    SCOPED_TRACE(n);
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    haulserv::test::FailAllocationInTurnOnThisThread(n);
    DWORD result = WAIT_FAILED;
    bool threw = false;
    try {
      result = WaitForSingleObject(m, INFINITE);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    failed = !haulserv::test::AllocationFailurePendingOnThisThread();
    haulserv::test::FailAllocationInTurnOnThisThread(0);
    EXPECT_FALSE(threw) << "a wait raised the shortage instead of answering it";
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
      EXPECT_EQ(ReleaseMutex(m), TRUE);
    } else {
      EXPECT_EQ(result, WAIT_FAILED);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_TRUE(TakenElsewhere(name)) << "the mutex is left owned";
    CloseHandle(m);
  }
  EXPECT_FALSE(failed) << "more allocations than the loop tries";
}

}  // namespace
