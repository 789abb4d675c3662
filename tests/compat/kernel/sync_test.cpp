/*
 * Checks critical sections, mutexes, semaphores, waits and thread-local slots within one process.
 * In many cases the test thread sets up a state and a short-lived second thread is asked about it,
 * because ownership is per thread and the owner would get a different answer. Where a blocked wait
 * has to be woken, the release is held back until the waiter is seen asleep, so that the wake-up
 * itself is tested and not just a free object. Cases that use named mutexes first point
 * XDG_RUNTIME_DIR at a temporary folder.
 */
#include "compat/kernel/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadState.h"

namespace {

using namespace std::chrono_literals;

// Runs fn on another thread and gives its result.
template <class Fn>
auto OnOtherThread(Fn fn) {
  // The join ends the thread before result is read, so no lock is needed. Whatever belongs to that
  // thread is gone on return, its last error included, so a caller that wants it must fetch it
  // inside fn.
  decltype(fn()) result{};
  std::thread([&] { result = fn(); }).join();
  return result;
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // This and the TryEnter below make two levels, so the first Leave goes down to one and only the
  // second lets other threads in.
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_FALSE(OnOtherThread([&] { return TryEnterCriticalSection(&cs); }));
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(OnOtherThread([&] { return TryEnterCriticalSection(&cs); }));  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(OnOtherThread([&] {
    BOOL got = TryEnterCriticalSection(&cs);
    // Has to happen on the thread that entered, which ends right after; otherwise the section
    // would stay held and the loops below would block.
    if (got) LeaveCriticalSection(&cs);
    return got;
  }));

  // Serialises a read-modify-write across threads.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads of 10000 steps make 40000. The counter is a plain long, so the section is all
      // that protects it, and a lost update would show as a smaller total.
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        counter = counter + 1;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

// The level goes from 1 by initial ownership to 2 by the wait, then back through 1 to 0 with the
// two releases. A third release finds no owner and fails.
TEST(Mutex, OwnershipIsPerThreadAndRecursive) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 30); }), WAIT_TIMEOUT);
  // The last error is kept per thread, so it is read inside the lambda and handed back with the
  // result.
  EXPECT_EQ(OnOtherThread([&] {
              BOOL released = ReleaseMutex(m);
              return std::make_pair(released, GetLastError());
            }),
            std::make_pair(FALSE, ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);  // one level left
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(OnOtherThread([&] {
              DWORD r = WaitForSingleObject(m, 0);
              ReleaseMutex(m);
              return r;
            }),
            WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(Mutex, TimedWaitEndsWhenReleased) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  // Starts with a value that no wait returns, so an unchanged result shows that the wait has not
  // ended yet.
  std::atomic<DWORD> result{0xDEAD};
  // Polled by the test thread, perhaps before the waiter has stored its id, hence the atomic.
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = haulserv::test::CurrentThreadId();
    result = WaitForSingleObject(m, 30000);
    ReleaseMutex(m);
  });
  // Released only once the waiter sleeps in its wait.
  EXPECT_TRUE(haulserv::test::Eventually([&] { return haulserv::test::Asleep(waiterId); }));
  EXPECT_EQ(result.load(), 0xDEADu);  // still waiting while held
  ReleaseMutex(m);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(Mutex, OwnerThreadEndingAbandonsIt) {
  kernel_test::TempFolder runtime;
  kernel_test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.str().c_str());
  // Both kinds must notice that the owner thread has ended while its process lives on. For the
  // named one, the lock cannot count on a process exit to free it.
  for (bool named : {false, true}) {
    std::u16string name = named ? kernel_test::UniqueName("abandon-thread") : u"";
    HANDLE m = CreateMutexW(nullptr, FALSE, named ? name.c_str() : nullptr);
    // Ends without a release on purpose. The join makes sure the owner is gone before the next
    // wait starts.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);  // and now it is ours
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandonment is reported once
    ReleaseMutex(m);
    CloseHandle(m);
  }
}

