// The movie-frame image class over the 10.5 build of the stand-in library: which frame a
// time names, the display size, the row order, what reaches the library, and its lifetime.
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "imagelib/movie/TImageKorrima.h"
#include "imagelib/movie/TKorrimaMediaObjectManager.h"
#include "tests/imagelib/movie/KrmTestSupport.h"

namespace {

// Runs the movie image class through its whole life on small text videos whose settings script the
// library. A test opens a video with SetSource, reads frames with Load for a time or LoadNextFrame
// for the following one, and compares the image with the library's record. The library colours a
// frame by its number, so the pixels show which frame was really read. Slot 21 of the record
// counts frame reads, and live counts media objects not yet released. Settings builds the size
// lines that most of the videos start with.
std::string Settings(uint32_t w, uint32_t h, const std::string& more = "") {
  return "width=" + std::to_string(w) + "\nheight=" + std::to_string(h) + "\n" + more;
}

// Looks at the first pixel of the top and bottom rows, so a frame that fills only part of the
// image is noticed. Frame 107892 is 0x1A574, which gives B 0x74, G 0xA5, R 0x81.
void ExpectFrameColour(TImage& image, uint64_t frame) {
  const FrameColour c = ColourOfFrame(frame);
  for (int32_t y : {0, image.GetHeight() - 1}) {
    const uint8_t* row = image.GetScanlineConst(y);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], c.b) << "row " << y;
    EXPECT_EQ(row[1], c.g) << "row " << y;
    EXPECT_EQ(row[2], c.r) << "row " << y;
  }
}

TEST(KorrimaFrames, TimeNamesTheFrameByTheFrameRate) {
  // The frame is time * num / (den * 1000), rounded to the nearest: 1000 ms at 30000/1001 is 29.97
  // and gives 30, where cutting off would give 29. Negative results, including the -1 of a failed
  // MulDiv, become frame 0.
  const struct {
    uint32_t num, den;
    int32_t time;
    uint32_t frame;
  } cases[] = {
      {30000, 1001, 1000, 30},       {30000, 1001, 0, 0},     {30000, 1001, -1000, 0},
      {30000, 1001, 3600000, 107892}, {24000, 1001, 1001, 24}, {25, 1, 2000, 50},
      {25, 0, 1000, 0},               // no divisor: MulDiv gives -1
      {0x7FFFFFFF, 1, 2000, 0},       // the frame does not fit: MulDiv gives -1
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " at " << c.time);
    const std::u16string path =
        WriteMovie(dir, "clip" + std::to_string(n++) + ".avi",
                   Settings(8, 6, "rate_num=" + std::to_string(c.num) + "\nrate_den=" + std::to_string(c.den)));
    TImageKorrima image;
    ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
    ASSERT_EQ(image.Load(c.time), S_OK);
    const KrmFakeState s = FakeState();
    // One number has to agree in the call to the library, the getter, the property and the pixels.
    EXPECT_EQ(s.frameLow, c.frame);
    EXPECT_EQ(s.frameHigh, 0u);
    EXPECT_EQ(image.GetCurrentFrame(), static_cast<int32_t>(c.frame));
    EXPECT_EQ(image.GetPropertyInt(u"current_frame"), static_cast<int32_t>(c.frame));
    ExpectFrameColour(image, c.frame);
  }
}

TEST(KorrimaFrames, DisplaySizeFollowsTheAspectAndTheVideoKind) {
  // The width comes from the height and the aspect: 480 * 4 / 3 = 640. For kind 1, a height of 576
  // is shown as 480 and 288 as 240, so 16:9 gives 480 * 16 / 9 = 853. An aspect with a zero part
  // or two equal parts leaves the stored size as it is, even for kind 1.
  const struct {
    uint32_t w, h, ax, ay, kind;
    int32_t dw, dh;
  } cases[] = {
      {720, 480, 4, 3, 0, 640, 480},  {720, 576, 16, 9, 1, 853, 480}, {720, 576, 1, 1, 1, 720, 576},
      {720, 576, 0, 3, 1, 720, 576},  {720, 576, 4, 0, 1, 720, 576},  {352, 288, 4, 3, 1, 320, 240},
      {720, 576, 4, 3, 2, 768, 576},  {720, 480, 16, 9, 1, 853, 480}, {64, 64, 5, 5, 1, 64, 64},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.ax << ":" << c.ay << " kind " << c.kind);
    const std::u16string path = WriteMovie(
        dir, "clip" + std::to_string(n++) + ".mpg",
        Settings(c.w, c.h,
                 "aspect_x=" + std::to_string(c.ax) + "\naspect_y=" + std::to_string(c.ay) +
                     "\nkind=" + std::to_string(c.kind)));
    TImageKorrima image;
    ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
    int32_t w = 0, h = 0;
    // The display size is known once the video is open, before any frame is loaded.
    EXPECT_EQ(image.GetInfo(&w, &h), S_OK);
    EXPECT_EQ(w, c.dw);
    EXPECT_EQ(h, c.dh);
    // The stored size stays available beside the display size.
    EXPECT_EQ(image.GetPropertyInt(u"real_width"), static_cast<int32_t>(c.w));
    EXPECT_EQ(image.GetPropertyInt(u"real_height"), static_cast<int32_t>(c.h));
    EXPECT_EQ(image.GetVideoKind(), static_cast<int32_t>(c.kind));
    ASSERT_EQ(image.Load(0), S_OK);
    EXPECT_EQ(image.GetWidth(), c.dw);
    EXPECT_EQ(image.GetHeight(), c.dh);
    const KrmFakeState s = FakeState();
    // The library is asked for frames already in the display size, so the image does no scaling of
    // its own.
    EXPECT_EQ(s.outWidth, static_cast<uint32_t>(c.dw));
    EXPECT_EQ(s.outHeight, static_cast<uint32_t>(c.dh));
    EXPECT_EQ(s.outMode, 2u);
    EXPECT_EQ(s.outFlag, 0u);
    EXPECT_EQ(s.sizeIn, image.GetImageSize());
  }
}

