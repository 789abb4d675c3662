// The conversion budget where allocations fail: a request that fails leaves the line as it
// found it, so later requests are served.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "compat/kernel/kept_memory.h"
#include "server/conversion/ConversionBudget.h"
#include "server/conversion/WaitCancel.h"
#include "tests/support/AllocationFailures.h"

namespace conversion {
namespace {

using namespace std::chrono_literals;
constexpr uint64_t kMiB = uint64_t{1} << 20;

void* MapBlock(size_t length) {
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Nobody is left in line: a request of one byte is taken at once, waiting or not.
void ExpectLineClear(ConversionBudget& budget) {
  EXPECT_EQ(budget.TryReserve(1).Bytes(), 1u) << "a request is left in line";
  WaitCancel cancel;
  auto later = std::async(std::launch::async, [&] {
    std::optional<ConversionBudget::Reservation> r = budget.Reserve(1, &cancel);
    return r ? r->Bytes() : 0;
  });
  if (later.wait_for(60s) != std::future_status::ready) {
    cancel.Cancel();
    ADD_FAILURE() << "a later request still waits";
  }
  EXPECT_EQ(later.get(), 1u);
}

// What gives way throws: a hook of the caller's, where compat's own never does.
TEST(ConversionBudgetShortage, WhatGivesWayFailingLeavesTheLineAsItWas) {
  struct Case {
    const char* what;
    bool keptThrows, reclaimerThrows;
  } cases[] = {{"kept memory", true, false}, {"a reclaimer", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionBudget::KeptMemory kept{[] { return uint64_t{30}; }, [&](uint64_t) -> uint64_t {
                                        if (c.keptThrows) throw std::bad_alloc();
                                        return 0;
                                      }};
    ConversionBudget budget(100, kept);
    const int reclaimer = budget.AddReclaimer([&] {
      if (c.reclaimerThrows) throw std::bad_alloc();
    });
    ConversionBudget::Reservation running = budget.Reserve(60);
    WaitCancel cancel;
    EXPECT_THROW(budget.Reserve(50, &cancel), std::bad_alloc);
    running.Release();
    budget.RemoveReclaimer(reclaimer);
    ExpectLineClear(budget);
  }
}

// Each allocation of a request that must make room fails in turn, with compat's kept memory
// and a reclaimer giving way.
TEST(ConversionBudgetShortage, EachAllocationOfAReserveFailingInTurnLeavesTheLineAsItWas) {
  compat::SetKeptMemoryIdleTime(1h);
  compat::KeptBlocks pool(2, 64 * kMiB);
  ConversionBudget budget(64 * kMiB, ConversionBudget::KeptMemory{&compat::KeptMemoryBytes, &compat::GiveBackKeptMemory});
  std::atomic<int> reclaims{0};
  const int reclaimer = budget.AddReclaimer([&] { ++reclaims; });
  bool failed = true;
  for (unsigned n = 1; failed && n < 200; ++n) {
    SCOPED_TRACE(n);
    compat::GiveBackKeptMemory(UINT64_MAX);
    pool.Give(MapBlock(8 * kMiB), 8 * kMiB);
    ConversionBudget::Reservation running = budget.Reserve(60 * kMiB);
    const int reclaimsBefore = reclaims;
    auto waiter = std::async(std::launch::async, [&] {
      WaitCancel cancel;
      haulserv::test::FailAllocationInTurnOnThisThread(n);
      bool threw = false;
      try {
        ConversionBudget::Reservation r = *budget.Reserve(10 * kMiB, &cancel);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool pending = haulserv::test::AllocationFailurePendingOnThisThread();
      haulserv::test::FailAllocationInTurnOnThisThread(0);
      return std::make_pair(threw, pending);
    });
    // A request that got so far waits for the running one, once what is kept gave way and
    // the reclaimers were asked.
    while (waiter.wait_for(1ms) != std::future_status::ready && reclaims == reclaimsBefore) {
    }
    running.Release();
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
    const auto [threw, pending] = waiter.get();
    failed = !pending;
    EXPECT_EQ(threw, failed);
    if (!threw) {
      EXPECT_EQ(compat::KeptMemoryBytes(), 0u);  // it gave way
    }
    ExpectLineClear(budget);
  }
  EXPECT_FALSE(failed) << "more allocations than the loop tries";
  budget.RemoveReclaimer(reclaimer);
  compat::SetKeptMemoryIdleTime(compat::kDefaultKeptMemoryIdleTime);
}

}  // namespace
}  // namespace conversion

