// Inspection where allocations fail: each failure is the status OutOfMemory, never an
// exception out of the API nor the status of a file that is not there.
#include <gtest/gtest.h>

#include <string>

#include "compat/gdiplus/gdiplus.h"
#include "compat/kernel/kernel.h"
#include "tests/compat/gdiplus/fixtures.h"
#include "tests/support/AllocationFailures.h"

using namespace gdiptest;

namespace {

// Raises n until a load ends with its armed failure still pending, which shows that it made fewer
// than n allocations. If a load makes five, n from 1 to 5 must each give OutOfMemory, and n = 6
// gives Ok and ends the loop.
TEST(GdipShortage, EachAllocationOfALoadFailingInTurnIsOutOfMemory) {
  Started started;
  TempDir dir;
  const std::filesystem::path file = dir.Write("p.png", Png(300, 200, 8, 2));
  const std::u16string path = Wide(file);
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "an open file" : "a path");
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (open) {
      // One handle serves all rounds of the inner loop, so a failed load must leave it fit for the
      // next.
      handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    bool pending = false;
    for (unsigned n = 1; !pending && n < 100; ++n) {
      SCOPED_TRACE(n);
      GpImage* image = nullptr;
      haulserv::test::FailAllocationInTurnOnThisThread(n);
      const GpStatus status = open ? GdipLoadImageFromOpenFile(handle, &image) : GdipLoadImageFromFile(path.c_str(), &image);
      pending = haulserv::test::AllocationFailurePendingOnThisThread();
      // Disarmed before the checks below, whose own allocations could otherwise meet the pending
      // failure.
      haulserv::test::FailAllocationInTurnOnThisThread(0);
      EXPECT_EQ(status, pending ? Gdiplus::Ok : Gdiplus::OutOfMemory);
      EXPECT_EQ(image != nullptr, status == Gdiplus::Ok);
      if (image) GdipDisposeImage(image);
    }
    EXPECT_TRUE(pending) << "more allocations than the loop tries";
    if (open) CloseHandle(handle);
  }
}

}  // namespace