TEST(KorrimaFrames, SizesOverTheDecodeLimitsAreRefused) {
  // The limits apply to the display size, after the aspect is worked in. The product has to be
  // formed in 64 bits, and a width of 0xFFFFFFFF would be -1 if it were taken as signed, which
  // passes a plain upper limit.
  const struct {
    uint32_t w, h, ax, ay;
  } cases[] = {
      {70000, 100, 1, 1},        // a side over 65,535
      {20000, 20000, 1, 1},      // 400 million pixels
      {100, 1000, 4294968, 1},   // in 32 bits the width would wrap to a plausible 704
      {100, 60000, 0xFFFFFFFF, 1},
      {0xFFFFFFFF, 480, 1, 1},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.ax << ":" << c.ay);
    const std::u16string path = WriteMovie(
        dir, "clip" + std::to_string(n++) + ".avi",
        Settings(c.w, c.h, "aspect_x=" + std::to_string(c.ax) + "\naspect_y=" + std::to_string(c.ay)));
    TImageKorrima image;
    // The refusal comes from SetSource, although the library has already accepted the video, so
    // the media object must be given back here.
    EXPECT_EQ(image.SetSource(path.c_str(), kSourceFile), E_FAIL);
    EXPECT_EQ(image.GetMediaObject(), nullptr);
    EXPECT_EQ(image.Load(0), E_FAIL);
    EXPECT_EQ(FakeState().mediaCalls[21], 0u);
    EXPECT_EQ(FakeState().live, 0u);
    // Nothing of the refused video stays on the image.
    for (const char16_t* key :
         {u"total_frames", u"current_frame", u"frame_rate", u"duration", u"real_width", u"real_height"})
      EXPECT_FALSE(image.HasProperty(key)) << std::u16string(key).size();
  }
}

TEST(KorrimaFrames, OpeningSetsTheVideoProperties) {
  TempDir dir;
  const std::u16string path = WriteMovie(
      dir, "clip.m2ts", Settings(720, 480, "rate_num=30000\nrate_den=1001\nframes=0x100000123\nduration=98765"));
  TImageKorrima image;
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  // The property holds 32 bits, so 0x100000123 frames are reported as 0x123.
  EXPECT_EQ(image.GetPropertyInt(u"total_frames"), 0x123);
  // Already set to 0 although no frame has been loaded yet.
  EXPECT_EQ(image.GetPropertyInt(u"current_frame"), 0);
  EXPECT_DOUBLE_EQ(image.GetPropertyDouble(u"frame_rate"), 30000.0 / 1001.0);
  EXPECT_EQ(image.GetPropertyUInt(u"duration"), 98765u);
  EXPECT_EQ(image.GetPropertyType(u"duration"), PropertyType(3));
  EXPECT_EQ(image.GetPropertyInt(u"real_width"), 720);
  // The library was told to take sub-parameter 0 of B as 1.
  const KrmFakeState s = FakeState();
  // The first index, 1, stands for B, and 15 is its slot in the 10.5 row of kBuilds.
  EXPECT_EQ(s.subCalls[1][15], 1u);
  EXPECT_EQ(s.subValue[1], 1u);
  EXPECT_EQ(s.wrongSlotCalls, 0u);
}

