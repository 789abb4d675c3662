// Stretching: area averages when shrinking, interpolation when enlarging, picked pixels in
// the other modes, clipping, mirroring and the row order of device-independent sources.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compat/gdi/gdi.h"
#include "tests/compat/gdi/dib_fixture.h"

using namespace gditest;

namespace {

using Plane = std::vector<std::vector<int>>;  // [y][x] of one channel

// Writes a gray picture (value v in all three channels) into a bitmap.
void Paint(Dib& d, const Plane& p) {
  // The plane must have at least as many rows and columns as the bitmap, since the indexes are not
  // checked.
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) d.Set(x, y, Gray(p[y][x]));
}

// Only red is read back, which is enough for gray pictures. Tests whose channels differ compare
// the pixels themselves.
Plane Read(const Dib& d) {
  Plane p(d.height(), std::vector<int>(d.width()));
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) p[y][x] = GetRValue(d.Get(x, y));
  return p;
}

// The same size and seed give the same picture on every run, so a failure can be repeated.
Plane RandomPlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Plane p(h, std::vector<int>(w));
  for (auto& row : p)
    for (int& v : row) v = static_cast<int>(rng() % 256);
  return p;
}

// The length shared by two half-open ranges, and 0 when they only touch or lie apart.
int64_t Overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// The exact area average of each destination pixel, computed over the plane in two
// dimensions and rounded half up: what smoothing must give when shrinking.
Plane AreaAverage(const Plane& src, int dw, int dh) {
  // Source and target are laid on a common grid to stay in whole numbers: a source column is dw
  // units wide and a target column sw units. For {0, 90, 255} shrunk to 2, source pixels span 2
  // units and targets 3. The first target takes 2 units of 0 and 1 of 90, which is 90 / 3 = 30;
  // the second takes 1 of 90 and 2 of 255, which is 600 / 3 = 200.
  const int sh = static_cast<int>(src.size()), sw = static_cast<int>(src[0].size());
  Plane out(dh, std::vector<int>(dw));
  for (int ty = 0; ty < dh; ++ty) {
    for (int tx = 0; tx < dw; ++tx) {
      int64_t num = 0, den = 0;
      for (int y = 0; y < sh; ++y) {
        const int64_t oy = Overlap(int64_t{y} * dh, int64_t{y + 1} * dh, int64_t{ty} * sh, int64_t{ty + 1} * sh);
        if (oy == 0) continue;
        for (int x = 0; x < sw; ++x) {
          const int64_t o = oy * Overlap(int64_t{x} * dw, int64_t{x + 1} * dw, int64_t{tx} * sw, int64_t{tx + 1} * sw);
          num += o * src[y][x];
          den += o;
        }
      }
      // Adding half the divisor before dividing rounds halves up without fractions: for 0 and 255,
      // num is 255 and den is 2, so (510 + 2) / 4 = 128.
      out[ty][tx] = static_cast<int>((2 * num + den) / (2 * den));
    }
  }
  return out;
}

// Paints the plane into a new source, stretches all of it over a new target and reads the result.
// The two row orders are chosen separately, so the plane returned must not depend on either. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
Plane Stretch(const Plane& in, const Format& from, bool fromTopDown, const Format& to, bool toTopDown, int dw, int dh,
              int mode) {
  const int sw = static_cast<int>(in[0].size()), sh = static_cast<int>(in.size());
  Dib src(from, sw, fromTopDown ? -sh : sh);
  Paint(src, in);
  Dib dst(to, dw, toTopDown ? -dh : dh);
  // The mode belongs to the target's DC, and the value returned confirms that a new DC starts in
  // BLACKONWHITE.
  EXPECT_EQ(SetStretchBltMode(dst.dc(), mode), BLACKONWHITE);
  EXPECT_TRUE(StretchBlt(dst.dc(), 0, 0, dw, dh, src.dc(), 0, 0, sw, sh, SRCCOPY));
  return Read(dst);
}

