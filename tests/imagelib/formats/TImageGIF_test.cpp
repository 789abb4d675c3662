/*
 * Builds small GIF files in memory from recipes, loads them through TImageGIF and compares pixels,
 * palette and properties with the recipe. The fixture writer takes only whole recipes, so several
 * tests patch the written bytes afterwards: screen size at offsets 6 to 9, the packed map byte at
 * 10, the colour map from 13 on. The encoding half goes the other way: a TImage is written, its
 * map size is read from the bytes, and the file is decoded again to compare colours. The
 * three-frame recipe is shared by the animation tests, so a change to its sizes, indices or delays
 * moves the expected values in several of them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "imagelib/formats/TImageGIF.h"
#include "tests/imagelib/formats/FormatTestSupport.h"
#include "tests/support/images/GifFixture.h"

namespace {

// ---- fixtures written with giflib ----

using haulserv::fixture::GifFrame;
using haulserv::fixture::GifRecipe;
using haulserv::fixture::MakeGif;

// The seed shifts red and blue, so two maps with different seeds can be told apart at the same
// index: entry 2 has red 33 with seed 1 and 41 with seed 9. With up to 16 entries and the small
// seeds used here no channel wraps past 255.
std::vector<GifColorType> Map(int n, int seed) {
  std::vector<GifColorType> m;
  for (int i = 0; i < n; ++i)
    m.push_back(GifColorType{uint8_t(i * 16 + seed), uint8_t(255 - i * 8), uint8_t(i * 3 + seed)});
  return m;
}

// A rectangle filled with one palette index, so a single pixel tells which frame was drawn last at
// that spot. The delay is in hundredths of a second; a frame left at -1 adds nothing to the
// duration.
GifFrame Solid(int left, int top, int w, int h, uint8_t index, int delay = -1) {
  GifFrame f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  f.pixels.assign(size_t(w) * h, index);
  f.delay = delay;
  return f;
}

// The screen descriptor's packed byte and the size of its global map.
size_t GlobalMapBytes(const Bytes& gif) { return (gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0; }

// ---- decoding ----

TEST(ImageGIF, SingleImageDecodesToAnEightBitPicture) {
  struct Case {
    int delay;
    // The delay counts hundredths and the property milliseconds, so 25 becomes 250.
    int duration;
  } cases[] = {{-1, 0}, {25, 250}};
  for (const Case& c : cases) {
    GifRecipe s;
    s.width = 4;
    s.height = 3;
    s.globalMap = Map(4, 0);
    GifFrame f = Solid(0, 0, 4, 3, 0, c.delay);
    // With a width of 4 this puts index x in column x of every row, which is what the pixel loop
    // below looks for.
    for (int i = 0; i < 12; ++i) f.pixels[i] = uint8_t(i % 4);
    s.frames = {f};
    TImageGIF image;
    ASSERT_EQ(LoadFromMemory(image, MakeGif(s)), S_OK);
    EXPECT_EQ(image.GetBitCount(), 8);
    EXPECT_EQ(image.GetWidth(), 4);
    EXPECT_EQ(image.GetHeight(), 3);
    // The palette is full size although the map has only four entries; the entries past the map
    // must be black.
    EXPECT_EQ(image.GetPaletteSize(), 256u);
    EXPECT_EQ(image.GetPalette()[3].rgbRed, s.globalMap[3].Red);
    EXPECT_EQ(image.GetPalette()[3].rgbBlue, s.globalMap[3].Blue);
    EXPECT_EQ(image.GetPalette()[200].rgbGreen, 0);  // beyond the map
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Index8(image, i % 4, i / 4), i % 4);
    EXPECT_EQ(image.GetPropertyInt(u"current_frame"), 0);
    EXPECT_EQ(image.GetPropertyInt(u"total_frames"), 1);
    EXPECT_EQ(image.GetPropertyInt(u"duration"), c.duration);
    EXPECT_FALSE(image.IsAnimated());
  }
}

// Frame 0 fills the 6 x 4 screen with 1, frame 1 puts 2 in the top left 3 x 2 and frame 2 puts 3
// in the bottom right 3 x 2. The top right corner belongs to frame 0 alone. Each delay of 10 lasts
// 100 ms, so the frames start at 0, 100 and 200 and the whole runs 300.
GifRecipe ThreeFrames() {
  GifRecipe s;
  s.width = 6;
  s.height = 4;
  s.globalMap = Map(8, 1);
  s.frames = {Solid(0, 0, 6, 4, 1, 10), Solid(0, 0, 3, 2, 2, 10), Solid(3, 2, 3, 2, 3, 10)};
  return s;
}

TEST(ImageGIF, TimeChoosesTheFrameAndFramesComposeWithoutDisposal) {
  // The times sit on both sides of a frame change: 99 still shows frame 0 and 100 already shows
  // frame 1. shownTime is the start of the chosen frame, so 250 reports 200. A time past the end,
  // 5000, stays on the last frame and does not wrap round.
  struct Case {
    int time;
    int frame;
    int shownTime;
    uint8_t topLeft, bottomRight, topRight;
  } cases[] = {
      {0, 0, 0, 1, 1, 1},      {99, 0, 0, 1, 1, 1},     {100, 1, 100, 2, 1, 1},
      {199, 1, 100, 2, 1, 1},  {250, 2, 200, 2, 3, 1},  {5000, 2, 200, 2, 3, 1},
  };
  const Bytes file = MakeGif(ThreeFrames());
  for (const Case& c : cases) {
    TImageGIF image;
    ASSERT_EQ(LoadFromMemory(image, file, c.time), S_OK) << c.time;
    EXPECT_EQ(image.GetPropertyInt(u"current_frame"), c.frame) << c.time;
    EXPECT_EQ(image.GetCurrentFrame(), c.frame);
    EXPECT_EQ(image.GetCurrentTime(), c.shownTime) << c.time;
    EXPECT_EQ(image.GetPropertyInt(u"total_frames"), 3) << c.time;
    EXPECT_EQ(image.GetPropertyInt(u"duration"), 300) << c.time;
    EXPECT_TRUE(image.IsAnimated());
    EXPECT_EQ(Index8(image, 0, 0), c.topLeft) << c.time;
    EXPECT_EQ(Index8(image, 5, 3), c.bottomRight) << c.time;
    EXPECT_EQ(Index8(image, 5, 0), c.topRight) << c.time;
  }
}

TEST(ImageGIF, LoadNextFrameLoadsAtTheCurrentTime) {
  const Bytes file = MakeGif(ThreeFrames());
  TImageGIF image;
  ASSERT_EQ(LoadFromMemory(image, file, 150), S_OK);
  ASSERT_EQ(image.GetCurrentTime(), 100);
  // The load at 150 has set the current time back to 100, the start of frame 1. Loading at that
  // time gives frame 1 again, so this call alone does not step to frame 2.
  ASSERT_EQ(image.LoadNextFrame(), S_OK);
  EXPECT_EQ(image.GetCurrentFrame(), 1);
  EXPECT_EQ(Index8(image, 0, 0), 2);
}

// Whatever follows the trailer is not part of the file: it adds no frame and no time.
TEST(ImageGIF, NothingAfterTheTrailerCounts) {
  // Kept apart from the file being extended, because a vector must not be given a range of itself
  // to insert.
  const Bytes whole = MakeGif(ThreeFrames());
  Bytes file = MakeGif(ThreeFrames());
  // Behind it, the frames of the file once more, as a reader that went on would read them.
  const size_t frames = 13 + ((whole[10] & 0x80) ? 3u << ((whole[10] & 7) + 1) : 0);
  // The signature and screen descriptor take 13 bytes and the eight colours 3 << 3 = 24, so the
  // copy starts at byte 37 and carries the three frames with their own trailer.
  file.insert(file.end(), whole.begin() + frames, whole.end());
  for (int time : {0, 150, 5000}) {
    TImageGIF image;
    ASSERT_EQ(LoadFromMemory(image, file, time), S_OK) << time;
    EXPECT_EQ(image.GetPropertyInt(u"total_frames"), 3) << time;
    EXPECT_EQ(image.GetPropertyInt(u"duration"), 300) << time;
  }
}

TEST(ImageGIF, FramesOutsideTheScreen) {
  // Written on a wide screen, then the screen is narrowed to 4 so that one frame sticks out.
  auto narrowed = [](GifRecipe s) {
    Bytes b = MakeGif(s);
    // Bytes 6 and 7 hold the screen width, low byte first; the frames keep the sizes they were
    // written with.
    b[6] = 4;
    b[7] = 0;
    return b;
  };
  GifRecipe first;
  first.width = 8;
  first.height = 2;
  first.globalMap = Map(4, 0);
  // Six columns on a screen of four: the first image does not fit, so nothing can be shown and the
  // load is refused.
  first.frames = {Solid(0, 0, 6, 2, 1, 10)};
  TImageGIF image;
  EXPECT_EQ(LoadFromMemory(image, narrowed(first)), E_FAIL);
  EXPECT_FALSE(image.IsValid());

  GifRecipe later = first;
  // The second frame covers columns 1 to 6 and does not fit. The load still succeeds with what was
  // drawn before it, and the third frame, which would fit, is not drawn either: index 1 stays at
  // all three times.
  later.frames = {Solid(0, 0, 4, 2, 1, 10), Solid(1, 0, 6, 2, 2, 10), Solid(0, 0, 4, 2, 3, 10)};
  for (int time : {0, 150, 500}) {
    TImageGIF animated;
    ASSERT_EQ(LoadFromMemory(animated, narrowed(later), time), S_OK) << time;
    EXPECT_EQ(animated.GetWidth(), 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Index8(animated, x, 1), 1) << time;
  }
}

TEST(ImageGIF, InterlacedFileDecodesLikeItsTwin) {
  GifRecipe s;
  s.width = 7;
  s.height = 13;
  s.globalMap = Map(16, 3);
  GifFrame f = Solid(0, 0, 7, 13, 0);
  // Index 7y + x times 7 is y + 7x modulo 16, so all 13 rows differ and a row put in the wrong
  // place shows up in the comparison.
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = uint8_t((i * 7) % 16);
  s.frames = {f};
  TImageGIF plain, interlaced;
  ASSERT_EQ(LoadFromMemory(plain, MakeGif(s)), S_OK);
  s.frames[0].interlace = true;
  ASSERT_EQ(LoadFromMemory(interlaced, MakeGif(s)), S_OK);
  EXPECT_EQ(std::memcmp(plain.GetBitsConst(), interlaced.GetBitsConst(), plain.GetImageSize()), 0);
  // Guards against both files being wrong in the same way. Row 5 comes in the last interlace pass,
  // as the tenth row stored; its column 3 is pixel 38, and 38 * 7 modulo 16 is 10.
  EXPECT_EQ(Index8(interlaced, 3, 5), uint8_t(((5 * 7 + 3) * 7) % 16));
}

TEST(ImageGIF, TransparencyOfTheLastControlBlockDrawn) {
  GifRecipe s = ThreeFrames();
  s.frames[0].transparent = 5;
  s.frames[2].transparent = 6;
  const Bytes file = MakeGif(s);
  // Frame 1 names no transparent index, and the 5 of frame 0 must not linger once frame 1 is
  // drawn, so at 100 the property is absent altogether.
  struct Case {
    int time;
    int key;  // -1: no property
  } cases[] = {{0, 5}, {100, -1}, {200, 6}};
  for (const Case& c : cases) {
    TImageGIF image;
    ASSERT_EQ(LoadFromMemory(image, file, c.time), S_OK);
    if (c.key < 0) {
      EXPECT_FALSE(image.HasProperty(u"color_key")) << c.time;
    } else {
      EXPECT_EQ(image.GetPropertyInt(u"color_key"), c.key) << c.time;
    }
  }
}

TEST(ImageGIF, LocalColourMapOfTheLastImageWins) {
  GifRecipe s = ThreeFrames();
  // The picture has one palette, so a local map replaces the global one for earlier frames' pixels
  // too. Red of entry 2 tells them apart: 33 in the global map, 41 in this one.
  s.frames[1].localMap = Map(4, 9);
  const Bytes file = MakeGif(s);
  TImageGIF early, late;
  ASSERT_EQ(LoadFromMemory(early, file, 0), S_OK);
  EXPECT_EQ(early.GetPalette()[2].rgbRed, s.globalMap[2].Red);
  ASSERT_EQ(LoadFromMemory(late, file, 100), S_OK);
  EXPECT_EQ(late.GetPalette()[2].rgbRed, s.frames[1].localMap[2].Red);
}

TEST(ImageGIF, RefusesFilesWithoutColoursOrWithHugeScreens) {
  GifRecipe s;
  s.width = 2;
  s.height = 2;
  s.globalMap = Map(2, 0);
  s.frames = {Solid(0, 0, 2, 2, 1)};
  Bytes noMap = MakeGif(s);
  const size_t mapBytes = GlobalMapBytes(noMap);
  ASSERT_GT(mapBytes, 0u);
  noMap.erase(noMap.begin() + 13, noMap.begin() + 13 + std::ptrdiff_t(mapBytes));
  // Clearing the top bit says that no global map follows. Without it the reader would take frame
  // data for the colours just removed.
  noMap[10] &= 0x7F;
  TImageGIF image;
  EXPECT_EQ(LoadFromMemory(image, noMap), E_FAIL);
  EXPECT_FALSE(image.IsValid());

  // Both sizes fit the 16-bit fields, so reading the info succeeds, while decoding must refuse
  // them: 20000 squared would already need 400 million bytes of pixels.
  for (int side : {65535, 20000}) {
    Bytes huge = MakeGif(s);
    huge[6] = huge[8] = uint8_t(side);
    huge[7] = huge[9] = uint8_t(side >> 8);
    TImageGIF big;
    EXPECT_EQ(LoadFromMemory(big, huge), E_FAIL) << side;
    int32_t w = 0, h = 0;
    EXPECT_EQ(InfoFromMemory(big, huge, &w, &h), S_OK);
    EXPECT_EQ(w, side);
  }
}

TEST(ImageGIF, SignatureAndScreenSize) {
  GifRecipe s;
  s.width = 300;
  s.height = 2;
  s.globalMap = Map(2, 0);
  // The frame is a single pixel, so a reported 300 x 2 can only come from the screen descriptor. A
  // width of 300 also needs both of its bytes.
  s.frames = {Solid(0, 0, 1, 1, 0)};
  const Bytes file = MakeGif(s);
  TImageGIF image;
  EXPECT_TRUE(image.IsSignature(file.data(), 6));
  EXPECT_FALSE(image.IsSignature(file.data(), 5));
  EXPECT_FALSE(image.IsSignature("GIF88a", 6));
  EXPECT_TRUE(image.IsSignature("GIF87a", 6));
  int32_t w = 0, h = 0;
  EXPECT_EQ(image.ReadInfo(file.data(), file.size(), &w, &h, nullptr), S_OK);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 2);
  // Eight bytes end just before the height.
  EXPECT_EQ(image.ReadInfo(file.data(), 8, &w, &h, nullptr), E_FAIL);
}

TEST(ImageGIF, DamagedFilesFailCleanly) {
  GifRecipe s = ThreeFrames();
  // An interlaced frame and a local map make the damage reach those parts of the reader as well.
  s.frames[1].interlace = true;
  s.frames[2].localMap = Map(8, 2);
  const Bytes fixture = MakeGif(s);
  const size_t header = 13 + GlobalMapBytes(fixture);
  TImageGIF prototype;
  ASSERT_EQ(prototype.Decode(fixture.data(), fixture.size(), 0, nullptr), S_OK);
  // Only lengths up to the end of the global map have a fixed result. A longer copy may still hold
  // a whole first frame, so any result is accepted there.
  SweepDamagedCopies(prototype, fixture, [&](size_t length, HRESULT hr) {
    // Without the first image nothing can be drawn.
    if (length <= header) {
      EXPECT_EQ(hr, E_FAIL) << length;
    }
  });
}

// ---- encoding ----

TEST(ImageGIF, PhotoIsWrittenWithAtMostItsPaletteOfColours) {
  TImage photo;
  ASSERT_TRUE(photo.Create(64, 48, 24));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Blue and green alone make all 3072 pixels different, far more than 256 colours, so the
      // encoder has to reduce them. Scanlines store blue first.
      uint8_t* p = photo.GetScanline(y) + 3 * x;
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t((x * y) & 0xFF);
    }
  TImageGIF format;
  HRESULT hr;
  const Bytes file = EncodeToMemory(format, photo, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6).substr(0, 3), "GIF");
  EXPECT_EQ(GlobalMapBytes(file), 3u * 256);
  EXPECT_EQ(file.back(), ';');
  TImageGIF back;
  ASSERT_EQ(LoadFromMemory(back, file), S_OK);
  ASSERT_EQ(back.GetWidth(), 64);
  std::set<uint32_t> colours;
  long error = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t c = PaletteRgb(back, x, y);
      colours.insert(c);
      const uint32_t s = Rgb(photo, x, y);
      for (int k = 0; k < 3; ++k) error += std::abs(int((c >> (8 * k)) & 0xFF) - int((s >> (8 * k)) & 0xFF));
    }
  EXPECT_LE(colours.size(), 256u);
  EXPECT_GT(colours.size(), 16u);
  // The sum covers 9216 channel values; the division drops the fraction, so the mean must stay
  // below 16.
  EXPECT_LT(error / (64 * 48 * 3), 16);  // close to the photo on average
}

// giflib's quantiser keeps five bits of each channel, so written colours are compared in
// those bits.
TEST(ImageGIF, FewColoursAndOtherBitCountsSurviveInFiveBits) {
  for (int bits : {24, 8, 32, 16}) {
    TImage source;
    ASSERT_TRUE(source.Create(5, 4, bits));
    TImage colours;
    ASSERT_TRUE(colours.Create(5, 4, 24));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // Greys whose low three bits are zero, so cutting a channel to five bits leaves them
        // unchanged.
        static constexpr uint8_t kLevels[3] = {0x00, 0x80, 0xF8};
        std::memset(colours.GetScanline(y) + 3 * x, kLevels[(x + y) % 3], 3);
      }
    ASSERT_TRUE(colours.DrawAt(source.GetDC(), 0, 0, SRCCOPY));
    source.ReleaseDC();
    TImageGIF format;
    HRESULT hr;
    const Bytes file = EncodeToMemory(format, source, &hr);
    ASSERT_EQ(hr, S_OK) << bits;
    TImageGIF back;
    ASSERT_EQ(LoadFromMemory(back, file), S_OK);
    // The source drawn back into 24 bits gives the colours it could really hold. A 16-bit picture
    // may return a slightly different 0x80, and that loss must not be blamed on the encoder.
    TImage reference;
    ASSERT_TRUE(reference.Create(5, 4, 24));
    ASSERT_TRUE(source.DrawAt(reference.GetDC(), 0, 0, SRCCOPY));
    reference.ReleaseDC();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(PaletteRgb(back, x, y), Rgb(reference, x, y) & 0xF8F8F8) << bits << ":" << x << "," << y;
  }
}

TEST(ImageGIF, ColourCountIsRoundedUpToAPowerOfTwo) {
  // Requests are held between 2 and 256 and rounded up, at three bytes a colour: 3 becomes 4
  // colours and 12 bytes, 100 becomes 128 and 384, 129 becomes 256 and 768. The nine pixels of the
  // source do not limit the map.
  struct Case {
    int requested;
    size_t mapBytes;
  } cases[] = {{-5, 6}, {1, 6}, {2, 6}, {3, 12}, {16, 48}, {100, 384}, {129, 768}, {1000, 768}};
  TImage source;
  ASSERT_TRUE(source.Create(3, 3, 24));
  for (const Case& c : cases) {
    TImageGIF format(c.requested);
    HRESULT hr;
    const Bytes file = EncodeToMemory(format, source, &hr);
    ASSERT_EQ(hr, S_OK) << c.requested;
    EXPECT_EQ(GlobalMapBytes(file), c.mapBytes) << c.requested;
  }
}

TEST(ImageGIF, WriteFailuresAreErrors) {
  TImage source;
  ASSERT_TRUE(source.Create(32, 32, 24));
  TImageGIF format;
  // Measured from a complete encoding, so that size - 1 falls short by exactly one byte.
  const DWORD size = EncodedSize(format, source);
  // The last budget leaves out only the end of the file.
  ExpectEncodingFailures(format, source, {0u, 10u, size / 2, size - 1});
}

}  // namespace
