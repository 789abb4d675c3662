// The builds of the stand-in library that open videos: 3.0 and later, with the export.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "imagelib/movie/TImageKorrima.h"
#include "tests/imagelib/movie/KrmBuilds.h"

namespace {

// Drives the adapters directly on builds that can open a video, and fails at once on any other
// build. Settings written into each video file tell the library which values or error codes to
// answer with. The tests compare what the adapter returns with those settings and then look in the
// library's record for the slots called and the order of creates and releases. Code() gives the
// expected error: on build 3.0 the adapter returns kKorrimaNoObject in place of the library's own
// code. An adapter owns its media object, so the scope of the Adapter variable decides when the
// object is released.
TEST(KorrimaBuild, LibraryCodesReachTheCallerAsTheVersionHandsThem) {
  const Build& b = ThisBuild();
  ASSERT_TRUE(Opens(b)) << "run against a build that opens videos";
  TempDir dir;
  // Each row pairs a setting that makes one library call fail with the adapter method that makes
  // this call. The last row asks for index 3, which is refused with kKorrimaNoObject on every
  // build, so the library's 4 never shows.
  const struct {
    const char* settings;
    std::function<uint32_t(_TImageKorrimaIF&)> call;
    uint32_t expected;
  } cases[] = {
      {"read_result=5",
       [](_TImageKorrimaIF& a) {
         // Room for the 64 by 64 frame of 3-byte pixels, 12,288 bytes.
         uint8_t pixels[64 * 64 * 3];
         uint32_t size = sizeof pixels;
         return a.ReadFrame(0, 0, nullptr, pixels, &size);
       },
       Code(b, 5)},
      {"format_result=6", [](_TImageKorrimaIF& a) { return a.SetOutputFormat(8, 8, 2, 0, 0); }, Code(b, 6)},
      {"sub_result=4", [](_TImageKorrimaIF& a) { return a.SetSubParamB(0, 1); },
       b.subSlotB < 0 ? kKorrimaNoObject : 4u},
      {"sub_result=4", [](_TImageKorrimaIF& a) { return a.SetSubParamB(3, 1); }, kKorrimaNoObject},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::u16string path = WriteMovie(dir, "clip" + std::to_string(n++) + ".avi",
                                           std::string("width=64\nheight=64\n") + c.settings);
    // A new adapter for each case, so an object from the case before has been released by then.
    Adapter adapter = NewAdapter();
    ASSERT_EQ(adapter->Open(path.c_str()), 0u);
    EXPECT_EQ(c.call(*adapter), c.expected);
  }
  const std::u16string refused = WriteMovie(dir, "refused.avi", "create_result=5");
  Adapter adapter = NewAdapter();
  EXPECT_EQ(adapter->Open(refused.c_str()), Code(b, 5));
  // A failed open leaves no object behind, and the same adapter can be used for the next open.
  EXPECT_EQ(adapter->GetMediaObject(), nullptr);
  // Lacks the KRMFAKE first line, so the library rejects it despite the extension.
  const std::u16string notMovie = dir.Write("text.avi", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(adapter->Open(notMovie.c_str()), Code(b, kKrmErrorNotMovie));
  EXPECT_EQ(FakeState().wrongSlotCalls, 0u);
}

TEST(KorrimaBuild, GettersPassTheLibraryValuesThrough) {
  const Build& b = ThisBuild();
  ASSERT_TRUE(Opens(b)) << "run against a build that opens videos";
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.mpg",
                                         "width=720\nheight=576\naspect_x=16\naspect_y=9\nrate_num=30000\n"
                                         "rate_den=1001\nframes=0x100000005\nduration=123456\nkind=1\nstate=7\n"
                                         "value5=5\nvalue7=7\nvalue8=8\nvalue19=19\nflag20=1");
  Adapter adapter = NewAdapter();
  ASSERT_EQ(adapter->Open(path.c_str()), 0u);
  // The getters run while this table is built, once each and before the record is read. The slot
  // counts of exactly 1 below therefore also show that Open calls none of these slots itself.
  const struct {
    const char* name;
    uint64_t value;
    int slot;
  } cases[] = {
      {"width", adapter->GetWidth(), 17},
      {"height", adapter->GetHeight(), 18},
      {"aspect x", adapter->GetAspectX(), 11},
      {"aspect y", adapter->GetAspectY(), 12},
      {"rate numerator", adapter->GetFrameRateNumerator(), 13},
      {"rate denominator", adapter->GetFrameRateDenominator(), 14},
      {"total frames", adapter->GetTotalFrames(), 15},
      {"duration", adapter->GetDuration(), 6},
      {"video kind", adapter->GetVideoKind(), 16},
      {"state", static_cast<uint64_t>(adapter->GetState()), 4},
      {"value5", adapter->GetValue5(), 5},
      {"value7", adapter->GetValue7(), 7},
      {"value8", adapter->GetValue8(), 8},
      {"value19", adapter->GetValue19(), 19},
      {"flag20", uint64_t{adapter->GetFlag20()}, 20},
  };
  // Must keep the order of the rows above, as the two are matched by index. The frame count is
  // over 32 bits to show that its upper half survives.
  const uint64_t expected[] = {720, 576, 16, 9, 30000, 1001, 0x100000005ull, 123456, 1, 7, 5, 7, 8, 19, 1};
  adapter->CallOp0();
  const KrmFakeState s = FakeState();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].value, expected[i]) << cases[i].name;
    EXPECT_EQ(s.mediaCalls[cases[i].slot], 1u) << cases[i].name;
  }
  EXPECT_EQ(s.mediaCalls[0], 1u);
  EXPECT_EQ(s.wrongSlotCalls, 0u);
}

