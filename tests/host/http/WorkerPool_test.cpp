// The answer threads: one per job up to the cap, refusals beyond it, threads reused or ended.
#include "host/http/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "tests/support/Eventually.h"

namespace haulhost {
namespace {

struct Latch {
  std::mutex mutex;
  std::condition_variable cv;
  int entered = 0;
  bool open = false;
  void Enter() {
    std::unique_lock lock(mutex);
    ++entered;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(WorkerPoolTest, EveryJobRunsAtOnceUpToTheCap) {
  WorkerPool pool(3);
  Latch latch;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Post([&] { latch.Enter(); }));
  // All three run side by side: none waits for another to finish.
  ASSERT_TRUE(latch.WaitFor(3));
  EXPECT_FALSE(pool.Post([] {}));
  latch.Open();
  // A thread that finished takes the next job.
  std::atomic<bool> ran{false};
  EXPECT_TRUE(haulserv::test::Eventually([&] { return pool.Post([&] { ran = true; }); }));
  pool.Stop();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(pool.Post([] {}));
}

TEST(WorkerPoolTest, IdleThreadsEndAndNewOnesStart) {
  WorkerPool pool(2, std::chrono::milliseconds(20));
  std::atomic<int> runs{0};
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(pool.Post([&] { ++runs; }));
    // The thread ends on its own before the next job, which starts a new one.
    ASSERT_TRUE(haulserv::test::Eventually([&] { return pool.Threads() == 0; }));
  }
  pool.Stop();
  EXPECT_EQ(runs, 3);
}

// After a burst, a light load keeps only the threads it needs: each job goes to the thread
// that became free last, so the others are left without work and end.
TEST(WorkerPoolTest, AfterABurstALightLoadKeepsFewThreads) {
  WorkerPool pool(16, std::chrono::milliseconds(100));
  Latch latch;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(pool.Post([&] { latch.Enter(); }));
  ASSERT_TRUE(latch.WaitFor(16));
  latch.Open();
  // One job at a time, each waited for, until only the threads it needs are left.
  const bool few = haulserv::test::Eventually([&] {
    std::mutex mutex;
    std::condition_variable cv;
    bool ran = false;
    if (!pool.Post([&] {
          std::lock_guard lock(mutex);
          ran = true;
          cv.notify_all();
        }))
      return false;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ran; });
    return pool.Threads() <= 2;
  });
  EXPECT_TRUE(few) << pool.Threads() << " threads left";
  pool.Stop();
  EXPECT_EQ(pool.Threads(), 0u);
}

// A job that throws ends itself only: its thread takes the next job and Stop still returns.
TEST(WorkerPoolTest, AJobThatThrowsEndsOnlyItself) {
  WorkerPool pool(1);
  std::atomic<int> runs{0};
  ASSERT_TRUE(pool.Post([&] {
    ++runs;
    throw std::bad_alloc();
  }));
  EXPECT_TRUE(haulserv::test::Eventually([&] { return pool.Post([&] { ++runs; }); }));
  pool.Stop();
  EXPECT_EQ(runs, 2);
}

TEST(WorkerPoolTest, StopWaitsForRunningJobs) {
  std::atomic<bool> done{false};
  Latch latch;
  {
    WorkerPool pool(4);
    ASSERT_TRUE(pool.Post([&] {
      latch.Enter();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    }));
    ASSERT_TRUE(latch.WaitFor(1));
    latch.Open();
  }  // the destructor stops the pool
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace haulhost