TEST(GdiHalftone, ShrinkAveragesKnownPictures) {
  struct Case {
    const char* what;
    Plane in;
    int dw, dh;
    Plane out;
  } cases[] = {
      {"thirds", {{0, 90, 255}}, 2, 1, {{30, 200}}},
      {"half rounds up", {{0, 255}}, 1, 1, {{128}}},
      {"blocks", {{0, 4, 100, 100}, {8, 12, 100, 100}, {1, 1, 255, 0}, {1, 1, 0, 255}}, 2, 2, {{6, 100}, {1, 128}}},
      {"column thirds", {{0}, {90}, {255}}, 1, 2, {{30}, {200}}},
      {"whole picture", {{10, 20, 30}, {40, 50, 60}}, 1, 1, {{35}}},
  };
  for (const Case& c : cases) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (topDown ? " top-down" : ""));
      // The target gets the opposite row order to the source, so each case runs with the rows
      // reversed in memory both ways.
      EXPECT_EQ(Stretch(c.in, kBgr24, topDown, kBgr24, !topDown, c.dw, c.dh, HALFTONE), c.out);
    }
  }
}

TEST(GdiHalftone, ShrinkEqualsTheAreaAverage) {
  struct Case {
    // The sizes mix strong shrinks with ones of a single pixel, such as 17 to 16, where nearly
    // every target pixel straddles two source pixels.
    int sw, sh, dw, dh;
    const Format* from;
    const Format* to;
  } cases[] = {
      {37, 23, 10, 7, &kBgr24, &kBgr24},    {64, 48, 10, 10, &kBgr24, &kBgr24},  {101, 7, 3, 2, &kBgr24, &kBgra32},
      {17, 19, 16, 18, &kBgra32, &kBgr24},  {30, 20, 7, 5, &kIndexed8, &kBgr24}, {25, 25, 24, 3, &kBgr24, &kBgr24},
      {401, 301, 64, 48, &kBgr24, &kBgr24},
  };
  std::vector<RGBQUAD> grays(256);
  // Entry i is the gray of value i, so an 8-bit source can hold every value of the random plane
  // exactly.
  for (int i = 0; i < 256; ++i) grays[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  for (const Case& c : cases) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                   std::to_string(c.dh) + " " + c.from->name + " -> " + c.to->name + (topDown ? " top-down" : ""));
      const Plane in = RandomPlane(c.sw, c.sh, static_cast<unsigned>(c.sw * 31 + c.dw));
      Dib src(*c.from, c.sw, topDown ? -c.sh : c.sh, c.from->bits == 8 ? &grays : nullptr);
      Paint(src, in);
      Dib dst(*c.to, c.dw, c.dh);
      SetStretchBltMode(dst.dc(), HALFTONE);
      ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, c.dw, c.dh, src.dc(), 0, 0, c.sw, c.sh, SRCCOPY));
      EXPECT_EQ(Read(dst), AreaAverage(in, c.dw, c.dh));
    }
  }
}