TEST(KorrimaFrames, NextFrameFollowsTheLastRead) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(8, 6, "rate_num=25\nrate_den=1"));
  TImageKorrima image;
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  // The next frame is the one after the last read, however that was reached: after opening it is
  // 0, and after Load(1000) at 25 frames a second, which reads frame 25, it is 26.
  const struct {
    int32_t time;  // -1: the next frame
    uint32_t frame;
  } steps[] = {{-1, 0}, {-1, 1}, {1000, 25}, {-1, 26}, {0, 0}, {-1, 1}};
  for (const auto& step : steps) {
    ASSERT_EQ(step.time < 0 ? image.LoadNextFrame() : image.Load(step.time), S_OK);
    EXPECT_EQ(FakeState().frameLow, step.frame);
    EXPECT_EQ(image.GetCurrentFrame(), static_cast<int32_t>(step.frame));
    ExpectFrameColour(image, step.frame);
  }
  // Opening again starts over at frame 0.
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  ASSERT_EQ(image.LoadNextFrame(), S_OK);
  EXPECT_EQ(FakeState().frameLow, 0u);
}

TEST(KorrimaFrames, AFailedReadStillAdvancesTheNextFrame) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(8, 6, "read_result=9"));
  TImageKorrima image;
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  // The position moves on before the result is known, so a caller that keeps asking gets past an
  // unreadable frame and does not repeat it. GetCurrentFrame names the frame that was tried.
  EXPECT_EQ(image.LoadNextFrame(), E_FAIL);
  EXPECT_EQ(image.GetCurrentFrame(), 0);
  EXPECT_EQ(image.LoadNextFrame(), E_FAIL);
  EXPECT_EQ(image.GetCurrentFrame(), 1);
  EXPECT_EQ(FakeState().frameLow, 1u);
  EXPECT_EQ(image.Load(0), E_FAIL);
}

TEST(KorrimaFrames, AFailedOutputFormatFailsTheLoad) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(8, 6, "format_result=7"));
  TImageKorrima image;
  // The refused format does not affect opening; it shows only when a frame is wanted.
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  EXPECT_EQ(image.Load(0), E_FAIL);
  EXPECT_EQ(image.LoadNextFrame(), E_FAIL);
  // No frame was asked for into a buffer the library had not agreed to.
  EXPECT_EQ(FakeState().mediaCalls[21], 0u);
}

TEST(KorrimaFrames, RowsComeOutInTheOrderTheSourceAsks) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(6, 5, "pattern=orientation"));
  for (DWORD type : {DWORD{kSourceFile}, DWORD{kSourceFile | kSourceTopDown}}) {
    SCOPED_TRACE(type);
    TImageKorrima image;
    ASSERT_EQ(image.SetSource(path.c_str(), type), S_OK);
    ASSERT_EQ(image.Load(0), S_OK);
    EXPECT_EQ(image.IsTopDown(), (type & kSourceTopDown) != 0);
    // A negative height marks rows stored from the top down, a positive one rows stored from the
    // bottom up.
    EXPECT_EQ(image.GetSignedHeight(), (type & kSourceTopDown) ? -5 : 5);
    // Scanline 0 is the top of the picture in both storage orders, so the same colour checks serve
    // both passes.
    const uint8_t* top = image.GetScanlineConst(0);
    const uint8_t* bottom = image.GetScanlineConst(4);
    EXPECT_EQ(top[2], 255);  // red on top
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(bottom[0], 255);  // blue at the bottom
    EXPECT_EQ(bottom[2], 0);
  }
}

TEST(KorrimaFrames, OnlyAPlainFilePathReachesTheLibrary) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(8, 6));
  std::filesystem::create_directory(dir.Path("folder.avi"));
  const std::u16string folder = dir.Wide("folder.avi");
  const std::u16string section = path + u",0,100";
  const std::u16string missing = dir.Wide("missing.avi");
  const uint8_t block[64] = {1};
  // The library takes nothing but a file name, so sections, memory blocks, resource ids and
  // folders are refused before it is asked. A missing file has a code of its own, E_INVALIDARG.
  // The resource id is a small number in a pointer and must not be read as text.
  const struct {
    const char* name;
    const void* source;
    DWORD type;
    size_t a;
    HRESULT expected;
  } cases[] = {
      {"file section text", section.c_str(), kSourceFile, 0, E_FAIL},
      {"file section", path.c_str(), kSourceFileSection, 100, E_FAIL},
      {"memory block", block, kSourceMemory, sizeof block, E_FAIL},
      {"resource id", reinterpret_cast<const void*>(uintptr_t{101}), kSourceFile, 0, E_FAIL},
      {"folder", folder.c_str(), kSourceFile, 0, E_FAIL},
      {"missing file", missing.c_str(), kSourceFile, 0, E_INVALIDARG},
      {"null", nullptr, kSourceFile, 0, E_FAIL},
  };
  for (const auto& c : cases) {
    TImageKorrima image;
    EXPECT_EQ(image.SetSource(c.source, c.type, c.a, 0), c.expected) << c.name;
  }
  // None of the refused sources got as far as creating a media object.
  EXPECT_EQ(FakeState().creates, 0u);
  TImageKorrima image;
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  const KrmFakeState s = FakeState();
  EXPECT_EQ(s.creates, 1u);
  EXPECT_EQ(std::string(s.lastPath), Utf8(path));
}

