/*
 * Checks how pools of mapped blocks keep, hand out and release memory. A block given to a pool
 * counts in that pool's bytes and in a total over all pools until it is taken, pushed out by a
 * newer one, given back on request, left idle too long or dropped with its pool. That total and
 * the idle time are shared by the whole process, so the fixture empties the pools and sets a long
 * idle time before each case, and restores the default after it.
 */
#include "compat/kernel/kept_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;

// Filling writes to every page, so a block taken back later can be told by its contents. Gives
// null when mmap fails.
void* MapBlock(size_t length, char fill) {
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memset(p, fill, length);
  return p;
}

// Waits, with a deadline a loaded machine does not miss, until nothing is kept.
bool AllLetGo() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (compat::KeptMemoryBytes() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class KeptMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::GiveBackKeptMemory(UINT64_MAX);
    compat::SetKeptMemoryIdleTime(1h);  // nothing goes by itself unless a case says so
  }
  void TearDown() override {
    compat::GiveBackKeptMemory(UINT64_MAX);
    compat::SetKeptMemoryIdleTime(compat::kDefaultKeptMemoryIdleTime);
  }
};

// Take accepts a block whose length lies between least and most, both in bytes. The 8 MiB block
// fits 7..9 but neither 9..10 nor 4..6.
TEST_F(KeptMemory, ABlockGivenIsCountedAndTakenBackWithItsBytesWhenItsSizeFits) {
  compat::KeptBlocks pool(2, 64 * kMiB);
  void* block = MapBlock(8 * kMiB, 'x');
  ASSERT_NE(block, nullptr);
  pool.Give(block, 8 * kMiB);
  EXPECT_EQ(pool.Bytes(), 8 * kMiB);
  EXPECT_EQ(compat::KeptMemoryBytes(), 8 * kMiB);

  size_t length = 0;
  // The fitting range comes last because a successful Take removes the block; the refused ones
  // must leave it in place.
  struct Case {
    size_t least, most;
    bool fits;
  } cases[] = {
      {9 * kMiB, 10 * kMiB, false},  // too small for the asker
      {4 * kMiB, 6 * kMiB, false},   // much larger than asked
      {7 * kMiB, 9 * kMiB, true},
  };
  for (const Case& c : cases) {
    void* taken = pool.Take(c.least, c.most, &length);
    EXPECT_EQ(taken != nullptr, c.fits) << c.least << ".." << c.most;
    if (!taken) continue;
    EXPECT_EQ(taken, block);
    EXPECT_EQ(length, 8 * kMiB);
    // The last byte shows that the contents survive over the full length. The taker owns the block
    // from here and unmaps it.
    EXPECT_EQ(static_cast<char*>(taken)[8 * kMiB - 1], 'x');
    ::munmap(taken, length);
  }
  EXPECT_EQ(compat::KeptMemoryBytes(), 0u);
}

TEST_F(KeptMemory, APoolKeepsItsBoundsByLettingGoOfItsOldest) {
  compat::KeptBlocks pool(2, 20 * kMiB);
  compat::KeptBlocks other(2, 20 * kMiB);
  void* first = MapBlock(4 * kMiB, 'a');
  void* second = MapBlock(4 * kMiB, 'b');
  void* third = MapBlock(4 * kMiB, 'c');
  void* elsewhere = MapBlock(4 * kMiB, 'd');
  ASSERT_TRUE(first && second && third && elsewhere);
  // This block is the oldest of all, yet the other pool's overflow must not push it out: each pool
  // drops its own blocks.
  other.Give(elsewhere, 4 * kMiB);
  pool.Give(first, 4 * kMiB);
  pool.Give(second, 4 * kMiB);
  pool.Give(third, 4 * kMiB);  // two at most: the first goes
  EXPECT_EQ(pool.Bytes(), 8 * kMiB);
  EXPECT_EQ(other.Bytes(), 4 * kMiB);
  // Larger than the pool may hold: not kept at all.
  void* huge = MapBlock(24 * kMiB, 'e');
  ASSERT_NE(huge, nullptr);
  // 24 MiB is over the 20 MiB bound, and the pool must turn it away without dropping the two
  // blocks it already holds.
  pool.Give(huge, 24 * kMiB);
  EXPECT_EQ(pool.Bytes(), 8 * kMiB);

  size_t length = 0;
  void* taken = pool.Take(4 * kMiB, 4 * kMiB, &length);
  EXPECT_EQ(taken, third);  // the latest first
  ::munmap(taken, length);
  taken = pool.Take(4 * kMiB, 4 * kMiB, &length);
  EXPECT_EQ(taken, second);
  ::munmap(taken, length);
  EXPECT_EQ(pool.Take(4 * kMiB, 4 * kMiB, &length), nullptr);  // not another pool's
  // What remains is the 4 MiB block in the other pool.
  EXPECT_EQ(compat::KeptMemoryBytes(), 4 * kMiB);
}

