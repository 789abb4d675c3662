// Kept memory and file views where allocations fail: what gives memory back must not need any.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/kernel/kept_memory.h"
#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"
#include "tests/support/AllocationFailures.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using haulserv::test::Eventually;

constexpr size_t kMiB = size_t{1} << 20;

// The mapping is page-aligned, as the mincore call in Mapped() needs, and a failed mmap comes back
// as null instead of MAP_FAILED.
void* MapBlock(size_t length) {
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Looks at the first page alone. mincore fails with ENOMEM when the page is not mapped, so any
// other outcome, another error included, counts as still mapped. p must lie on a page boundary.
bool Mapped(void* p) {
  unsigned char in = 0;
  return ::mincore(p, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), &in) == 0 || errno != ENOMEM;
}

// Every allocation on this thread fails while it lives.
struct NoMemoryHere {
  // The switch is a plain on and off, not a count: an inner guard would end the shortage of an
  // outer one, so these must not be nested.
  NoMemoryHere() { haulserv::test::FailAllocationsOnThisThread(true); }
  ~NoMemoryHere() { haulserv::test::FailAllocationsOnThisThread(false); }
};

class KeptMemoryShortage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count spans all pools, so what an earlier case left is given back first. An hour of idle
    // time keeps the timer from changing counts in the middle of a case.
    compat::GiveBackKeptMemory(UINT64_MAX);
    compat::SetKeptMemoryIdleTime(1h);
    // The timer starts while memory is to be had: without it nothing is kept.
    compat::KeptBlocks warm(1, kMiB);
    // The pool is destroyed at the end of SetUp and lets go of this block, so each case still
    // starts with nothing kept.
    warm.Give(MapBlock(kMiB), kMiB);
  }
  void TearDown() override {
    // The failures end before the exemption does; the other way round, this thread's own
    // allocations could fail in between.
    haulserv::test::FailEveryNthAllocation(0);
    haulserv::test::ExemptThisThread(false);
    compat::GiveBackKeptMemory(UINT64_MAX);
    compat::SetKeptMemoryIdleTime(compat::kDefaultKeptMemoryIdleTime);
  }
};

TEST_F(KeptMemoryShortage, GivingTakingAndGivingBackNeedNoMemoryAndKeepTheCountExact) {
  compat::KeptBlocks pool(2, 64 * kMiB);
  std::vector<void*> blocks;
  // Blocks and vector storage are obtained before the shortage starts, since push_back allocates.
  for (size_t i = 2; i <= 5; ++i) blocks.push_back(MapBlock(i * kMiB));
  {
    NoMemoryHere none;
    // The pool keeps two: each of these lets go of its oldest.
    for (size_t i = 0; i < blocks.size(); ++i) pool.Give(blocks[i], (i + 2) * kMiB);
    // Blocks of 2, 3, 4 and 5 MiB go in; the third Give pushes out the 2 and the fourth the 3,
    // which leaves 4 + 5 = 9.
    EXPECT_EQ(pool.Bytes(), 9 * kMiB);
    EXPECT_EQ(compat::KeptMemoryBytes(), 9 * kMiB);
    size_t length = 0;
    EXPECT_EQ(pool.Take(5 * kMiB, 5 * kMiB, &length), blocks[3]);
    pool.Give(blocks[3], 5 * kMiB);
    // The 5 MiB block was just given anew, so the 4 MiB one is now the oldest. Blocks go whole:
    // asking for a single byte frees all 4 MiB.
    EXPECT_EQ(compat::GiveBackKeptMemory(1), 4 * kMiB);
    EXPECT_EQ(compat::KeptMemoryBytes(), 5 * kMiB);
  }
  EXPECT_FALSE(Mapped(blocks[0]));
  EXPECT_TRUE(Mapped(blocks[3]));
  EXPECT_EQ(compat::GiveBackKeptMemory(UINT64_MAX), 5 * kMiB);
  EXPECT_EQ(compat::KeptMemoryBytes(), 0u);
}