TEST(KorrimaFrames, EveryCloseReleasesTheMediaObject) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(8, 6));
  // Close reports E_NOTIMPL but releases the object all the same, so its result does not tell
  // whether the video is still open.
  const struct {
    const char* name;
    HRESULT (*close)(TImageKorrima&);
    HRESULT expected;
  } cases[] = {
      {"Close", [](TImageKorrima& i) { return i.Close(); }, E_NOTIMPL},
      {"CloseMedia", [](TImageKorrima& i) { return i.CloseMedia(); }, S_OK},
      {"Clear", [](TImageKorrima& i) {
         i.Clear();
         return S_OK;
       },
       S_OK},
      {"Reset", [](TImageKorrima& i) { return i.Reset(); }, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageKorrima image;
    ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
    ASSERT_EQ(image.Load(0), S_OK);
    EXPECT_EQ(FakeState().live, 1u);
    EXPECT_EQ(c.close(image), c.expected);
    EXPECT_EQ(FakeState().live, 0u);
    EXPECT_EQ(image.GetMediaObject(), nullptr);
    int32_t w = -1, h = -1;
    // A closed image still answers, with a size of 0, while loading from it fails.
    EXPECT_EQ(image.GetInfo(&w, &h), S_OK);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(image.Load(0), E_FAIL);
  }
  {
    // Without an explicit close, the destructor has to release the object.
    TImageKorrima image;
    ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  }
  EXPECT_EQ(FakeState().live, 0u);
}

TEST(KorrimaFrames, OutputSizeWithinTheLimits) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(64, 48));
  TImageKorrima image;
  ASSERT_EQ(image.SetSource(path.c_str(), kSourceFile), S_OK);
  // SetOutputSize returns nothing; a size that is zero, negative or over the limits is ignored and
  // the earlier size stays.
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-4, 10}, {70000, 10}, {20000, 20000}}) image.SetOutputSize(w, h);
  int32_t w = 0, h = 0;
  image.GetInfo(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  // A valid size replaces the display size without keeping its shape: 64 by 48 becomes 20 by 10.
  // It has to be set before the load that should use it.
  image.SetOutputSize(20, 10);
  image.SetOutputMode(5);
  ASSERT_EQ(image.Load(0), S_OK);
  EXPECT_EQ(image.GetWidth(), 20);
  EXPECT_EQ(image.GetHeight(), 10);
  EXPECT_EQ(FakeState().outMode, 5u);
  ExpectFrameColour(image, 0);
}

TEST(KorrimaFrames, TwoThreadsOpenAtOnceAndTheLibraryLoadsOnce) {
  TempDir dir;
  // The delay keeps each create busy for 40 ms, long enough for creates that are not held apart to
  // overlap and show in maxConcurrentCreates.
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(16, 8, "create_delay_ms=40"));
  constexpr int kThreads = 4;
  std::barrier start(kThreads);
  // Each thread writes only its own element, and the results are read after the joins, so no lock
  // is needed.
  HRESULT opened[kThreads], loaded[kThreads];
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, i] {
      TImageKorrima image;
      // Holds the threads until all four are ready, so that their opens really compete for the
      // first load of the library.
      start.arrive_and_wait();
      opened[i] = image.SetSource(path.c_str(), kSourceFile);
      loaded[i] = image.Load(40 * i);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(opened[i], S_OK) << i;
    EXPECT_EQ(loaded[i], S_OK) << i;
  }
  const KrmFakeState s = FakeState();
  // Four objects were created, one at a time, and each was released when its thread's image went
  // out of scope.
  EXPECT_EQ(s.creates, static_cast<uint32_t>(kThreads));
  EXPECT_EQ(s.maxConcurrentCreates, 1u);
  EXPECT_EQ(s.live, 0u);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the child process is
// started before the test above has used threads.
TEST(KorrimaFramesDeathTest, TheLibraryStaysWhileAnObjectOutlivesTheManager) {
  TempDir dir;
  const std::u16string path = WriteMovie(dir, "clip.avi", Settings(8, 6));
  // The block runs in a child process. std::exit destroys static objects, the step under test, and
  // a crash there would spoil the exit code 0. A failed setup leaves through std::_Exit(3), which
  // skips those destructors and gives a code of its own.
  EXPECT_EXIT(
      {
        // Made before the manager, so destroyed after it at exit; its media object is
        // released then, into the library's code.
        static std::unique_ptr<TImageKorrima> survivor;
        survivor = std::make_unique<TImageKorrima>();
        if (survivor->SetSource(path.c_str(), kSourceFile) != S_OK || survivor->Load(0) != S_OK) std::_Exit(3);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
