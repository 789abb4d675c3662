// The stall watch's view of one connection's writes, on a clock the test sets.
#include "host/http/WriteWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace haulhost {
namespace {

TEST(WriteWatchTest, AWriteEndsOnlyAfterTheClientTookNothingForTheAllowance) {
  WriteWatch watch;
  uint64_t taken = 0;
  int ended = 0;
  auto progress = [&] { return taken; };
  auto end = [&] { ++ended; };
  ASSERT_TRUE(watch.Begin(0));
  EXPECT_FALSE(watch.Check(50, 100, progress, end));
  // The client took something: its allowance starts over.
  taken = 10;
  EXPECT_FALSE(watch.Check(90, 100, progress, end));
  EXPECT_FALSE(watch.Check(189, 100, progress, end));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(watch.Check(190, 100, progress, end));
  EXPECT_EQ(ended, 1);
  // Ended once; the answer's next write fails at once.
  EXPECT_FALSE(watch.Check(400, 100, progress, end));
  EXPECT_FALSE(watch.Current());
  watch.End();
  EXPECT_FALSE(watch.Begin(500));
  EXPECT_EQ(ended, 1);
}

TEST(WriteWatchTest, AWriteBegunAfterAStalledOneHasItsOwnAllowance) {
  WriteWatch watch;
  int ended = 0;
  auto progress = [] { return uint64_t{7}; };
  auto end = [&] { ++ended; };
  ASSERT_TRUE(watch.Begin(0));
  EXPECT_FALSE(watch.Check(90, 100, progress, end));
  watch.End();
  // Between writes there is nothing to end.
  EXPECT_FALSE(watch.Check(150, 100, progress, end));
  ASSERT_TRUE(watch.Begin(160));
  EXPECT_FALSE(watch.Check(200, 100, progress, end));
  EXPECT_FALSE(watch.Check(259, 100, progress, end));
  EXPECT_TRUE(watch.Check(260, 100, progress, end));
  EXPECT_EQ(ended, 1);
}

// The writer ends its write and begins the next while the watch is deciding: it waits for the
// watch, which ends the write it saw stalled, and the next write then fails at once instead of
// being cut somewhere later on.
TEST(WriteWatchTest, TheWatchAndTheWriterAgreeUnderOneLock) {
  WriteWatch watch;
  ASSERT_TRUE(watch.Begin(0));
  std::atomic<bool> firstEnded{false};
  std::atomic<int> secondBegun{-1};
  std::thread writer;
  auto progress = [&] {
    if (!writer.joinable()) {
      writer = std::thread([&] {
        watch.End();
        firstEnded = true;
        secondBegun = watch.Begin(1000) ? 1 : 0;
      });
      // Room for the writer to run, were it not held back.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return uint64_t{0};
  };
  bool endedWhileFirstRan = false;
  EXPECT_TRUE(watch.Check(500, 100, progress, [&] { endedWhileFirstRan = !firstEnded; }));
  writer.join();
  EXPECT_TRUE(endedWhileFirstRan);
  EXPECT_EQ(secondBegun, 0);
}

// Giving way: the write chosen is ended only if it is still the one in progress and still
// takes nothing.
TEST(WriteWatchTest, EndIfBlockedNamesTheWrite) {
  WriteWatch watch;
  uint64_t taken = 0;
  int ended = 0;
  auto progress = [&] { return taken; };
  auto end = [&] { ++ended; };
  EXPECT_FALSE(watch.Current());
  ASSERT_TRUE(watch.Begin(0));
  auto first = watch.Current();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->since, 0);
  watch.End();
  ASSERT_TRUE(watch.Begin(10));
  auto second = watch.Current();
  ASSERT_TRUE(second);
  EXPECT_NE(second->write, first->write);
  EXPECT_FALSE(watch.EndIfBlocked(first->write, 2000, 1000, progress, end));
  // Blocked for less than asked.
  EXPECT_FALSE(watch.EndIfBlocked(second->write, 500, 0, progress, end));
  // The client took something just now.
  taken = 1;
  EXPECT_FALSE(watch.EndIfBlocked(second->write, 2000, 1000, progress, end));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(watch.EndIfBlocked(second->write, 3000, 2000, progress, end));
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace haulhost
