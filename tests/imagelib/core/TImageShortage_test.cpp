// A bitmap the image library has no memory for fails as any bitmap it cannot make, and is
// told apart by the shortage watch; a size beyond the decode limits is no shortage.
#include "imagelib/core/TImageShortage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "imagelib/core/TImage.h"
#include "tests/support/AllocationFailures.h"
#include "tests/support/Sanitized.h"

namespace {

constexpr size_t kPixelBytes = size_t{1} << 20;

class ImageShortage : public ::testing::Test {
 protected:
  void TearDown() override {
    haulserv::test::FailAllocationsFromOnThisThread(0);
    TImage::SetDefaultDeferredDibSection(false);
  }
};

TEST_F(ImageShortage, OnlyABitmapThatCouldBeMadeButHadNoMemoryIsAShortage) {
  struct Case {
    const char* what;
    bool ownBuffer;
    int32_t width, height;
    int bits;
    bool failing, created, shortage;
  } cases[] = {
      {"pixels of its own", true, 1600, 1200, 24, true, false, true},
      {"pixels of its own, memory there", true, 1600, 1200, 24, false, true, false},
      {"a palette picture of its own", true, 1600, 1200, 8, true, false, true},
      {"a side beyond the limits", true, 70000, 10, 24, true, false, false},
      {"more pixels than the limits allow", true, 20000, 20000, 8, true, false, false},
      {"a section beyond the limits", false, 70000, 10, 24, true, false, false},
      {"a section", false, 1600, 1200, 24, true, true, false},  // the layer's pixels are no operator new
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImage::SetDefaultDeferredDibSection(c.ownBuffer);
    TImage image;
    const TImageShortage shortage;
    haulserv::test::FailAllocationsFromOnThisThread(c.failing ? kPixelBytes : 0);
    EXPECT_EQ(image.Create(c.width, c.height, c.bits), c.created);
    haulserv::test::FailAllocationsFromOnThisThread(0);
    EXPECT_EQ(shortage.Happened(), c.shortage);
    EXPECT_EQ(image.IsValid(), c.created);
  }
}

TEST_F(ImageShortage, AWatchSeesOnlyItsOwnThreadAndTime) {
  TImage::SetDefaultDeferredDibSection(true);
  TImage image;
  haulserv::test::FailAllocationsFromOnThisThread(kPixelBytes);
  EXPECT_FALSE(image.Create(1600, 1200, 24));
  haulserv::test::FailAllocationsFromOnThisThread(0);
  const TImageShortage later;
  EXPECT_FALSE(later.Happened());
  EXPECT_TRUE(image.Create(1600, 1200, 24));
  EXPECT_FALSE(later.Happened());
}

size_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// 0 when a section within the decode limits fails for want of memory and the watch sees it.
int CreateUnderALimit() {
  const size_t used = AddressSpaceInUse();
  const rlimit limit{used + (size_t{64} << 20), used + (size_t{64} << 20)};
  if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  TImage image;
  const TImageShortage shortage;
  const bool created = image.Create(8000, 8000, 32);  // 256 MB
  return !created && shortage.Happened() ? 0 : 1;
}

// The graphics layer's own pixel memory, taken from the system, runs out under an address-space
// limit: the section fails for want of memory and the watch sees it.
TEST_F(ImageShortage, ASectionTheSystemHasNoMemoryForIsAShortage) {
  if (haulserv::test::kSanitized) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(CreateUnderALimit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