TEST_F(KeptMemory, WhatIsKeptGoesOnItsOwnOnceUnusedForTheIdleTime) {
  compat::KeptBlocks pool(2, 64 * kMiB);
  compat::SetKeptMemoryIdleTime(30ms);
  pool.Give(MapBlock(8 * kMiB, 'x'), 8 * kMiB);
  pool.Give(MapBlock(6 * kMiB, 'y'), 6 * kMiB);
  EXPECT_TRUE(AllLetGo()) << compat::KeptMemoryBytes() << " bytes still kept";
  size_t length = 0;
  // The range 6..8 MiB would accept either block, so null shows that both have gone.
  EXPECT_EQ(pool.Take(6 * kMiB, 8 * kMiB, &length), nullptr);
  // The timer goes on serving later blocks.
  pool.Give(MapBlock(8 * kMiB, 'z'), 8 * kMiB);
  EXPECT_TRUE(AllLetGo());
}

TEST_F(KeptMemory, GivingBackLetsGoOfTheLongestUnusedFirstUntilEnoughHasGone) {
  // Four blocks and 64 MiB leave room for all three (18 MiB), so nothing goes before it is asked
  // for.
  compat::KeptBlocks pool(4, 64 * kMiB);
  void* old = MapBlock(4 * kMiB, 'a');
  void* newer = MapBlock(6 * kMiB, 'b');
  void* newest = MapBlock(8 * kMiB, 'c');
  ASSERT_TRUE(old && newer && newest);
  pool.Give(old, 4 * kMiB);
  pool.Give(newer, 6 * kMiB);
  pool.Give(newest, 8 * kMiB);
  // The 4 MiB block alone is short of the 5 asked for, so the 6 MiB one goes too, and the result
  // is what really went: 10 MiB.
  EXPECT_EQ(compat::GiveBackKeptMemory(5 * kMiB), 10 * kMiB);  // the oldest two
  size_t length = 0;
  // Either of the two older blocks would fit this range; the remaining 8 MiB one does not.
  EXPECT_EQ(pool.Take(4 * kMiB, 6 * kMiB, &length), nullptr);
  EXPECT_EQ(compat::KeptMemoryBytes(), 8 * kMiB);
  EXPECT_EQ(compat::GiveBackKeptMemory(0), 0u);
  EXPECT_EQ(compat::GiveBackKeptMemory(UINT64_MAX), 8 * kMiB);
  EXPECT_EQ(compat::GiveBackKeptMemory(UINT64_MAX), 0u);
}

TEST_F(KeptMemory, APoolThatGoesLetsGoOfWhatItKept) {
  {
    // The pool ends with this scope while it still holds a block, and the total must drop with it.
    compat::KeptBlocks pool(2, 64 * kMiB);
    pool.Give(MapBlock(4 * kMiB, 'a'), 4 * kMiB);
    EXPECT_EQ(compat::KeptMemoryBytes(), 4 * kMiB);
  }
  EXPECT_EQ(compat::KeptMemoryBytes(), 0u);
}

}  // namespace
