// libtiff under failing allocations: every allocation of a TIFF's information read and its
// decode made to fail in turn. In a plain build the program replaces malloc for the whole
// process (over glibc's own entry points), so that libtiff's allocations fail as ours do; a
// sanitizer replaces malloc itself, and there only the allocations of operator new fail.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imagelib/formats/TImageTIFF.h"
#include "imagelib/formats/TiffGlue.h"
#include "tests/imagelib/formats/FormatTestSupport.h"
#include "tests/support/images/TiffFixture.h"

#ifdef HAULSERV_FAIL_MALLOC
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

// 0: none; else the allocation on this thread that fails, counted down.
thread_local unsigned t_failIn = 0;
thread_local bool t_failed = false;
thread_local unsigned t_counted = 0;  // allocations on this thread

bool FailsNow() {
  ++t_counted;
  if (t_failIn == 0) return false;
  if (--t_failIn != 0) return false;
  t_failed = true;
  return true;
}

void FailAllocationInTurn(unsigned n) {
  t_failed = false;
  t_failIn = n;
}
// Whether the allocation asked to fail came, and nothing more fails.
bool FailedAndStop() {
  t_failIn = 0;
  return t_failed;
}
unsigned AllocationsSoFar() { return t_counted; }

}  // namespace

extern "C" {
void* malloc(size_t size) { return FailsNow() ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return FailsNow() ? nullptr : __libc_calloc(count, size); }
void* realloc(void* p, size_t size) { return FailsNow() ? nullptr : __libc_realloc(p, size); }
void free(void* p) { __libc_free(p); }
}
#else
#include "tests/support/AllocationFailures.h"

namespace {

void FailAllocationInTurn(unsigned n) { haulserv::test::FailAllocationInTurnOnThisThread(n); }
bool FailedAndStop() {
  const bool failed = !haulserv::test::AllocationFailurePendingOnThisThread();
  haulserv::test::FailAllocationInTurnOnThisThread(0);
  return failed;
}
// libtiff's opening allocates through malloc, which does not fail here.
unsigned AllocationsSoFar() { return 0; }

}  // namespace
#endif

namespace {

using haulserv::fixture::MakeTiff;
using haulserv::fixture::TiffRecipe;

std::vector<std::pair<std::string, Bytes>> Files() {
  std::vector<std::pair<std::string, Bytes>> files;
  TiffRecipe r;
  r.width = 40;
  r.height = 30;
  r.compression = COMPRESSION_LZW;
  r.rowsPerStrip = 8;
  files.emplace_back("rgb, LZW strips", MakeTiff(r));
  r.tileWidth = r.tileLength = 16;
  r.compression = COMPRESSION_ADOBE_DEFLATE;
  r.photometric = PHOTOMETRIC_MINISBLACK;
  r.samples = 2;
  r.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  files.emplace_back("grey with alpha, Deflate tiles", MakeTiff(r));
  TiffRecipe y;
  y.width = 41;
  y.height = 30;
  y.photometric = PHOTOMETRIC_YCBCR;
  y.subsamplingX = y.subsamplingY = 4;
  y.rowsPerStrip = 8;
  files.emplace_back("YCbCr 4 x 4 strips", MakeTiff(y));
  TiffRecipe j;
  j.width = 40;
  j.height = 32;
  j.photometric = PHOTOMETRIC_YCBCR;
  j.compression = COMPRESSION_JPEG;
  j.rowsPerStrip = 16;
  files.emplace_back("JPEG YCbCr strips", MakeTiff(j));
  TiffRecipe p = r;
  p.planar = PLANARCONFIG_SEPARATE;
  p.compression = COMPRESSION_PACKBITS;
  files.emplace_back("grey with alpha in planes, PackBits tiles", MakeTiff(p));
  return files;
}

// Runs `step` with its n-th allocation failing, for n = first, first + 1, ... until it runs
// with fewer allocations than n; each run must end, with any of the answers `step` gives.
void FailEachAllocationInTurn(unsigned first, const std::function<void()>& step) {
  for (unsigned n = first;; ++n) {
    FailAllocationInTurn(n);
    step();
    if (!FailedAndStop()) break;
    ASSERT_LT(n, 100000u);
  }
}

// The allocations of libtiff's opening of the file and reading of its first directory.
unsigned AllocationsToOpen(const Bytes& file) {
  TiffClient client;
  const unsigned before = AllocationsSoFar();
  TiffPtr tif(OpenTiffOnMemory(client, file.data(), file.size()));
  const unsigned opening = AllocationsSoFar() - before;
  EXPECT_TRUE(tif);
  return opening;
}

// libtiff 4.5 dies inside its reading of a directory when a small allocation there fails (a
// segmentation fault in TIFFReadDirectory, under TIFFClientOpenExt): the open is left out.
// Everything the decode does once the file is open, libtiff's calls, its tile and strip
// reads and its close included, meets a shortage as an error.
TEST(TiffShortage, EveryAllocationOnceTheFileIsOpenMayFail) {
  testing::internal::CaptureStderr();
  for (const auto& [what, file] : Files()) {
    SCOPED_TRACE(what);
    const unsigned open = AllocationsToOpen(file);
    // Made before any allocation fails, and reused by every run.
    TImageTIFF reader;
    FailEachAllocationInTurn(open + 1, [&file = file, &image = reader] {
      int32_t w = 0, h = 0;
      const HRESULT hr = image.ReadInfo(file.data(), file.size(), &w, &h, nullptr);
      EXPECT_TRUE(hr == S_OK || hr == E_FAIL);
    });
    FailEachAllocationInTurn(open + 1, [&file = file, &image = reader] {
      const HRESULT hr = image.Decode(file.data(), file.size(), 0, nullptr);
      EXPECT_TRUE(hr == S_OK || hr == E_FAIL);
    });
    // Once the memory is there again, the picture is as it was.
    TImageTIFF image;
    EXPECT_EQ(image.Decode(file.data(), file.size(), 0, nullptr), S_OK);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