// Row weights of 2^15 and more (a tall picture shrunk a little) take the wide sums, smaller
// ones the paired 16-bit sums; both must give the exact area average, tails included.
TEST(GdiHalftone, ShrinkRowWeightsOfEveryWidth) {
  struct Case {
    // On the common grid a source row spans dh units, so 32771 lies just above 2^15 = 32768 and
    // 32767 just below. The widths make rows of 21, 69 and 15 channel bytes, none a multiple of 8,
    // which leaves a tail after any block of 8 or 16.
    int w, sh, dh;
  } cases[] = {{7, 40000, 32771}, {7, 40000, 32767}, {23, 900, 700}, {5, 300, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dh));
    const Plane in = RandomPlane(c.w, c.sh, static_cast<unsigned>(c.dh));
    Dib src(kBgr24, c.w, c.sh), dst(kBgr24, c.w, c.dh);
    Paint(src, in);
    SetStretchBltMode(dst.dc(), HALFTONE);
    ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, c.w, c.dh, src.dc(), 0, 0, c.w, c.sh, SRCCOPY));
    // Columns keep their width, so each is averaged over its rows alone.
    Plane want(c.dh, std::vector<int>(c.w));
    for (int t = 0; t < c.dh; ++t) {
      // Target row t covers the units from lo up to but not including hi, and source row y covers
      // those from y * dh to (y + 1) * dh.
      const int64_t lo = int64_t{t} * c.sh, hi = lo + c.sh;
      for (int x = 0; x < c.w; ++x) {
        int64_t num = 0;
        // The last row comes from hi - 1 because hi is excluded. For 300 rows to 7, target row 0
        // covers units 0 to 299 and so source rows 0 to 42. Row 42 spans units 294 to 300 and
        // counts for 6 of its 7.
        for (int64_t y = lo / c.dh; y <= (hi - 1) / c.dh; ++y) {
          num += Overlap(y * c.dh, (y + 1) * c.dh, lo, hi) * in[y][x];
        }
        // The overlaps of one target row always add up to sh, so the divisor is known without
        // summing it.
        want[t][x] = static_cast<int>((2 * num + c.sh) / (2 * int64_t{c.sh}));
      }
    }
    // Compared as a plain truth value, so a mismatch does not print planes of up to 32771 rows.
    EXPECT_TRUE(Read(dst) == want);
  }
}

// The area average of one channel, visiting only the source pixels under each target
// pixel, for pictures too large for AreaAverage.
Plane CoveredAverage(const Plane& src, int dw, int dh) {
  // Uses the same grid and rounding as AreaAverage, but works out the first and last source pixel
  // instead of testing them all. Shrinking 1500 columns to 7, the first target covers units 0 to
  // 1499 at 7 units a column, so it visits columns 0 to 214 and skips the rest.
  const int sh = static_cast<int>(src.size()), sw = static_cast<int>(src[0].size());
  Plane out(dh, std::vector<int>(dw));
  for (int ty = 0; ty < dh; ++ty) {
    const int64_t ylo = int64_t{ty} * sh, yhi = ylo + sh;
    for (int tx = 0; tx < dw; ++tx) {
      const int64_t xlo = int64_t{tx} * sw, xhi = xlo + sw;
      int64_t num = 0, den = 0;
      for (int64_t y = ylo / dh; y <= (yhi - 1) / dh; ++y) {
        const int64_t oy = Overlap(y * dh, (y + 1) * dh, ylo, yhi);
        for (int64_t x = xlo / dw; x <= (xhi - 1) / dw; ++x) {
          const int64_t o = oy * Overlap(x * dw, (x + 1) * dw, xlo, xhi);
          num += o * src[y][x];
          den += o;
        }
      }
      out[ty][tx] = static_cast<int>((2 * num + den) / (2 * den));
    }
  }
  return out;
}

