// The budget of conversions in flight and the conversions kept for a burst.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/gdi/gdi.h"
#include "compat/kernel/kept_memory.h"
#include "imagelib/core/DecodeLimits.h"
#include "server/conversion/ConversionBudget.h"
#include "server/conversion/ConversionCache.h"
#include "server/conversion/WaitCancel.h"
#include "tests/support/Eventually.h"

namespace conversion {
namespace {

using namespace std::chrono_literals;

// Whether a reservation is queued, told by a budget with room left: taking without waiting
// never jumps the queue, so while one waits even a byte is refused.
bool Queued(ConversionBudget& budget) {
  return budget.TryReserve(1).Bytes() == 0;
}

TEST(ConversionBudget, RequestsOverTheBudgetWaitTheirTurnAndAllRun) {
  ConversionBudget budget(100);
  std::atomic<uint64_t> worst{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // Amounts that fit two, one, or (over the whole budget) only alone.
  const uint64_t amounts[] = {40, 60, 30, 100, 250, 45, 10, 70};
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&, i] {
      ConversionBudget::Reservation r = budget.Reserve(amounts[i % 8]);
      const uint64_t now = budget.InUse();
      uint64_t seen = worst.load();
      while (now > seen && !worst.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      // What a conversion no longer holds goes back at once.
      r.ShrinkTo(r.Bytes() / 2);
      std::this_thread::sleep_for(1ms);
      ++done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 24);
  EXPECT_LE(worst.load(), 100u);
  EXPECT_LE(budget.PeakInUse(), 100u);
  EXPECT_EQ(budget.InUse(), 0u);
}

// A finished result waiting on a paused reader is counted, and a conversion that fits beside
// it still waits for it, but a picture larger than the whole budget waits only for the
// conversions under way: else one paused client would hold it up for its whole stall allowance.
TEST(ConversionBudget, APictureLargerThanTheBudgetWaitsForConversionsNotForFinishedResults) {
  ConversionBudget budget(100);
  ConversionBudget::Reservation result = budget.Reserve(30);
  result.MarkResult();
  ConversionBudget::Reservation running = budget.Reserve(20);
  auto larger = std::async(std::launch::async, [&] { return budget.Reserve(500); });
  EXPECT_TRUE(haulserv::test::Eventually([&] { return Queued(budget); }));
  auto fitting = std::async(std::launch::async, [&] { return budget.Reserve(80); });  // behind the larger one
  EXPECT_EQ(larger.wait_for(50ms), std::future_status::timeout);  // a conversion runs
  running.Release();
  ASSERT_EQ(larger.wait_for(5s), std::future_status::ready);
  ConversionBudget::Reservation alone = larger.get();
  EXPECT_EQ(alone.Bytes(), 100u);
  EXPECT_EQ(budget.InUse(), 130u);  // the result stays counted beside it
  alone.Release();
  // The result, counted, still keeps out what would not fit beside it.
  EXPECT_EQ(fitting.wait_for(50ms), std::future_status::timeout);
  result.Release();
  ASSERT_EQ(fitting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fitting.get().Bytes(), 80u);
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(ConversionBudget, TakingWithoutWaitingNeverJumpsTheQueue) {
  ConversionBudget budget(100);
  ConversionBudget::Reservation a = budget.Reserve(80);
  EXPECT_EQ(budget.TryReserve(30).Bytes(), 0u);  // does not fit
  ConversionBudget::Reservation small = budget.TryReserve(20);
  EXPECT_EQ(small.Bytes(), 20u);
  small.Release();

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    ConversionBudget::Reservation b = budget.Reserve(50);
    got = true;
  });
  // Fits, but the waiter came first: refused once the waiter is queued, and from then on.
  EXPECT_TRUE(haulserv::test::Eventually([&] { return budget.TryReserve(10).Bytes() == 0; }));
  EXPECT_EQ(budget.TryReserve(10).Bytes(), 0u);
  EXPECT_FALSE(got.load());
  a.Release();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(ConversionBudget, APictureAtTheDecodeLimitAlwaysFits) {
  ConversionFacts largest;
  largest.width = 12000;
  largest.height = 10000;
  ASSERT_EQ(uint64_t(largest.width * largest.height), kMaxDecodePixels);
  largest.bitsPerPixel = 32;
  largest.turned = true;
  largest.fittedWidth = 640;
  largest.fittedHeight = 533;
  const uint64_t bytes = ConversionBytes(largest);
  EXPECT_GT(bytes, ConversionBudget::kDefaultCapacity);
  ConversionBudget budget;
  ConversionBudget::Reservation r = budget.Reserve(bytes);  // would hang if it could not fit
  EXPECT_EQ(r.Bytes(), budget.Capacity());
}

TEST(ConversionBudget, WhatAConversionHoldsIsCounted) {
  ConversionFacts photo;  // 48 MP camera photo to JPEG_SM
  photo.width = 8000;
  photo.height = 6000;
  photo.fittedWidth = 640;
  photo.fittedHeight = 480;
  const uint64_t plain = ConversionBytes(photo);
  const uint64_t decoded = 8000ull * 6000 * 3, stretched = 640ull * 480 * 3;
  EXPECT_GE(plain, decoded + 3 * stretched);
  photo.turned = true;
  EXPECT_GE(ConversionBytes(photo), plain + decoded);
  // Three such photos fit the default budget at once, and the process stays under 1 GiB.
  photo.turned = false;
  EXPECT_LE(3 * plain, ConversionBudget::kDefaultCapacity);
  EXPECT_LT(ConversionBudget::kDefaultCapacity + ConversionCache::kDefaultCapacity, 1ull << 30);
}

TEST(ConversionBudget, APictureWithAlphaIsCountedAtFourBytesAPixelWhateverItStores) {
  ConversionFacts argb1555;  // a 16-bit picture with an alpha bit decodes to 32 bits
  argb1555.width = 4000;
  argb1555.height = 3000;
  argb1555.bitsPerPixel = 16;
  argb1555.fittedWidth = 640;
  argb1555.fittedHeight = 480;
  ConversionFacts opaque = argb1555;
  argb1555.alpha = true;
  EXPECT_EQ(ConversionBytes(argb1555) - ConversionBytes(opaque), 4000ull * 3000);
  ConversionFacts deep = argb1555;  // deeper pictures keep their own depth
  deep.bitsPerPixel = 64;
  opaque.bitsPerPixel = 64;
  EXPECT_EQ(ConversionBytes(deep), ConversionBytes(opaque));
}

// Blocks kept for speed elsewhere, given back whole, the oldest first, as the graphics and
// file layers do.
struct FakeKept {
  std::mutex lock;
  std::vector<uint64_t> blocks;
  std::vector<uint64_t> asked;  // what each give-back asked for
  bool refuses = false;         // lets go of nothing: the budget must not hang on it
  uint64_t Bytes() {
    std::lock_guard<std::mutex> hold(lock);
    uint64_t n = 0;
    for (uint64_t b : blocks) n += b;
    return n;
  }
  uint64_t GiveBack(uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock);
    asked.push_back(bytes);
    uint64_t freed = 0;
    while (!refuses && freed < bytes && !blocks.empty()) {
      freed += blocks.front();
      blocks.erase(blocks.begin());
    }
    return freed;
  }
  std::vector<uint64_t> Asked() {
    std::lock_guard<std::mutex> hold(lock);
    return asked;
  }
  ConversionBudget::KeptMemory Hook() {
    return {[this] { return Bytes(); }, [this](uint64_t n) { return GiveBack(n); }};
  }
};

// What is kept for speed counts with what is reserved: it stays while there is room beside
// it, and gives way, only as much as is needed, before a request would not fit.
TEST(ConversionBudget, KeptMemoryIsCountedAndGivesWayBeforeARequestWouldNotFit) {
  struct Case {
    const char* what;
    std::vector<uint64_t> kept;
    uint64_t reserve;
    bool tryOnly;
    std::vector<uint64_t> keptAfter;
    std::vector<uint64_t> asked;
  } cases[] = {
      {"fits beside it: reused within a burst", {30, 20}, 50, false, {30, 20}, {}},
      {"the oldest block makes room", {30, 20}, 60, false, {20}, {10}},
      {"both blocks make room", {30, 20}, 90, false, {}, {40}},
      {"larger than the whole budget: all of it goes", {30, 20}, 500, false, {}, {50}},
      {"taking without waiting makes room too", {30, 20}, 60, true, {20}, {10}},
      {"taking without waiting, fitting beside it", {30}, 70, true, {30}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKept kept;
    kept.blocks = c.kept;
    ConversionBudget budget(100, kept.Hook());
    EXPECT_EQ(budget.KeptBytes(), kept.Bytes());
    ConversionBudget::Reservation r = c.tryOnly ? budget.TryReserve(c.reserve) : budget.Reserve(c.reserve);
    EXPECT_EQ(r.Bytes(), std::min<uint64_t>(c.reserve, 100));
    EXPECT_EQ(kept.blocks, c.keptAfter);
    EXPECT_EQ(kept.Asked(), c.asked);
    EXPECT_LE(budget.InUse() + budget.KeptBytes(), 100u);
  }
}

// A request that must wait for a conversion has what is kept given back first, not after.
TEST(ConversionBudget, KeptMemoryGivesWayBeforeARequestWaits) {
  FakeKept kept;
  kept.blocks = {30};
  ConversionBudget budget(100, kept.Hook());
  ConversionBudget::Reservation running = budget.Reserve(60);
  EXPECT_EQ(kept.blocks, std::vector<uint64_t>{30});  // 90 of 100: room beside it
  auto waiter = std::async(std::launch::async, [&] { return budget.Reserve(50); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (kept.Bytes() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(kept.Bytes(), 0u);
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);  // and it still waits its turn
  running.Release();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get().Bytes(), 50u);
}

// Memory that will not give way never stops a conversion that fits beside the others, nor
// one larger than the whole budget.
TEST(ConversionBudget, KeptMemoryThatWillNotGoHoldsNoConversionUp) {
  FakeKept kept;
  kept.blocks = {80};
  kept.refuses = true;
  ConversionBudget budget(100, kept.Hook());
  for (uint64_t amount : {60ull, 100ull, 250ull}) {
    auto reserved = std::async(std::launch::async, [&] { return budget.Reserve(amount); });
    ASSERT_EQ(reserved.wait_for(10s), std::future_status::ready) << amount;
    EXPECT_EQ(reserved.get().Bytes(), std::min<uint64_t>(amount, 100));
  }
  EXPECT_EQ(budget.TryReserve(40).Bytes(), 40u);
  EXPECT_EQ(budget.InUse(), 0u);
}

// The budget of the process counts what the graphics and file layers keep: a photo's freed
// pixel block, which gives way to a picture that needs the whole budget.
TEST(ConversionBudget, TheProcessBudgetCountsWhatCompatKeeps) {
  compat::GiveBackKeptMemory(UINT64_MAX);
  compat::SetKeptMemoryIdleTime(1h);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2000;  // 9 MB: a photo's size class
  info.bmiHeader.biHeight = 1500;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  {
    compat::ScopedUnclearedBitmaps uncleared;
    HBITMAP photo = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(photo, nullptr);
    DeleteObject(photo);
  }
  ConversionBudget& budget = ConversionBudget::Process();
  EXPECT_GE(budget.KeptBytes(), 2000u * 3 * 1500);
  EXPECT_EQ(budget.KeptBytes(), compat::KeptMemoryBytes());
  {
    ConversionBudget::Reservation whole = budget.Reserve(budget.Capacity());
    EXPECT_EQ(whole.Bytes(), budget.Capacity());
    EXPECT_EQ(budget.KeptBytes(), 0u);
  }
  compat::SetKeptMemoryIdleTime(compat::kDefaultKeptMemoryIdleTime);
}

std::shared_ptr<const std::vector<uint8_t>> Blob(size_t n, uint8_t fill) {
  return std::make_shared<const std::vector<uint8_t>>(n, fill);
}

ConversionKey Key(uint64_t inode, const char16_t* profile = u"JPEG_SM") {
  ConversionKey key;
  key.file = {1, inode, 100, 5, 6};
  key.mimeType = u"image/jpeg";
  key.profile = profile;
  return key;
}

TEST(ConversionCache, KeepsAConversionForItsKeyOnly) {
  ConversionBudget budget(1000);
  ConversionCache cache(&budget, 300, 60s);
  ConversionCache::Claim claim;
  EXPECT_EQ(cache.FindOrClaim(Key(7), &claim), nullptr);
  ASSERT_TRUE(claim);
  const auto bytes = Blob(100, 1);
  claim.Store(bytes);
  EXPECT_EQ(budget.InUse(), 100u);  // the kept bytes count in the budget

  ConversionCache::Claim none;
  EXPECT_EQ(cache.FindOrClaim(Key(7), &none), bytes);
  EXPECT_FALSE(none);

  // Any change of the file's identity, or another form, is another conversion.
  ConversionKey changed = Key(7);
  for (auto edit : {+[](ConversionKey& k) { k.file.size++; }, +[](ConversionKey& k) { k.file.modifiedNs++; },
                    +[](ConversionKey& k) { k.file.changedNs++; }, +[](ConversionKey& k) { k.file.inode++; },
                    +[](ConversionKey& k) { k.file.device++; }, +[](ConversionKey& k) { k.profile = u"JPEG_MED"; },
                    +[](ConversionKey& k) { k.mimeType = u"image/png"; }}) {
    ConversionKey k = Key(7);
    edit(k);
    ConversionCache::Claim other;
    EXPECT_EQ(cache.FindOrClaim(k, &other), nullptr);
    EXPECT_TRUE(other);
  }
  cache.Clear();
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(ConversionCache, BoundedInBytesAndTime) {
  ConversionBudget budget(1000);
  ConversionCache cache(&budget, 250, 60s);
  for (uint64_t i = 1; i <= 3; ++i) {
    ConversionCache::Claim claim;
    cache.FindOrClaim(Key(i), &claim);
    claim.Store(Blob(100, uint8_t(i)));
  }
  EXPECT_EQ(cache.BytesKept(), 200u);  // the oldest made room
  EXPECT_EQ(budget.InUse(), 200u);
  ConversionCache::Claim claim;
  EXPECT_EQ(cache.FindOrClaim(Key(1), &claim), nullptr);
  claim = ConversionCache::Claim();
  ConversionCache::Claim big;
  cache.FindOrClaim(Key(9), &big);
  big.Store(Blob(400, 9));  // larger than the whole cache: not kept
  EXPECT_EQ(cache.BytesKept(), 200u);

  // Not kept when the budget has no room now.
  ConversionBudget tight(150);
  ConversionCache small(&tight, 1000, 60s);
  ConversionBudget::Reservation busy = tight.Reserve(100);
  ConversionCache::Claim c;
  small.FindOrClaim(Key(1), &c);
  c.Store(Blob(100, 1));
  EXPECT_EQ(small.BytesKept(), 0u);

  ConversionCache brief(&budget, 1000, 30ms);
  ConversionCache::Claim d;
  brief.FindOrClaim(Key(1), &d);
  d.Store(Blob(10, 1));
  std::this_thread::sleep_for(60ms);
  ConversionCache::Claim e;
  EXPECT_EQ(brief.FindOrClaim(Key(1), &e), nullptr);
  EXPECT_EQ(brief.BytesKept(), 0u);
}

TEST(ConversionCache, ABurstWaitsForTheConversionUnderWay) {
  ConversionBudget budget(1000);
  ConversionCache cache(&budget, 1000, 60s);
  ConversionCache::Claim first;
  ASSERT_EQ(cache.FindOrClaim(Key(1), &first), nullptr);
  const auto made = Blob(50, 3);
  std::atomic<int> shared{0}, claimed{0};
  std::vector<std::thread> others;
  for (int i = 0; i < 8; ++i) {
    others.emplace_back([&] {
      ConversionCache::Claim mine;
      if (cache.FindOrClaim(Key(1), &mine) == made) ++shared;
      if (mine) ++claimed;
    });
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(shared.load() + claimed.load(), 0);
  first.Store(made);
  for (auto& t : others) t.join();
  EXPECT_EQ(shared.load(), 8);
  EXPECT_EQ(claimed.load(), 0);

  // A conversion that fails hands the turn to one of the waiters.
  ConversionCache::Claim failing;
  ASSERT_EQ(cache.FindOrClaim(Key(2), &failing), nullptr);
  std::thread next([&] {
    ConversionCache::Claim mine;
    EXPECT_EQ(cache.FindOrClaim(Key(2), &mine), nullptr);
    EXPECT_TRUE(mine);
  });
  std::this_thread::sleep_for(10ms);
  failing = ConversionCache::Claim();
  next.join();
}

// A reservation made on another thread; a wait that never ends is reported, not hung on.
std::future<ConversionBudget::Reservation> ReserveAside(ConversionBudget& budget, uint64_t bytes) {
  return std::async(std::launch::async, [&budget, bytes] { return budget.Reserve(bytes); });
}

TEST(ConversionCache, KeptResultsGiveWayToAConversionThatWaits) {
  const struct {
    const char* what;
    uint64_t ask;
  } cases[] = {{"fits once the cache gives way", 800}, {"larger than the whole budget", 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionBudget budget(1000);
    ConversionCache cache(&budget, 500, 60s);
    ConversionCache::Claim claim;
    cache.FindOrClaim(Key(1), &claim);
    claim.Store(Blob(300, 1));
    ASSERT_EQ(budget.InUse(), 300u);
    auto big = ReserveAside(budget, c.ask);
    if (big.wait_for(10s) != std::future_status::ready) {
      cache.Clear();
      ADD_FAILURE() << "the conversion waited on the cache";
    }
    EXPECT_EQ(big.get().Bytes(), std::min<uint64_t>(c.ask, 1000));
    EXPECT_EQ(cache.BytesKept(), 0u);
  }

  // A result a reader still holds stays counted until the reader lets go.
  ConversionBudget budget(1000);
  ConversionCache cache(&budget, 500, 60s);
  ConversionCache::Claim claim;
  cache.FindOrClaim(Key(1), &claim);
  claim.Store(Blob(300, 1));
  ConversionCache::Claim none;
  ConvertedBytes held = cache.FindOrClaim(Key(1), &none);
  ASSERT_TRUE(held);
  auto big = ReserveAside(budget, 800);
  EXPECT_EQ(big.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(cache.BytesKept(), 0u);
  EXPECT_EQ(budget.InUse(), 300u);
  held.reset();
  ASSERT_EQ(big.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(big.get().Bytes(), 800u);
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(ConversionCache, ExpiresWithoutARequest) {
  ConversionBudget budget(1000);
  ConversionCache cache(&budget, 500, 30ms);
  ConversionCache::Claim claim;
  cache.FindOrClaim(Key(1), &claim);
  claim.Store(Blob(100, 1));
  EXPECT_EQ(budget.InUse(), 100u);
  haulserv::test::Eventually([&] { return budget.InUse() == 0; });
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(cache.BytesKept(), 0u);
}

TEST(WaitCancel, EndsTheWaitsOfItsOwnRequestsOnly) {
  ConversionBudget budget(100);
  ConversionBudget::Reservation hog = budget.Reserve(99);  // a byte left, to see a wait queued
  WaitCancel mine, theirs;
  auto first = std::async(std::launch::async, [&] { return budget.Reserve(50, &mine).has_value(); });
  EXPECT_TRUE(haulserv::test::Eventually([&] { return Queued(budget); }));  // ahead of the other
  auto second = std::async(std::launch::async, [&] { return budget.Reserve(50, &theirs); });

  ConversionCache cache(&budget, 500, 60s);
  ConversionCache::Claim making;
  ASSERT_EQ(cache.FindOrClaim(Key(1), &making), nullptr);
  auto same = std::async(std::launch::async, [&] {
    ConversionCache::Claim claim;
    const bool kept = cache.FindOrClaim(Key(1), &claim, &mine) != nullptr;
    return kept || claim;
  });
  auto sameTheirs = std::async(std::launch::async, [&] {
    ConversionCache::Claim claim;
    return cache.FindOrClaim(Key(1), &claim, &theirs);
  });
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(same.wait_for(1ms), std::future_status::timeout);

  mine.Cancel();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  ASSERT_EQ(same.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(same.get());
  // A wait that starts after the cancel ends at once.
  EXPECT_FALSE(budget.Reserve(50, &mine).has_value());

  // The others keep waiting, and the cancelled one holds no place in the queue.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(sameTheirs.wait_for(1ms), std::future_status::timeout);
  hog.Release();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get()->Bytes(), 50u);
  const auto made = Blob(10, 2);
  making.Store(made);
  ASSERT_EQ(sameTheirs.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sameTheirs.get(), made);
}

// A decode takes what it holds beyond its bitmap first from its reservation's spare, then
// from what the budget has free, never waiting; what it gives back goes back to the budget.
TEST(ConversionBudget, ADecodesScratchIsLentFromItsSpareThenFromWhatIsFree) {
  ConversionBudget budget(1000);
  ConversionBudget::Reservation reserved = budget.Reserve(600);
  ConversionFacts facts;
  facts.width = 20;
  facts.height = 5;  // 300 bytes of bitmap decoded: 300 spare
  const uint64_t spare = SpareWhileDecoding(facts, reserved.Bytes());
  EXPECT_EQ(spare, 300u);
  {
    DecodeLoan loan(budget, spare);
    {
      DecodeScratch::Claim within(250);
      EXPECT_TRUE(within.Granted());
      EXPECT_EQ(budget.InUse(), 600u);
      DecodeScratch::Claim beyond(100);
      EXPECT_TRUE(beyond.Granted());
      EXPECT_EQ(loan.Borrowed(), 50u);
      EXPECT_EQ(budget.InUse(), 650u);
      DecodeScratch::Claim tooMuch(400);
      EXPECT_FALSE(tooMuch.Granted());
      EXPECT_EQ(budget.InUse(), 650u);
    }
    EXPECT_EQ(loan.Borrowed(), 0u);
    EXPECT_EQ(budget.InUse(), 600u);
    // While a conversion waits for room, none is lent beyond the spare.
    auto waiter = std::async(std::launch::async, [&] { return budget.Reserve(900).Bytes(); });
    ASSERT_TRUE(haulserv::test::Eventually([&] { return Queued(budget); }));
    DecodeScratch::Claim queued(350);
    EXPECT_FALSE(queued.Granted());
    DecodeScratch::Claim spared(300);
    EXPECT_TRUE(spared.Granted());
    reserved.Release();
    EXPECT_EQ(waiter.get(), 900u);
  }
  // Out of the loan's scope the thread's decodes are counted by nobody.
  DecodeScratch::Claim free(5000);
  EXPECT_TRUE(free.Granted());
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace conversion