TEST_F(KeptMemoryShortage, TheTimerLetsGoWhileEveryOtherThreadsAllocationsFail) {
  compat::KeptBlocks pool(2, 64 * kMiB);
  pool.Give(MapBlock(4 * kMiB), 4 * kMiB);
  // The exemption comes before the failures, so that this thread can go on allocating while the
  // others cannot.
  haulserv::test::ExemptThisThread();
  haulserv::test::FailEveryNthAllocation(1);
  // The block was given under the one-hour idle time, so the shorter time has to apply to blocks
  // already kept.
  compat::SetKeptMemoryIdleTime(10ms);
  EXPECT_TRUE(Eventually([] { return compat::KeptMemoryBytes() == 0; }));
  // It still serves blocks given later.
  pool.Give(MapBlock(4 * kMiB), 4 * kMiB);
  EXPECT_TRUE(Eventually([] { return compat::KeptMemoryBytes() == 0; }));
}

TEST_F(KeptMemoryShortage, BlocksBeyondWhatAllPoolsMayHoldAtOnceAreLetGoOfOnTheSpot) {
  std::vector<std::unique_ptr<compat::KeptBlocks>> pools;
  std::vector<void*> given;
  for (int i = 0; i < 64; ++i) {
    // Each pool may hold its one block by its own bounds, so a block that is refused below is
    // refused by a limit the pools share.
    pools.push_back(std::make_unique<compat::KeptBlocks>(1, 64 * kMiB));
    given.push_back(MapBlock(kMiB));
  }
  uint64_t kept = 0;
  size_t unmapped = 0;
  {
    NoMemoryHere none;
    for (size_t i = 0; i < pools.size(); ++i) pools[i]->Give(given[i], kMiB);
    for (size_t i = 0; i < pools.size(); ++i) {
      kept += pools[i]->Bytes();
      // A pool that kept nothing must have unmapped its block before Give returned.
      if (pools[i]->Bytes() == 0) unmapped += Mapped(given[i]) ? 0 : 1;
    }
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, pools.size() * kMiB);
  // With n pools holding 1 MiB each, kept / kMiB is n, and the other 64 - n blocks must all be
  // unmapped. A smaller number would mean a block neither kept nor freed.
  EXPECT_EQ(unmapped, pools.size() - kept / kMiB);  // none lost
  EXPECT_EQ(compat::KeptMemoryBytes(), kept);
  pools.clear();
  EXPECT_EQ(compat::KeptMemoryBytes(), 0u);
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13);
  return s;
}

// Views where the fault guard is not the process's handler: their bytes are copied, and a
// large copy is kept once unmapped.
TEST_F(KeptMemoryShortage, AViewMapsOrFailsWithTheShortageAndUnmapsWithoutMemory) {
  kernel_test::TempFolder dir;
  constexpr size_t kSize = 5 * kMiB;
  kernel_test::WriteText(dir / "big", Pattern(kSize));
  for (bool guarded : {true, false}) {
    SCOPED_TRACE(guarded ? "guarded" : "copied");
    struct sigaction own {}, earlier {};
    own.sa_handler = SIG_DFL;
    sigemptyset(&own.sa_mask);
    HANDLE file = CreateFileW(kernel_test::W(dir / "big").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    ASSERT_NE(mapping, nullptr);
    if (!guarded) {
      // The guard is put in place by a first view, then covered.
      UnmapViewOfFile(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
      // With nothing kept, the view under shortage below cannot be served from an earlier copy and
      // has to ask for memory.
      compat::GiveBackKeptMemory(UINT64_MAX);
      ASSERT_EQ(sigaction(SIGBUS, &own, &earlier), 0);
    }
    {
      NoMemoryHere none;
      EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, Pattern(kSize).data(), kSize), 0);
    {
      NoMemoryHere none;
      EXPECT_TRUE(UnmapViewOfFile(view));
    }
    EXPECT_FALSE(UnmapViewOfFile(view));  // it went
    // A guarded view leaves nothing behind, while a copied one hands its whole 5 MiB block over to
    // be kept.
    EXPECT_EQ(compat::KeptMemoryBytes(), guarded ? 0u : 5 * kMiB);
    CloseHandle(mapping);
    // Signal handlers belong to the process, so the guard is put back for the cases that follow.
    if (!guarded) sigaction(SIGBUS, &earlier, nullptr);
  }
}

}  // namespace