// Photo-like shrinks, each channel with its own values: every channel is its own exact
// area average, whatever the ratio between the sides.
TEST(GdiHalftone, ShrinkColourPicturesToTheirAreaAverage) {
  struct Case {
    // The ratios differ between the sides, as in 500 x 375 to 499 x 3, so a mix-up of the
    // horizontal and vertical weights would show.
    int sw, sh, dw, dh;
    const Format* from;
  } cases[] = {
      {700, 500, 160, 120, &kBgr24}, {641, 481, 640, 480, &kBgr24}, {1203, 17, 640, 5, &kBgr24},
      {333, 250, 64, 47, &kBgra32}, {500, 375, 499, 3, &kBgra32},
      // Hundreds of source pixels under each target pixel, across and down.
      {1500, 40, 7, 3, &kBgr24},     {20, 1500, 7, 5, &kBgr24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh) + " " + c.from->name);
    Plane planes[3];
    // The seeds lie 977 apart, so the three planes differ and swapped or mixed channels cannot
    // pass unnoticed.
    for (int k = 0; k < 3; ++k) planes[k] = RandomPlane(c.sw, c.sh, static_cast<unsigned>(c.sw + 977 * k));
    Dib src(*c.from, c.sw, c.sh);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) src.Set(x, y, RGB(planes[0][y][x], planes[1][y][x], planes[2][y][x]));
    Dib dst(kBgr24, c.dw, c.dh);
    SetStretchBltMode(dst.dc(), HALFTONE);
    ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, c.dw, c.dh, src.dc(), 0, 0, c.sw, c.sh, SRCCOPY));
    Plane want[3];
    for (int k = 0; k < 3; ++k) want[k] = CoveredAverage(planes[k], c.dw, c.dh);
    int wrong = 0;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        const COLORREF got = dst.Get(x, y);
        // The order red, green, blue matches the order in which the planes went into RGB above.
        const int channels[3] = {GetRValue(got), GetGValue(got), GetBValue(got)};
        for (int k = 0; k < 3; ++k) {
          // Every mismatch raises the count, but only the first five are printed. The order of the
          // two conditions matters: the count goes up only when the channel is wrong.
          if (channels[k] != want[k][y][x] && ++wrong <= 5) {
            ADD_FAILURE() << "channel " << k << " at " << x << "," << y << ": " << channels[k] << ", not "
                          << want[k][y][x];
          }
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(GdiHalftone, ShrinkKeepsChannelsApart) {
  Dib src(kBgr24, 3, 1), dst(kBgr24, 1, 1);
  src.Set(0, 0, RGB(255, 0, 30));
  src.Set(1, 0, RGB(0, 255, 60));
  src.Set(2, 0, RGB(0, 0, 90));
  SetStretchBltMode(dst.dc(), HALFTONE);
  ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 1, 1, src.dc(), 0, 0, 3, 1, SRCCOPY));
  // Red and green are each 255 / 3 = 85, and blue is (30 + 60 + 90) / 3 = 60.
  EXPECT_EQ(dst.Get(0, 0), RGB(85, 85, 60));
}

TEST(GdiHalftone, EnlargeInterpolates) {
  // Pixel centres are matched: target x reads the source at (x + 0.5) * sw / dw - 0.5, held at the
  // edge pixels. For {0, 255} widened to 4 the positions are -0.25, 0.25, 0.75 and 1.25, which
  // give 0, 63.75, 191.25 and 255, rounded to 0, 64, 191 and 255. In the 3 x 3 case the middle
  // falls halfway and 127.5 rounds up to 128.
  struct Case {
    const char* what;
    Plane in;
    int dw, dh;
    Plane out;
  } cases[] = {
      {"row", {{0, 255}}, 4, 1, {{0, 64, 191, 255}}},
      {"column", {{0}, {255}}, 1, 4, {{0}, {64}, {191}, {255}}},
      {"centre of four", {{0, 255}, {255, 0}}, 3, 3, {{0, 128, 255}, {128, 128, 128}, {255, 128, 0}}},
      {"flat stays flat", {{77, 77}, {77, 77}}, 5, 3, Plane(3, std::vector<int>(5, 77))},
      {"one pixel", {{200}}, 3, 2, Plane(2, std::vector<int>(3, 200))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Stretch(c.in, kBgr24, false, kBgr24, false, c.dw, c.dh, HALFTONE), c.out);
  }

  // A ramp enlarged stays a ramp: never decreasing, ending at its own end values.
  Plane ramp(1, std::vector<int>(5));
  for (int i = 0; i < 5; ++i) ramp[0][i] = i * 60;
  const Plane big = Stretch(ramp, kBgr24, false, kBgr24, true, 17, 1, HALFTONE);
  EXPECT_EQ(big[0].front(), 0);
  EXPECT_EQ(big[0].back(), 240);
  for (int i = 1; i < 17; ++i) EXPECT_LE(big[0][i - 1], big[0][i]) << i;
  // The middle of the ramp must really rise. Picking pixels would take source pixel 2 for both of
  // these columns and leave them equal.
  EXPECT_GT(big[0][8] - big[0][7], 0);
}

