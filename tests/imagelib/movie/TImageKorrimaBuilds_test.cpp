// Every build of the stand-in library, usable or not.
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

// Runs the manager, an adapter and the image class against one library build and compares the
// outcome with that build's row in kBuilds. ThisBuild picks the row and Opens splits the tests
// into builds that must open a video and builds that must fail without leaving a library loaded.
// What reached the library is read back through FakeState, which returns a copy, so it has to be
// called again after each step that is to be checked.
TEST(KorrimaBuild, ManagerReadsTheVersionAndChoosesTheAdapter) {
  const Build& b = ThisBuild();
  TKorrimaMediaObjectManager& manager = TKorrimaMediaObjectManager::Instance();
  EXPECT_EQ(manager.GetVersion(), b.major);
  EXPECT_EQ(manager.GetMinorVersion(), b.minor);
  // The noexport build has a path too: its version is readable, and it fails only when a video is
  // opened.
  EXPECT_EQ(manager.GetLibraryPath().GetLength() > 0, b.major >= 3);
  Adapter adapter = NewAdapter();
  // The adapter number need not equal the version: 12.0 gets adapter 100, while 10.5 gets 105.
  EXPECT_EQ(AdapterId(adapter.get()), b.adapter);
  // Found is not loaded: that waits for the first video.
  EXPECT_FALSE(LibraryLoaded());
}

TEST(KorrimaBuild, RecordSizesAndSlotsAsTheVersionWants) {
  const Build& b = ThisBuild();
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", "width=320\nheight=240");
  Adapter adapter = NewAdapter();
  if (!Opens(b)) {
    EXPECT_EQ(adapter->Open(path.c_str()), kKorrimaNoObject);
    // A library without the export is freed at once; an unusable one is never loaded.
    EXPECT_FALSE(LibraryLoaded());
    return;
  }
  ASSERT_EQ(adapter->Open(path.c_str()), 0u);
  KrmFakeState s = FakeState();
  // Stops the test if the library that was loaded is not the build the label names, as the row's
  // sizes and slots would then mean nothing.
  ASSERT_EQ(s.major, static_cast<uint32_t>(b.major));
  EXPECT_EQ(s.workRecordSize, b.workRecord);
  EXPECT_EQ(s.formatRecordSize, b.formatRecord);
  EXPECT_EQ(s.creates, 1u);
  EXPECT_EQ(s.createReserved, 0u);
  EXPECT_EQ(std::string(s.lastPath), Utf8(path));

  EXPECT_EQ(adapter->SetOutputFormat(160, 120, 2, 7, 99), 0u);
  s = FakeState();
  EXPECT_EQ(s.mediaCalls[b.outputSlot], 1u);
  EXPECT_EQ(s.outWidth, 160u);
  EXPECT_EQ(s.outHeight, 120u);
  EXPECT_EQ(s.outMode, 2u);
  // The 3.0 and 4.0 builds receive the 7 as 1; later ones receive it unchanged.
  EXPECT_EQ(s.outFlag, b.clampsFlag ? 1u : 7u);
  EXPECT_TRUE(s.formatTailZero);
  EXPECT_EQ(s.badArguments, 0u);

  // 160 pixels of 3 bytes make a 480-byte row, times 120 rows: 57,600 bytes.
  std::vector<uint8_t> pixels(480 * 120);
  uint32_t size = static_cast<uint32_t>(pixels.size());
  KorrimaFrameInfo info{};
  EXPECT_EQ(adapter->ReadFrame(7, 0, &info, pixels.data(), &size), 0u);
  s = FakeState();
  EXPECT_EQ(s.mediaCalls[21], 1u);
  EXPECT_TRUE(s.workZeroOnEntry);
  EXPECT_EQ(s.frameLow, 7u);
  EXPECT_EQ(s.frameHigh, 0u);
  EXPECT_EQ(s.sizeIn, pixels.size());
  EXPECT_TRUE(s.infoGiven);
  // Frame 7 is coloured B 7, G 0, R 0x80.
  EXPECT_EQ(pixels[0], ColourOfFrame(7).b);
  EXPECT_EQ(pixels[2], ColourOfFrame(7).r);
  EXPECT_EQ(adapter->ReadFrame32(9, &info, pixels.data(), &size), 0u);
  EXPECT_EQ(FakeState().frameLow, 9u);

  const uint32_t a = adapter->SetSubParamA(0, 9);
  const uint32_t bResult = adapter->SetSubParamB(0, 1);
  s = FakeState();
  // Build 3.0 has no sub-objects and its slots are -1, so this branch must come before they are
  // used as indexes. The adapter answers by itself, without even asking for the state in slot 4.
  if (b.subSlotA < 0) {
    EXPECT_EQ(a, kKorrimaNoObject);
    EXPECT_EQ(bResult, kKorrimaNoObject);
    EXPECT_EQ(s.mediaCalls[4] + s.mediaCalls[9] + s.mediaCalls[10], 0u);
  } else {
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(bResult, 0u);
    EXPECT_EQ(s.subCalls[0][b.subSlotA], 1u);
    EXPECT_EQ(s.subCalls[1][b.subSlotB], 1u);
    EXPECT_EQ(s.subValue[0], 9u);
    EXPECT_EQ(s.subValue[1], 1u);
  }
  EXPECT_EQ(s.wrongSlotCalls, 0u);

  adapter->Close();
  s = FakeState();
  // FakeState gives zeros when no library is loaded, so a release count of 1 also shows that Close
  // leaves the library loaded.
  EXPECT_EQ(s.releases, 1u);
  EXPECT_EQ(s.live, 0u);
  EXPECT_EQ(adapter->GetMediaObject(), nullptr);
}

TEST(KorrimaBuild, FramesThroughTheImageClass) {
  const Build& b = ThisBuild();
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", "width=64\nheight=48\nrate_num=25\nrate_den=1");
  TImageKorrima image;
  if (!Opens(b)) {
    EXPECT_EQ(image.SetSource(path.c_str(), kSourceFile), E_FAIL);
    // Every later open fails the same way, and nothing was left loaded.
    EXPECT_EQ(image.SetSource(path.c_str(), kSourceFile), E_FAIL);
    EXPECT_FALSE(LibraryLoaded());
    return;
  }
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  ASSERT_EQ(image.Load(2000), S_OK);
  ASSERT_EQ(image.GetWidth(), 64);
  ASSERT_EQ(image.GetHeight(), 48);
  EXPECT_EQ(image.GetBitCount(), 24);
  const uint8_t* top = image.GetScanlineConst(0);
  // 2000 ms at 25 frames a second is frame 50: B 50, G 0, R 0x80.
  EXPECT_EQ(top[0], ColourOfFrame(50).b);
  EXPECT_EQ(top[1], ColourOfFrame(50).g);
  EXPECT_EQ(top[2], ColourOfFrame(50).r);
  EXPECT_EQ(FakeState().wrongSlotCalls, 0u);
}

}  // namespace
