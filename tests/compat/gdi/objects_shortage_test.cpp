// Freeing bitmaps where allocations fail: a destructor gives the pixel block back without
// needing memory.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "compat/gdi/gdi.h"
#include "compat/kernel/kept_memory.h"
#include "tests/compat/gdi/dib_fixture.h"
#include "tests/support/AllocationFailures.h"

namespace {

using namespace std::chrono_literals;
using namespace gditest;

HBITMAP Make(const Format& f, int width, int height, void** bits = nullptr) {
  Info info(f, width, height);
  void* unused = nullptr;
  return CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, bits ? bits : &unused, nullptr, 0);
}

TEST(GdiShortage, PhotosAndSmallBitmapsAreFreedWhileEveryAllocationFails) {
  constexpr int kWidth = 2000, kHeight = 1500;  // 9 MB: a photo's block, kept when freed
  compat::GiveBackKeptMemory(UINT64_MAX);
  compat::SetKeptMemoryIdleTime(1h);
  {
    // The timer of kept memory starts while memory is to be had.
    compat::ScopedUnclearedBitmaps uncleared;
    HBITMAP warm = Make(kBgr24, kWidth, kHeight);
    ASSERT_NE(warm, nullptr);
    DeleteObject(warm);
  }
  compat::GiveBackKeptMemory(UINT64_MAX);
  std::vector<HBITMAP> made;
  for (int i = 0; i < 3; ++i) made.push_back(Make(kBgr24, kWidth, kHeight));
  for (int i = 0; i < 100; ++i) made.push_back(Make(kBgr24, 4, 4));
  for (HBITMAP b : made) ASSERT_NE(b, nullptr);
  haulserv::test::FailAllocationsOnThisThread(true);
  for (HBITMAP b : made) EXPECT_TRUE(DeleteObject(b));
  const uint64_t kept = compat::KeptMemoryBytes();
  haulserv::test::FailAllocationsOnThisThread(false);
  EXPECT_GE(kept, 2u * 3 * kWidth * kHeight);  // the pool keeps two
  // Their handles went, and the table serves new bitmaps.
  for (HBITMAP b : made) EXPECT_FALSE(DeleteObject(b));
  HBITMAP after = Make(kBgr24, 4, 4);
  EXPECT_NE(after, nullptr);
  DeleteObject(after);
  compat::GiveBackKeptMemory(UINT64_MAX);
  compat::SetKeptMemoryIdleTime(compat::kDefaultKeptMemoryIdleTime);
}

}  // namespace