TEST(GdiHalftone, ShrinkOneWayEnlargeTheOther) {
  // Columns are constant, so rows enlarge unchanged and each row is the average across.
  Plane in(2, std::vector<int>{0, 90, 255});
  // The width shrinks from 3 to 2 and is averaged while the height grows from 2 to 5. The next
  // case is the reverse: pairs of rows average to 15 and 35 while the width grows.
  EXPECT_EQ(Stretch(in, kBgr24, false, kBgr24, false, 2, 5, HALFTONE), Plane(5, std::vector<int>({30, 200})));
  Plane tall{{10, 10}, {20, 20}, {30, 30}, {40, 40}};
  EXPECT_EQ(Stretch(tall, kBgr24, false, kBgr24, false, 3, 2, HALFTONE), Plane({{15, 15, 15}, {35, 35, 35}}));
}

TEST(GdiHalftone, IndexedTargetTakesTheNearestEntry) {
  std::vector<RGBQUAD> table = {{0, 0, 0, 0}, {100, 100, 100, 0}, {255, 255, 255, 0}};
  Dib src(kBgr24, 2, 1), dst(kIndexed8, 1, 1, &table);
  src.Set(0, 0, Gray(60));
  src.Set(1, 0, Gray(160));  // average 110
  SetStretchBltMode(dst.dc(), HALFTONE);
  ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 1, 1, src.dc(), 0, 0, 2, 1, SRCCOPY));
  // Checks the stored index instead of the colour: 110 is 10 away from entry 1 and 110 or more
  // from the others.
  EXPECT_EQ(dst.bits()[0], 1);
}

TEST(GdiStretch, OtherModesPickPixels) {
  const Plane row{{10, 20, 30, 40}};
  for (int mode : {BLACKONWHITE, WHITEONBLACK, COLORONCOLOR}) {
    SCOPED_TRACE(mode);
    // The pixel under the centre of each target pixel is taken. For 4 to 2 the centres fall at 1.0
    // and 3.0, so pixels 1 and 3 are picked; for 2 to 4 they fall at 0.25, 0.75, 1.25 and 1.75, so
    // each pixel appears twice; for 3 to 2 they fall at 0.75 and 2.25, which skips the middle row.
    EXPECT_EQ(Stretch(row, kBgr24, false, kBgr24, false, 2, 1, mode), Plane({{20, 40}}));
    EXPECT_EQ(Stretch({{10, 20}}, kBgr24, false, kBgr24, false, 4, 1, mode), Plane({{10, 10, 20, 20}}));
    EXPECT_EQ(Stretch({{10}, {20}, {30}}, kBgr24, true, kBgr24, false, 1, 2, mode), Plane({{10}, {30}}));
  }
}

