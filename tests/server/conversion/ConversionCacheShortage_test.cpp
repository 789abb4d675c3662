// The conversion cache where allocations fail: a claim that fails, or a result that cannot be
// kept, leaves nothing in flight, so a later request for the same form makes it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <new>
#include <vector>

#include "server/conversion/ConversionBudget.h"
#include "server/conversion/ConversionCache.h"
#include "server/conversion/WaitCancel.h"
#include "tests/support/AllocationFailures.h"

namespace conversion {
namespace {

using namespace std::chrono_literals;

// Texts longer than a string keeps inline: copying the key allocates.
ConversionKey Key() {
  ConversionKey key;
  key.file = {1, 77, 100, 5, 6};
  key.mimeType = u"image/jpeg; a long type";
  key.profile = u"JPEG_SM with a long name";
  return key;
}

// Nothing is in flight for the key: a request made on another thread claims it. The bound
// only keeps a wedged cache from hanging the test.
void ExpectClaimedPromptly(ConversionCache& cache) {
  WaitCancel cancel;
  auto later = std::async(std::launch::async, [&] {
    ConversionCache::Claim claim;
    ConvertedBytes kept = cache.FindOrClaim(Key(), &claim, &cancel);
    return !kept && static_cast<bool>(claim);
  });
  if (later.wait_for(60s) != std::future_status::ready) {
    cancel.Cancel();
    ADD_FAILURE() << "the key is left in flight";
  }
  EXPECT_TRUE(later.get());
}

// Runs `step` with the n-th allocation of this thread failing; false when it made fewer.
template <class Step>
bool FailingTheNth(unsigned n, Step step) {
  haulserv::test::FailAllocationInTurnOnThisThread(n);
  step();
  const bool came = !haulserv::test::AllocationFailurePendingOnThisThread();
  haulserv::test::FailAllocationInTurnOnThisThread(0);
  return came;
}

// Each allocation of FindOrClaim fails in turn: for the first in line, and for one that comes
// while another conversion of the key is under way (it waits, or it comes after that ended).
TEST(ConversionCacheShortage, AClaimThatFailsLeavesNothingInFlight) {
  for (bool underWay : {false, true}) {
    SCOPED_TRACE(underWay ? "after a conversion under way" : "first in line");
    bool failed = true;
    for (unsigned n = 1; failed && n < 100; ++n) {
      SCOPED_TRACE(n);
      ConversionBudget budget(1000);
      ConversionCache cache(&budget, 1000, 1h);
      ConversionCache::Claim running;
      if (underWay) {
        ASSERT_EQ(cache.FindOrClaim(Key(), &running), nullptr);
      }
      const ConversionKey key = Key();
      auto attempt = std::async(std::launch::async, [&] {
        WaitCancel cancel;
        ConversionCache::Claim claim;
        bool threw = false;
        const bool came = FailingTheNth(n, [&] {
          try {
            cache.FindOrClaim(key, &claim, &cancel);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
        });
        EXPECT_EQ(static_cast<bool>(claim), !threw);
        return came;
      });
      // Whether it waits for this one or comes after it, it is not left waiting.
      running = ConversionCache::Claim();
      ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready) << "a request is left waiting";
      failed = attempt.get();
      ExpectClaimedPromptly(cache);
    }
    EXPECT_FALSE(failed) << "more allocations than the loop tries";
  }
}

// Each allocation of keeping a result fails in turn: the result is then not kept, those
// waiting hear of the end, and the key is free or kept, never left in flight.
TEST(ConversionCacheShortage, AResultThatCannotBeKeptLeavesNothingInFlight) {
  bool failed = true;
  for (unsigned n = 1; failed && n < 100; ++n) {
    SCOPED_TRACE(n);
    ConversionBudget budget(1000);
    ConversionCache cache(&budget, 1000, 1h);
    ConversionCache::Claim claim;
    ASSERT_EQ(cache.FindOrClaim(Key(), &claim), nullptr);
    auto made = std::make_shared<const std::vector<uint8_t>>(40, uint8_t{9});
    ConvertedBytes kept;
    failed = FailingTheNth(n, [&] { EXPECT_NO_THROW(kept = claim.Store(made)); });
    EXPECT_FALSE(claim);
    if (kept) {
      ConversionCache::Claim none;
      EXPECT_EQ(cache.FindOrClaim(Key(), &none), kept);
    } else {
      ExpectClaimedPromptly(cache);
    }
  }
  EXPECT_FALSE(failed) << "more allocations than the loop tries";
}

}  // namespace
}  // namespace conversion
