/*
 * Runs the GIF colour reduction on synthetic pictures and compares the bytes with values worked
 * out by hand or found by a second route. A Picture holds the pixels in padded rows; ReduceColors
 * maps them to a palette, while QuantizeMedianCut, QuantizeHistogram and FindNearestPaletteColor
 * are also called alone so that the steps can be checked apart. A GifPalette is zeroed before use
 * here, because the tests count unused entries as black.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "imagelib/formats/GifPalette.h"

namespace {

// Three bytes in stored order, blue first. UnpaddedRowsAreReadAsTheyAre copies it with memcpy, so
// it must stay exactly three bytes long.
struct Colour {
  uint8_t b0, b1, b2;
};

// A 24-bit picture of rows padded to 4 bytes.
struct Picture {
  // The 0xEE fill makes a byte that nobody wrote stand out, in the padding as well as in the
  // pixels. Five pixels take 15 bytes, padded to 16.
  Picture(uint32_t w, uint32_t h) : width(w), height(h), bytes(GifRowBytes(w, true) * h, 0xEE) {}
  uint8_t* At(uint32_t x, uint32_t y) { return bytes.data() + GifRowBytes(width, true) * y + 3 * x; }
  void Set(uint32_t x, uint32_t y, Colour c) {
    uint8_t* p = At(x, y);
    p[0] = c.b0;
    p[1] = c.b1;
    p[2] = c.b2;
  }
  uint32_t width, height;
  std::vector<uint8_t> bytes;
};

std::set<uint32_t> DistinctColours(Picture& p) {
  std::set<uint32_t> colours;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* q = p.At(x, y);
      // Packs the three bytes into one 24-bit key. Row padding is never visited, so its 0xEE does
      // not count as a colour.
      colours.insert(uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2]);
    }
  return colours;
}

TEST(GifPalette, OneColourReducesToExactlyThatColour) {
  Picture in(5, 3), out(5, 3);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) in.Set(x, y, {13, 200, 77});
  ReduceColors(out.bytes.data(), in.bytes.data(), 256, 5, 3, true);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      const uint8_t* p = out.At(x, y);
      EXPECT_EQ(p[0], 13);
      EXPECT_EQ(p[1], 200);
      EXPECT_EQ(p[2], 77);
    }
    // Row padding is cleared, not copied.
    EXPECT_EQ(out.At(4, y)[3], 0);
  }
  GifPalette palette;
  std::memset(&palette, 0, sizeof palette);
  QuantizeMedianCut(palette, in.bytes.data(), 256, 5, 3, true);
  EXPECT_EQ(palette.plane[0][0], 13);
  EXPECT_EQ(palette.plane[0][1], 0);  // one box: the rest stays black
}

TEST(GifPalette, FewColoursInSeparateCellsSurviveUnchanged) {
  // These differ in the top five bits of some byte, so no two share a histogram cell and averaging
  // cannot mix them; {128, 64, 32} falls in cell (16, 8, 4).
  const Colour colours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 64, 32}};
  Picture in(6, 4), out(6, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x) in.Set(x, y, colours[(x + y) % 6]);
  ReduceColors(out.bytes.data(), in.bytes.data(), 256, 6, 4, true);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(std::memcmp(out.At(x, y), in.At(x, y), 3), 0) << x << "," << y;
}

TEST(GifPalette, PhotoGivesAtMostTheBoxColoursPlusBlack) {
  // One entry of the palette stays black, so size 2 means one averaged box plus black. The two
  // bounds below then demand exactly two colours.
  struct Case {
    int paletteSize;
    size_t maxColours;
  } cases[] = {{256, 256}, {16, 16}, {2, 2}};
  Picture in(97, 61);
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x)
      in.Set(x, y, {uint8_t(x * 255 / 96), uint8_t(y * 255 / 60), uint8_t((x * 7 + y * 13) & 0xFF)});
  ASSERT_GT(DistinctColours(in).size(), 1000u);
  for (const Case& c : cases) {
    Picture out(97, 61);
    ReduceColors(out.bytes.data(), in.bytes.data(), c.paletteSize, in.width, in.height, true);
    EXPECT_LE(DistinctColours(out).size(), c.maxColours) << c.paletteSize;
    EXPECT_GT(DistinctColours(out).size(), 1u) << c.paletteSize;
  }
}

TEST(GifPalette, LargePicturesMapEveryPixelToItsNearestEntry) {
  // Large enough for the per-colour memory of answers.
  Picture in(300, 260), out(300, 260);
  // From x = 256 on the bytes wrap and colours come back: (260, 5) and (4, 5) are both {4, 5, 1}.
  // A remembered answer must equal a fresh search.
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x) in.Set(x, y, {uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
  ReduceColors(out.bytes.data(), in.bytes.data(), 64, in.width, in.height, true);
  GifPalette palette;
  std::memset(&palette, 0, sizeof palette);
  // Builds the palette a second time from the same input, which works as a reference because the
  // same pixels and size must give the same entries.
  QuantizeMedianCut(palette, in.bytes.data(), 64, in.width, in.height, true);
  for (uint32_t y = 0; y < in.height; y += 7)
    for (uint32_t x = 0; x < in.width; x += 3) {
      const uint8_t* s = in.At(x, y);
      const int i = FindNearestPaletteColor(palette, s[0], s[1], s[2]);
      const uint8_t* d = out.At(x, y);
      ASSERT_EQ(d[0], palette.plane[0][i]);
      ASSERT_EQ(d[1], palette.plane[1][i]);
      ASSERT_EQ(d[2], palette.plane[2][i]);
    }
}

TEST(GifPalette, SplitFollowsTheWeightedWidestChannel) {
  // Byte 0 spans 200 (weight 1), byte 1 spans 40 (weight 6): green wins, so the cut
  // separates the two green levels and leaves blue averaged in each half.
  Picture in(4, 1);
  in.Set(0, 0, {0, 0, 0});
  in.Set(1, 0, {200, 0, 0});
  in.Set(2, 0, {0, 40, 0});
  in.Set(3, 0, {200, 40, 0});
  GifPalette palette;
  std::memset(&palette, 0, sizeof palette);
  // Size 3 gives two boxes and black. The weighted spans are 200 * 1 = 200 and 40 * 6 = 240, so
  // byte 1 is cut and byte 0 averages to 100 on both sides.
  QuantizeMedianCut(palette, in.bytes.data(), 3, 4, 1, true);
  // A set, so that the test does not depend on which half comes first in the palette.
  std::set<std::pair<int, int>> entries = {{palette.plane[0][0], palette.plane[1][0]},
                                           {palette.plane[0][1], palette.plane[1][1]}};
  EXPECT_EQ(entries, (std::set<std::pair<int, int>>{{100, 0}, {100, 40}}));
  EXPECT_EQ(palette.plane[0][2], 0);
}

TEST(GifPalette, HistogramCountsCellsOfTheTopFiveBits) {
  Picture in(4, 1);
  in.Set(0, 0, {8, 0, 0});
  // 15 >> 3 is 1 and 7 >> 3 is 0, so this lands in cell (1, 0, 0), index 1 << 10, as {8, 0, 0}
  // does.
  in.Set(1, 0, {15, 7, 7});  // same cell as the first
  in.Set(2, 0, {16, 0, 0});
  in.Set(3, 0, {8, 0, 0});
  std::vector<GifHistogramCell> cells(kGifHistogramCells);
  EXPECT_EQ(QuantizeHistogram(cells.data(), in.bytes.data(), 4, 1, true), 2u);
  const GifHistogramCell& first = cells[1 << 10];
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(first.colour[0], 8);  // the first colour met is kept
  EXPECT_EQ(cells[2 << 10].count, 1u);
}

TEST(GifPalette, UnpaddedRowsAreReadAsTheyAre) {
  Picture padded(3, 2), out(3, 2);
  // Nine bytes a row with nothing between rows, where the padded picture uses twelve.
  std::vector<uint8_t> tight(9 * 2);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      const Colour c{uint8_t(80 * x), uint8_t(100 * y), 50};
      padded.Set(x, y, c);
      std::memcpy(&tight[9 * y + 3 * x], &c, 3);
    }
  std::vector<uint8_t> tightOut(tight.size(), 0xEE);
  ReduceColors(out.bytes.data(), padded.bytes.data(), 256, 3, 2, true);
  ReduceColors(tightOut.data(), tight.data(), 256, 3, 2, false);
  for (uint32_t y = 0; y < 2; ++y)
    EXPECT_EQ(std::memcmp(out.At(0, y), &tightOut[9 * y], 9), 0);
}

TEST(GifPalette, NearestColourPrefersTheFirstOfEqualDistances) {
  GifPalette palette;
  std::memset(&palette, 0, sizeof palette);
  palette.plane[0][3] = 10;  // (10, 0, 0)
  palette.plane[0][4] = 30;  // (30, 0, 0)
  // 20 lies 10 away from both entries, and the lower index wins.
  EXPECT_EQ(FindNearestPaletteColor(palette, 20, 0, 0), 3);
  EXPECT_EQ(FindNearestPaletteColor(palette, 30, 0, 0), 4);
  // Unused entries are black and take part.
  EXPECT_EQ(FindNearestPaletteColor(palette, 2, 1, 1), 0);
}

}  // namespace