// What a rectangle draws where it is inside the target does not depend on how much of it
// lies outside.
TEST(GdiStretch, ClippingLeavesVisiblePixelsAsTheyWouldBe) {
  const Plane in = RandomPlane(40, 30, 7);
  for (int mode : {HALFTONE, COLORONCOLOR}) {
    // From a 40 x 30 source the first size shrinks and the second enlarges, so both ways of
    // smoothing are clipped.
    for (auto [dw, dh] : {std::pair{13, 9}, {90, 70}}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(dw) + "x" + std::to_string(dh));
      Dib src(kBgr24, 40, 30);
      Paint(src, in);
      Dib whole(kBgr24, dw, dh);
      SetStretchBltMode(whole.dc(), mode);
      ASSERT_TRUE(StretchBlt(whole.dc(), 0, 0, dw, dh, src.dc(), 0, 0, 40, 30, SRCCOPY));
      const Plane full = Read(whole);

      // Target smaller than the rectangle, which starts above and left of it.
      Dib part(kBgr24, 6, 5);
      part.Fill(Gray(1));
      SetStretchBltMode(part.dc(), mode);
      // The rectangle starts at -ox, -oy, so pixel (0, 0) of the part is pixel (ox, oy) of the
      // whole. At 13 x 9 that is (6, 4).
      const int ox = dw / 2, oy = dh / 2;
      ASSERT_TRUE(StretchBlt(part.dc(), -ox, -oy, dw, dh, src.dc(), 0, 0, 40, 30, SRCCOPY));
      const Plane got = Read(part);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
          const int fx = x + ox, fy = y + oy;
          const int want = fx < dw && fy < dh ? full[fy][fx] : 1;
          EXPECT_EQ(got[y][x], want) << x << "," << y;
        }
    }
  }
}

TEST(GdiStretch, SourceOutsideItsBitmapLeavesTargetAlone) {
  Dib src(kBgr24, 2, 2), dst(kBgr24, 4, 4);
  src.Fill(Gray(200));
  dst.Fill(Gray(5));
  // One pixel to the left of and above the source: those target pixels are not drawn.
  ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 3, 3, src.dc(), -1, -1, SRCCOPY));
  // Target pixel (x, y) reads source (x - 1, y - 1). Row 0 and column 0 therefore fall outside the
  // source, and row 3 and column 3 outside the 3 x 3 rectangle; all keep their 5.
  const Plane want{{5, 5, 5, 5}, {5, 200, 200, 5}, {5, 200, 200, 5}, {5, 5, 5, 5}};
  EXPECT_EQ(Read(dst), want);

  // Wholly outside, or of no size: nothing happens and nothing fails.
  ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 2, src.dc(), 5, 5, SRCCOPY));
  ASSERT_TRUE(BitBlt(dst.dc(), 10, 10, 2, 2, src.dc(), 0, 0, SRCCOPY));
  ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 0, 2, src.dc(), 0, 0, SRCCOPY));
  SetStretchBltMode(dst.dc(), HALFTONE);
  ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 4, 4, src.dc(), 0, 0, 0, 0, SRCCOPY));
  EXPECT_EQ(Read(dst), want);

  // Smoothing a partly outside source averages only what is there.
  Dib one(kBgr24, 1, 1);
  SetStretchBltMode(one.dc(), HALFTONE);
  src.Set(0, 0, Gray(100));
  // The source columns run from -2 to 1 and only 0 and 1 exist, so the result is (100 + 200) / 2 =
  // 150. Counting the missing two as black would give 75.
  ASSERT_TRUE(StretchBlt(one.dc(), 0, 0, 1, 1, src.dc(), -2, 0, 4, 1, SRCCOPY));
  EXPECT_EQ(one.Get(0, 0), Gray(150));
}

TEST(GdiStretch, AbsurdRectanglesFinishQuickly) {
  Dib src(kBgr24, 3, 3), dst(kBgr24, 5, 5);
  src.Fill(Gray(9));
  for (int mode : {HALFTONE, COLORONCOLOR}) {
    SetStretchBltMode(dst.dc(), mode);
    // With sizes near the ends of int, start plus size no longer fits an int, and INT_MIN cannot
    // be negated in one. The work must also follow the pixels that can be seen, since a loop over
    // the requested rectangle would not end in reasonable time.
    for (auto [w, h, sw, sh] : {std::tuple{INT_MAX, INT_MAX, 3, 3}, {3, 3, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, 3, 3},
                                {5, 5, INT_MIN, INT_MIN}, {INT_MAX, 1, INT_MIN, 1}, {2, 2, 1 << 30, 3}}) {
      SCOPED_TRACE(std::to_string(w) + " " + std::to_string(sw));
      dst.Fill(Gray(0));
      EXPECT_TRUE(StretchBlt(dst.dc(), 0, 0, w, h, src.dc(), 0, 0, sw, sh, SRCCOPY));
      // Here the positions are extreme too. The call must succeed even where nothing lands on the
      // target.
      EXPECT_TRUE(StretchBlt(dst.dc(), INT_MIN, INT_MAX, w, h, src.dc(), INT_MAX, INT_MIN, sw, sh, SRCCOPY));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
          const int v = GetRValue(dst.Get(x, y));
          // The source is all 9 and the target was 0, so no average or interpolation can give
          // another value; anything else would have come from outside the source.
          EXPECT_TRUE(v == 0 || v == 9) << v;
        }
    }
  }
}

