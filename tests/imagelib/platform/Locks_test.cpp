/*
 * Checks that TSingleLock locks on construction and unlocks on leaving its scope, and that the
 * lock kinds derived from TSyncObject keep threads apart. A counting lock records the calls,
 * contending threads share one plain counter, and zero-timeout waits probe the handles behind the
 * mutex and the semaphore. A wait that succeeds also takes the object, so the order of waits and
 * unlocks matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "compat/kernel/kernel.h"
#include "imagelib/platform/TCriticalSection.h"
#include "imagelib/platform/TMutex.h"
#include "imagelib/platform/TSemaphore.h"
#include "imagelib/platform/TSingleLock.h"

namespace {

class CountingLock : public TSyncObject {
 public:
  void Lock() override { ++locks; }
  void Unlock() override { ++unlocks; }
  int locks = 0;
  int unlocks = 0;
};

TEST(SingleLock, UnlocksWhenLeftByException) {
  CountingLock lock;
  try {
    TSingleLock hold(lock);
    EXPECT_EQ(lock.locks, 1);
    EXPECT_EQ(lock.unlocks, 0);
    // Leaving by exception means the unlock can come only from the destructor of hold during
    // unwinding.
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.unlocks, 1);
}

TEST(SingleLock, BaseSyncObjectLocksNothing) {
  TSyncObject nothing;
  TSingleLock a(nothing);
  TSingleLock b(nothing);  // a second hold on the no-op base must not block
  SUCCEED();
}

// Each lock kind must keep a non-atomic read-modify-write from losing updates.
template <typename MakeLock>
void ExpectExclusion(MakeLock make) {
  auto lock = make();
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        TSingleLock hold(lock.get());
        long v = counter;
        // Yielding between read and write invites another thread to read the same value. Without
        // exclusion both would store v + 1, and the total would fall short of 4 * 5000 = 20,000.
        std::this_thread::yield();
        counter = v + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(Locks, EachKindExcludesOtherThreads) {
  ExpectExclusion([] { return std::make_unique<TCriticalSection>(); });
  ExpectExclusion([] { return std::make_unique<TMutex>(); });
  // Starting at 1 with a maximum of 1 admits one holder at a time.
  ExpectExclusion([] { return std::make_unique<TSemaphore>(1, 1); });
}

TEST(Locks, CriticalSectionIsRecursive) {
  TCriticalSection section;
  TSingleLock outer(section);
  // A lock that is not recursive would hang here, so getting past this line is the check.
  TSingleLock inner(section);
  SUCCEED();
}

// Asks from another thread because the owner of a mutex can take it again, which would hide that
// it is held.
DWORD WaitFromOtherThread(HANDLE h) {
  DWORD result = 0;
  std::thread([&] { result = WaitForSingleObject(h, 0); }).join();
  return result;
}

TEST(Locks, InitiallyOwnedMutexIsHeldUntilUnlocked) {
  TMutex mutex(TRUE, nullptr);
  ASSERT_NE(mutex.GetHandle(), nullptr);
  EXPECT_EQ(WaitFromOtherThread(mutex.GetHandle()), WAIT_TIMEOUT);
  mutex.Unlock();
  EXPECT_EQ(WaitFromOtherThread(mutex.GetHandle()), WAIT_OBJECT_0);
}

TEST(Locks, SemaphoreCountsReleases) {
  TSemaphore semaphore(0, 2);
  ASSERT_NE(semaphore.GetHandle(), nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore.GetHandle(), 0), WAIT_TIMEOUT);
  semaphore.Unlock();
  semaphore.Unlock();
  EXPECT_EQ(WaitForSingleObject(semaphore.GetHandle(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.GetHandle(), 0), WAIT_OBJECT_0);
  // Two unlocks raised the count from 0 to 2 and the two waits above used it up.
  EXPECT_EQ(WaitForSingleObject(semaphore.GetHandle(), 0), WAIT_TIMEOUT);
}

TEST(Locks, ObjectThatCannotBeCreatedLocksNothing) {
  // A maximum below the initial count is refused by the system.
  TSemaphore bad(5, 1);
  EXPECT_EQ(bad.GetHandle(), nullptr);
  TSingleLock hold(bad);
  SUCCEED();
}

}  // namespace
