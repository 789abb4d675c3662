/*
 * Draws small known pictures through TEffectImage::StretchRect and compares the destination pixel
 * by pixel with values worked out by hand. Position labels show which source pixel was taken, and
 * plain fill bytes show where nothing may be written. The cases cover rectangles outside the
 * destination, unusable images, nearest-pixel and bilinear drawing, clipping and both row orders
 * of the source. The tests share only the small pixel helpers below, and each builds its own
 * pictures.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"
#include "tests/imagelib/effects/EffectsTestSupport.h"

namespace {

using effects_test::Snapshot;

// Pixel (x, y) of the picture, row 0 at the top.
uint32_t Pixel(const TImage& image, int x, int y) {
  // Pixels are 3 bytes wide, so these helpers fit 24-bit images only; the first byte becomes the
  // lowest 8 bits of the value.
  const uint8_t* p = image.GetScanlineConst(y) + x * 3;
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
void SetPixel(TImage& image, int x, int y, uint32_t v) {
  uint8_t* p = image.GetScanline(y) + x * 3;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
// Repeats v in all three bytes, so v has to be within 0 to 255: 102 gives 0x666666.
uint32_t Gray(int v) { return uint32_t(v) * 0x010101u; }

// A picture whose pixels name their position.
void Label(TImage& image) {
  // Row and column stay apart while both are below 4096, and the value then fits the 24 bits
  // SetPixel keeps. Pixel (99, 49) gets 0x031063.
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) SetPixel(image, x, y, uint32_t(y) << 12 | uint32_t(x));
}

TEST(StretchRect, RectanglesThatCoverNothingDrawNothing) {
  // The edges are half-open: x -40 with width 40 ends just before column 0, and x 30 is one past
  // the last column. In the last case x + w does not fit an int, so a wrapped right edge must not
  // make the rectangle look visible.
  struct Case {
    const char* name;
    int x, y, w, h;
  } cases[] = {
      {"left of the destination", -40, 0, 40, 10},
      {"below the destination", 0, 20, 10, 10},
      {"right of the destination", 30, 0, 10, 10},
      {"width 0", 0, 0, 0, 10},
      {"negative height", 0, 0, 10, -5},
      {"past the largest coordinate", INT_MAX - 5, 0, 1000, 10},
  };
  TImage source;
  ASSERT_TRUE(source.Create(8, 4, 24));
  Label(source);
  for (const Case& c : cases) {
    for (int bilinear = 0; bilinear < 2; ++bilinear) {
      SCOPED_TRACE(std::string(c.name) + (bilinear ? " bilinear" : ""));
      TImage destination;
      ASSERT_TRUE(destination.Create(30, 20, 24));
      // The label bytes of an 8 x 4 source go no higher than 0x30, so any pixel drawn over 0x5A
      // changes the snapshot.
      effects_test::FillBytes(destination, 0x5A);
      const std::vector<uint8_t> before = Snapshot(destination);
      TEffectImage::StretchRect(&destination, c.x, c.y, c.w, c.h, &source, bilinear);
      EXPECT_EQ(Snapshot(destination), before);
    }
  }
}

TEST(StretchRect, OnlyTwoValid24BitImagesAreDrawn) {
  TImage source24, source32, destination24, destination32, empty;
  ASSERT_TRUE(source24.Create(4, 4, 24));
  ASSERT_TRUE(source32.Create(4, 4, 32));
  ASSERT_TRUE(destination24.Create(8, 8, 24));
  ASSERT_TRUE(destination32.Create(8, 8, 32));
  effects_test::FillBytes(source24, 1);
  effects_test::FillBytes(source32, 1);
  effects_test::FillBytes(destination24, 9);
  effects_test::FillBytes(destination32, 9);
  // One snapshot serves all the calls below. Sources hold 1 and destinations 9, so a single call
  // that draws makes the final comparison fail.
  const std::vector<uint8_t> before24 = Snapshot(destination24), before32 = Snapshot(destination32);
  TEffectImage::StretchRect(&destination24, 0, 0, 8, 8, &source32, 1);
  TEffectImage::StretchRect(&destination32, 0, 0, 8, 8, &source24, 0);
  TEffectImage::StretchRect(&destination24, 0, 0, 8, 8, &empty, 0);
  TEffectImage::StretchRect(&empty, 0, 0, 8, 8, &source24, 0);
  TEffectImage::StretchRect(nullptr, 0, 0, 8, 8, &source24, 0);
  TEffectImage::StretchRect(&destination24, 0, 0, 8, 8, nullptr, 1);
  EXPECT_EQ(Snapshot(destination24), before24);
  EXPECT_EQ(Snapshot(destination32), before32);
}

TEST(StretchRect, NearestPixelDoublesAndClips) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down source" : "bottom-up source");
    TImage source, destination;
    ASSERT_TRUE(source.Create(100, topDown ? -50 : 50, 24));
    ASSERT_TRUE(destination.Create(200, 100, 24));
    Label(source);
    TEffectImage::StretchRect(&destination, 0, 0, 200, 100, &source, 0);
    for (int j = 0; j < 50; ++j)
      for (int i = 0; i < 100; ++i) {
        // At scale 2, source pixel (i, j) covers a 2 x 2 square; its two diagonal corners are
        // checked, for (99, 49) these are (198, 98) and (199, 99).
        ASSERT_EQ(Pixel(destination, 2 * i, 2 * j), Pixel(source, i, j));
        ASSERT_EQ(Pixel(destination, 2 * i + 1, 2 * j + 1), Pixel(source, i, j));
      }

    // Moved left by 50: columns 0 to 149 drawn, from source column 25 on; the rest kept.
    effects_test::FillBytes(destination, 0xEE);
    // Column x now shows source column (x + 50) / 2: 0 gives 25, and 149 gives 99. The fill before
    // this call is needed because the first stretch covered the whole destination.
    TEffectImage::StretchRect(&destination, -50, 0, 200, 100, &source, 0);
    EXPECT_EQ(Pixel(destination, 0, 0), Pixel(source, 25, 0));
    EXPECT_EQ(Pixel(destination, 149, 99), Pixel(source, 99, 49));
    for (int y = 0; y < 100; ++y)
      for (int x = 150; x < 200; ++x) ASSERT_EQ(Pixel(destination, x, y), 0xEEEEEEu);
  }
}

// A 2 x 2 picture doubled. The last two columns of each row are interpolated only between
// rows; rows at the top take source row 0 alone; a row that falls exactly on source row 1
// takes row 0's values, and the nearest-pixel mode takes row 1.
TEST(StretchRect, BilinearDoubling) {
  const int rows[2][2] = {{0, 102}, {200, 41}};
  // Fractions are cut off. In the last row, 100 is halfway from 0 to 200, 71 comes from (102 + 41)
  // / 2 = 71.5, and 85 from 51 and 120.5, whose mean is 85.75.
  const uint32_t bilinear[4][4] = {{0, 51, 102, 102}, {0, 51, 102, 102}, {0, 51, 102, 102}, {100, 85, 71, 71}};
  const uint32_t nearest[4][4] = {{0, 0, 102, 102}, {0, 0, 102, 102}, {200, 200, 41, 41}, {200, 200, 41, 41}};
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down source" : "bottom-up source");
    TImage source;
    ASSERT_TRUE(source.Create(2, topDown ? -2 : 2, 24));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) SetPixel(source, x, y, Gray(rows[y][x]));
    for (int mode = 0; mode < 2; ++mode) {
      TImage destination;
      ASSERT_TRUE(destination.Create(4, 4, 24));
      TEffectImage::StretchRect(&destination, 0, 0, 4, 4, &source, mode);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          EXPECT_EQ(Pixel(destination, x, y), Gray(int(mode ? bilinear[y][x] : nearest[y][x])))
              << (mode ? "bilinear " : "nearest ") << x << "," << y;
    }
  }
}

// A uniform source stays uniform wherever it is drawn, at every scale and clip; the rows'
// padding holds another value, so a read past a row's last pixel would show.
TEST(StretchRect, UniformSourceAtEveryScaleAndClipReadsNothingOutside) {
  // These widths take 3, 9, 15, 39 and 111 bytes a row, none a multiple of four, so rows aligned
  // to four bytes end in padding.
  const int sources[][2] = {{1, 1}, {3, 2}, {5, 7}, {13, 3}, {37, 29}};
  // The last rectangle starts at -INT_MAX and is INT_MAX wide, so it ends exactly at column 0 and
  // draws nothing. The others include a single pixel, overhang on each side, and strong stretching
  // in one direction.
  const int rects[][4] = {{0, 0, 24, 16},  {-7, -3, 31, 19}, {5, 2, 9, 4},   {-100, 0, 300, 7},
                          {3, 3, 1, 1},    {10, 8, 40, 40},  {0, 0, 2, 100}, {-INT_MAX, -5, INT_MAX, 30}};
  for (auto& s : sources) {
    for (bool topDown : {false, true}) {
      TImage source;
      ASSERT_TRUE(source.Create(s[0], topDown ? -s[1] : s[1], 24));
      // The fill has to come before the pixels: SetPixel then replaces the picture bytes and
      // leaves 0xEE in the padding.
      effects_test::FillBytes(source, 0xEE);
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) SetPixel(source, x, y, 0x4D4D4Du);
      for (auto& r : rects) {
        for (int mode = 0; mode < 2; ++mode) {
          SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " into " + std::to_string(r[0]) + "," +
                       std::to_string(r[1]) + "," + std::to_string(r[2]) + "," + std::to_string(r[3]) +
                       (mode ? " bilinear" : ""));
          TImage destination;
          ASSERT_TRUE(destination.Create(24, 16, 24));
          effects_test::FillBytes(destination, 0x11);
          TEffectImage::StretchRect(&destination, r[0], r[1], r[2], r[3], &source, mode);
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
              // Left and top edges belong to the rectangle, right and bottom ones do not: {5, 2,
              // 9, 4} covers columns 5 to 13 and rows 2 to 5. The 64-bit sums keep the edges from
              // overflowing.
              const bool inside = int64_t{x} >= r[0] && int64_t{x} < int64_t{r[0]} + r[2] && int64_t{y} >= r[1] &&
                                  int64_t{y} < int64_t{r[1]} + r[3];
              // Mixing equal values has to return exactly that value, so a rounding loss of even 1
              // in the bilinear weights fails here.
              ASSERT_EQ(Pixel(destination, x, y), inside ? 0x4D4D4Du : 0x111111u) << x << "," << y;
            }
        }
      }
    }
  }
}

}  // namespace