TEST(GdiStretch, NegativeSizesMirror) {
  const Plane in{{1, 2, 3}, {4, 5, 6}};
  struct Case {
    // With a negative size the start is the edge the rectangle extends back from: x = 3 with width
    // -3 covers columns 2, 1 and 0. Mirroring both source and target cancels out.
    int x, y, w, h, sx, sy, sw, sh;
    Plane out;
  } cases[] = {
      {0, 0, 3, 2, 0, 0, 3, 2, {{1, 2, 3}, {4, 5, 6}}},
      {3, 0, -3, 2, 0, 0, 3, 2, {{3, 2, 1}, {6, 5, 4}}},
      {0, 0, 3, 2, 3, 0, -3, 2, {{3, 2, 1}, {6, 5, 4}}},
      {3, 0, -3, 2, 3, 0, -3, 2, {{1, 2, 3}, {4, 5, 6}}},
      {0, 2, 3, -2, 0, 0, 3, 2, {{4, 5, 6}, {1, 2, 3}}},
      {3, 2, -3, -2, 0, 0, 3, 2, {{6, 5, 4}, {3, 2, 1}}},
  };
  // The sizes match, so smoothing must also give back the exact pixels.
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(c.w) + "," + std::to_string(c.h) + " from " +
                   std::to_string(c.sw) + "," + std::to_string(c.sh));
      Dib src(kBgr24, 3, 2), dst(kBgr24, 3, 2);
      Paint(src, in);
      SetStretchBltMode(dst.dc(), mode);
      ASSERT_TRUE(StretchBlt(dst.dc(), c.x, c.y, c.w, c.h, src.dc(), c.sx, c.sy, c.sw, c.sh, SRCCOPY));
      EXPECT_EQ(Read(dst), c.out);
    }
  }
  // Mirrored while shrinking.
  Dib src(kBgr24, 4, 1), dst(kBgr24, 2, 1);
  Paint(src, {{0, 10, 100, 200}});
  SetStretchBltMode(dst.dc(), HALFTONE);
  ASSERT_TRUE(StretchBlt(dst.dc(), 2, 0, -2, 1, src.dc(), 0, 0, 4, 1, SRCCOPY));
  // The pairs average to 5 and 150 from left to right, and the mirrored target swaps them.
  EXPECT_EQ(Read(dst), Plane({{150, 5}}));
}