TEST(Mutex, NamesLiveWhileAHandleIsOpen) {
  kernel_test::TempFolder runtime;
  kernel_test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.str().c_str());
  const std::u16string name = kernel_test::UniqueName("names");
  HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, TRUE, name.c_str());  // exists: the flag is ignored
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  // Asked from another thread, because a wrongly granted initial ownership would go unnoticed
  // here: the owner's own wait succeeds at any level.
  EXPECT_EQ(OnOtherThread([&] {
              DWORD r = WaitForSingleObject(first, 0);
              ReleaseMutex(first);
              return r;
            }),
            WAIT_OBJECT_0);

  // Two handles, one mutex.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(second, 0); }), WAIT_TIMEOUT);
  // Taken through first and released through second, so ownership belongs to the mutex and not to
  // the handle.
  EXPECT_TRUE(ReleaseMutex(second));

  // The longer name begins with the whole of the first one, so a match by prefix would report
  // ERROR_ALREADY_EXISTS here.
  HANDLE other = CreateMutexW(nullptr, FALSE, (name + u"-other").c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(other);

  // The handles go in stages: second alone keeps the name after this, third joins it and leaves,
  // and closing second removes the last one.
  CloseHandle(first);
  HANDLE third = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // the second handle keeps the name
  CloseHandle(third);
  CloseHandle(second);
  HANDLE fresh = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // every handle closed: the name was free
  CloseHandle(fresh);

  // Names are compared exactly.
  HANDLE lower = CreateMutexW(nullptr, FALSE, kernel_test::UniqueName("case").c_str());
  // lower is still open at this point, so ERROR_SUCCESS means that its name was not taken as a
  // match.
  HANDLE upper = CreateMutexW(nullptr, FALSE, kernel_test::UniqueName("CASE").c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(lower);
  CloseHandle(upper);
}

TEST(Semaphore, CountsAndLimits) {
  // Starts at 1 with a maximum of 2. The first wait brings it to 0, so the second times out, and
  // releasing 2 fills it again with a previous count of 0.
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 20), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  // One more would make 3 of 2. The refused call must leave the count at 2, which the two
  // successful takes and the timeout further down confirm.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Not owned: any thread may take and give.
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(s, 0); }), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  // Given only once this thread sleeps in its wait.
  const pid_t taker = haulserv::test::CurrentThreadId();
  std::thread giver([&] {
    EXPECT_TRUE(haulserv::test::Eventually([&] { return haulserv::test::Asleep(taker); }));
    ReleaseSemaphore(s, 1, nullptr);
  });
  EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0);
  giver.join();
  CloseHandle(s);

  // Each row breaks one rule: the maximum must be above zero, and the initial count may be neither
  // negative nor above the maximum. The last row has valid counts, 0 of 1, so the name alone is
  // refused.
  struct Bad {
    LONG initial, maximum;
    const char16_t* name;
    DWORD error;
  } bad[] = {{0, 0, nullptr, ERROR_INVALID_PARAMETER},
             {-1, 2, nullptr, ERROR_INVALID_PARAMETER},
             {3, 2, nullptr, ERROR_INVALID_PARAMETER},
             {0, 1, u"named", ERROR_NOT_SUPPORTED}};
  for (const auto& b : bad) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, b.initial, b.maximum, b.name), nullptr);
    EXPECT_EQ(GetLastError(), b.error);
  }
}

TEST(Wait, OnlyWaitableHandles) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  CloseHandle(m);
  // m is the value of a handle already closed, and no new handle is made in between that could
  // reuse it. GetCurrentProcess gives a handle that is valid elsewhere but cannot be waited on
  // here.
  for (HANDLE h : {m, static_cast<HANDLE>(nullptr), GetCurrentProcess()}) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Tls, SlotsArePerThreadAndStartEmpty) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 1;
  EXPECT_TRUE(TlsSetValue(index, &mine));
  // A null from TlsGetValue can mean an empty slot or a failure, and only the last error tells
  // them apart. The 99 is planted to show that a successful read clears it.
  SetLastError(99);
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(OnOtherThread([&] { return TlsGetValue(index); }), nullptr);
  int theirs = 2;
  // Writes to the same index from another thread; the test thread must still read its own pointer
  // afterwards.
  std::thread([&] { TlsSetValue(index, &theirs); }).join();
  EXPECT_EQ(TlsGetValue(index), &mine);

  // A freed slot handed out again starts empty.
  EXPECT_TRUE(TlsFree(index));
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsSetValue(index, &mine));
  EXPECT_FALSE(TlsFree(index));
  DWORD again = TlsAlloc();
  // The old slot held &mine until it was freed, so if the same index comes back, a value that
  // survived would show here.
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
  // The value that TlsAlloc gives on failure is refused as an index too, so using it unchecked
  // ends in an error and not in some other slot.
  EXPECT_EQ(TlsGetValue(TLS_OUT_OF_INDEXES), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