TEST(KorrimaBuild, SubParametersOnlyInState1) {
  const Build& b = ThisBuild();
  ASSERT_TRUE(Opens(b)) << "run against a build that opens videos";
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", "state=0");
  Adapter adapter = NewAdapter();
  ASSERT_EQ(adapter->Open(path.c_str()), 0u);
  EXPECT_EQ(adapter->SetSubParamB(0, 1), kKorrimaNoObject);
  EXPECT_EQ(adapter->SetSubParamA(0, 1), kKorrimaNoObject);
  const KrmFakeState s = FakeState();
  EXPECT_EQ(s.mediaCalls[9] + s.mediaCalls[10], 0u);
  // Each of the two calls asks for the state once and stops there, so the sub-object slots 9 and
  // 10 stay unused. Build 3.0 has no sub-objects and does not ask.
  EXPECT_EQ(s.mediaCalls[4], b.subSlotB < 0 ? 0u : 2u);
}

TEST(KorrimaBuild, ASecondOpenReleasesTheFirstObjectBeforeCreating) {
  const Build& b = ThisBuild();
  ASSERT_TRUE(Opens(b)) << "run against a build that opens videos";
  TempDir dir;
  const std::u16string first = WriteMovie(dir, "one.avi", "");
  const std::u16string second = WriteMovie(dir, "two.avi", "");
  {
    Adapter adapter = NewAdapter();
    ASSERT_EQ(adapter->Open(first.c_str()), 0u);
    ASSERT_EQ(adapter->Open(second.c_str()), 0u);
    const KrmFakeState s = FakeState();
    // Asserted first, so that the three entries read next are known to have been written.
    ASSERT_EQ(s.eventCount, 3u);
    // The top byte of an event is its kind and the low part is the object's number. The order
    // create 1, release 1, create 2 means that the two objects never exist together.
    EXPECT_EQ(s.events[0], uint32_t{kKrmEventCreate} << 24 | 1);
    EXPECT_EQ(s.events[1], uint32_t{kKrmEventRelease} << 24 | 1);
    EXPECT_EQ(s.events[2], uint32_t{kKrmEventCreate} << 24 | 2);
    EXPECT_EQ(s.live, 1u);
  }
  // Read after the adapter's destructor has run, which accounts for the second release.
  const KrmFakeState s = FakeState();
  EXPECT_EQ(s.live, 0u);
  EXPECT_EQ(s.releases, 2u);
  EXPECT_EQ(TKorrimaMediaObjectManager::GetLiveMediaObjectCount(), 0);
}

}  // namespace