// A bottom-up DIB's source rectangle is counted from its bottom row, a top-down one's from
// its top row; either way the picture is drawn upright.
TEST(GdiStretchDIBits, SourceRowsFollowTheRowOrder) {
  constexpr int kW = 3, kH = 4;
  for (int sign : {1, -1}) {
    SCOPED_TRACE(sign < 0 ? "top-down" : "bottom-up");
    Dib src(kBgr24, kW, kH * sign);
    Plane in(kH, std::vector<int>(kW));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) in[y][x] = 10 * y + x;
    Paint(src, in);
    Info info(kBgr24, kW, kH * sign);

    // One row at a time into a one-row bitmap.
    for (int r = 0; r < kH; ++r) {
      Dib line(kBgr24, kW, 1);
      // Picture row r, counted from the top, is row kH - r - 1 from the bottom: the top row of
      // four is 3 in a bottom-up source and 0 in a top-down one.
      const int sy = sign > 0 ? kH - r - 1 : r;
      ASSERT_EQ(StretchDIBits(line.dc(), 0, 0, kW, 1, 0, sy, kW, 1, src.bits(), info.get(), DIB_RGB_COLORS, SRCCOPY),
                1);
      EXPECT_EQ(Read(line), Plane({in[r]})) << r;
    }

    // Picture rows 1 and 2, columns 1 and 2, at 1:1.
    Dib part(kBgr24, 2, 2);
    // A bottom-up rectangle starts at its lowest row, here picture row 2, which is 4 - 1 - 2 = 1
    // from the bottom. Each value is ten times its row plus its column, so the part must read 11,
    // 12, 21, 22.
    const int sy = sign > 0 ? kH - 1 - 2 : 1;
    ASSERT_EQ(StretchDIBits(part.dc(), 0, 0, 2, 2, 1, sy, 2, 2, src.bits(), info.get(), DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(Read(part), Plane({{11, 12}, {21, 22}}));

    // The whole picture upside down.
    Dib flipped(kBgr24, kW, kH);
    // Starting at kH with a height of -kH takes the source rows in reverse. The return value is
    // still the positive number of rows.
    ASSERT_EQ(StretchDIBits(flipped.dc(), 0, 0, kW, kH, 0, kH, kW, -kH, src.bits(), info.get(), DIB_RGB_COLORS,
                            SRCCOPY),
              kH);
    EXPECT_EQ(Read(flipped), Plane(in.rbegin(), in.rend()));
  }
}

TEST(GdiStretchDIBits, ShrinksLargeRowsIntoATarget) {
  // The conversion path: a 24-bit DIB stretched into a smaller 24-bit bitmap.
  const Plane in = RandomPlane(120, 90, 3);
  Dib src(kBgr24, 120, 90);
  Paint(src, in);
  Info info(kBgr24, 120, 90);
  Dib dst(kBgr24, 64, 48);
  SetStretchBltMode(dst.dc(), HALFTONE);
  SetBrushOrgEx(dst.dc(), 0, 0, nullptr);
  // The return value counts the 90 source rows, not the 48 drawn.
  ASSERT_EQ(StretchDIBits(dst.dc(), 0, 0, 64, 48, 0, 0, 120, 90, src.bits(), info.get(), DIB_RGB_COLORS, SRCCOPY), 90);
  EXPECT_EQ(Read(dst), AreaAverage(in, 64, 48));
}

TEST(GdiBitBlt, OntoItself) {
  Dib d(kBgr24, 5, 1);
  Paint(d, {{1, 2, 3, 4, 5}});
  // Source and target overlap by three pixels. Copying in place from left to right would read
  // pixels already overwritten and spread the 1 over the whole row.
  ASSERT_TRUE(BitBlt(d.dc(), 1, 0, 4, 1, d.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(Read(d), Plane({{1, 1, 2, 3, 4}}));
  // The shift now goes the other way, where copying from right to left would spread the last pixel
  // instead.
  ASSERT_TRUE(BitBlt(d.dc(), 0, 0, 4, 1, d.dc(), 1, 0, SRCCOPY));
  EXPECT_EQ(Read(d), Plane({{1, 2, 3, 4, 4}}));
  Info info(kBgr24, 5, 1);
  // The source pointer is the target's own pixel memory, so the overlap has to be handled here
  // too. A plain forward copy would read column 2 after writing it and end in 1 instead of 3.
  ASSERT_EQ(StretchDIBits(d.dc(), 2, 0, 3, 1, 0, 0, 3, 1, d.bits(), info.get(), DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(Read(d), Plane({{1, 2, 1, 2, 3}}));
}

}  // namespace
