// Pixel layouts: how each reads and writes a colour, and copies between every pair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/gdi/gdi.h"
#include "tests/compat/gdi/dib_fixture.h"

using namespace gditest;

namespace {

std::string Hex(COLORREF c) {
  char s[16];
  std::snprintf(s, sizeof s, "%06X", c);
  return s;
}

// Raw pixel bytes, as stored, read back as a colour.
TEST(GdiPixels, DecodeTable) {
  struct Case {
    Format format;
    int x;
    std::vector<uint8_t> row;  // first bytes of the picture's top row
    COLORREF expected;
  } cases[] = {
      {kIndexed1, 0, {0x80}, RGB(255, 255, 255)},
      {kIndexed1, 7, {0x01}, RGB(255, 255, 255)},
      {kIndexed1, 6, {0x01}, RGB(0, 0, 0)},
      {kIndexed1, 9, {0x00, 0x40}, RGB(255, 255, 255)},
      {kIndexed4, 0, {0x25}, RGB(255, 0, 0)},   // high nibble first: index 2
      {kIndexed4, 1, {0x25}, RGB(255, 255, 0)},  // low nibble: index 5
      {kIndexed8, 2, {0, 0, 4}, RGB(0, 0, 255)},
      {kIndexed8, 0, {255}, RGB(255, 255, 255)},
      {kRgb555, 0, {0x00, 0x7C}, RGB(255, 0, 0)},
      {kRgb555, 0, {0xE0, 0x03}, RGB(0, 255, 0)},
      {kRgb555, 0, {0x10, 0x00}, RGB(0, 0, 132)},  // 16 of 31
      {kRgb555, 1, {0, 0, 0xFF, 0xFF}, RGB(255, 255, 255)},  // the top bit is not a colour
      {kRgb565, 0, {0x00, 0xF8}, RGB(255, 0, 0)},
      {kRgb565, 0, {0x00, 0x04}, RGB(0, 130, 0)},  // 32 of 63
      {kRgb565, 0, {0x01, 0x00}, RGB(0, 0, 8)},    // 1 of 31
      {kRgb444, 0, {0xF0, 0x00}, RGB(0, 255, 0)},
      {kRgb444, 0, {0x08, 0x00}, RGB(0, 0, 136)},
      {kBgr24, 1, {0, 0, 0, 1, 2, 3}, RGB(3, 2, 1)},
      {kBgra32, 0, {1, 2, 3, 4}, RGB(3, 2, 1)},
      {kRgb101010, 0, {0x00, 0x00, 0xF0, 0x3F}, RGB(255, 0, 0)},
      {kRgb101010, 0, {0x00, 0x00, 0x00, 0x20}, RGB(128, 0, 0)},
      {kRgb101010, 0, {0xFF, 0x03, 0x00, 0x00}, RGB(0, 0, 255)},
  };
  for (const Case& c : cases) {
    for (int height : {2, -2}) {
      SCOPED_TRACE(std::string(c.format.name) + " x=" + std::to_string(c.x) + " height " + std::to_string(height));
      Dib d(c.format, 16, height);
      ASSERT_TRUE(d.ok());
      std::memcpy(d.row(0), c.row.data(), c.row.size());
      EXPECT_EQ(Hex(d.Get(c.x, 0)), Hex(c.expected));
      EXPECT_EQ(d.Get(c.x, 1), RGB(0, 0, 0));  // the other row stays black
    }
  }
}

// A colour written into each layout, as stored bytes.
TEST(GdiPixels, EncodeTable) {
  struct Case {
    Format format;
    int x;
    COLORREF color;
    std::vector<uint8_t> row;  // expected first bytes of the top row
    COLORREF readBack;
  } cases[] = {
      {kIndexed1, 0, RGB(200, 200, 200), {0x80, 0x00}, RGB(255, 255, 255)},
      {kIndexed1, 9, RGB(255, 255, 255), {0x00, 0x40}, RGB(255, 255, 255)},
      {kIndexed1, 1, RGB(90, 60, 60), {0x00, 0x00}, RGB(0, 0, 0)},
      {kIndexed4, 0, RGB(250, 10, 10), {0x20, 0x00}, RGB(255, 0, 0)},
      {kIndexed4, 3, RGB(0, 0, 255), {0x00, 0x04}, RGB(0, 0, 255)},
      // Nearest entry of the table: black, white, red, green, blue, yellow, then grays.
      {kIndexed8, 1, RGB(128, 128, 129), {0x00, 128}, RGB(128, 128, 128)},
      {kIndexed8, 0, RGB(240, 240, 20), {5}, RGB(255, 255, 0)},
      {kRgb555, 0, RGB(255, 0, 0), {0x00, 0x7C}, RGB(255, 0, 0)},
      {kRgb555, 0, RGB(0, 0, 128), {0x10, 0x00}, RGB(0, 0, 132)},
      {kRgb555, 0, RGB(0, 4, 0), {0x00, 0x00}, RGB(0, 0, 0)},
      {kRgb555, 0, RGB(0, 5, 0), {0x20, 0x00}, RGB(0, 8, 0)},  // rounds to the nearest step
      {kRgb565, 0, RGB(0, 128, 0), {0x00, 0x04}, RGB(0, 130, 0)},
      {kRgb565, 1, RGB(255, 255, 255), {0, 0, 0xFF, 0xFF}, RGB(255, 255, 255)},
      {kRgb444, 0, RGB(0, 0, 136), {0x08, 0x00}, RGB(0, 0, 136)},
      {kBgr24, 1, RGB(3, 2, 1), {0, 0, 0, 1, 2, 3}, RGB(3, 2, 1)},
      {kBgra32, 1, RGB(3, 2, 1), {0, 0, 0, 0, 1, 2, 3, 0}, RGB(3, 2, 1)},
      {kRgb101010, 0, RGB(255, 0, 0), {0x00, 0x00, 0xF0, 0x3F}, RGB(255, 0, 0)},
      {kRgb101010, 0, RGB(0, 0, 1), {0x04, 0x00, 0x00, 0x00}, RGB(0, 0, 1)},
  };
  for (const Case& c : cases) {
    for (int height : {2, -2}) {
      SCOPED_TRACE(std::string(c.format.name) + " " + Hex(c.color) + " height " + std::to_string(height));
      Dib d(c.format, 16, height);
      ASSERT_TRUE(d.ok());
      EXPECT_EQ(Hex(SetPixel(d.dc(), c.x, 0, c.color)), Hex(c.readBack));
      EXPECT_EQ(std::vector<uint8_t>(d.row(0), d.row(0) + c.row.size()), c.row);
      EXPECT_EQ(Hex(d.Get(c.x, 0)), Hex(c.readBack));
      for (int x = 0; x < 16; ++x) EXPECT_EQ(d.Get(x, 1), RGB(0, 0, 0));
    }
  }
}

// Neighbouring pixels of sub-byte layouts keep their bits when one is written.
TEST(GdiPixels, SubBytePixelsAreIndependent) {
  for (const Format& f : {kIndexed1, kIndexed4}) {
    SCOPED_TRACE(f.name);
    Dib d(f, 11, 1);
    for (int x = 0; x < 11; ++x) d.Set(x, 0, x % 3 == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0));
    for (int x = 0; x < 11; ++x) EXPECT_EQ(d.Get(x, 0), x % 3 == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x;
  }
}

TEST(GdiPixels, OutsideTheBitmap) {
  Dib d(kBgr24, 3, 2);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 0}}) {
    EXPECT_EQ(d.Get(x, y), CLR_INVALID);
    EXPECT_EQ(SetPixel(d.dc(), x, y, RGB(1, 2, 3)), CLR_INVALID);
  }
}

const Format* const kAllFormats[] = {&kIndexed1, &kIndexed4,  &kIndexed8, &kRgb555,   &kRgb565,
                                     &kRgb444,   &kBgr24,     &kBgra32,   &kRgb101010};

// Colours that every layout except the 1-bit one holds exactly.
const COLORREF kExact[] = {RGB(0, 0, 0),     RGB(255, 255, 255), RGB(255, 0, 0),
                           RGB(0, 255, 0),   RGB(0, 0, 255),     RGB(255, 255, 0)};

COLORREF PictureColor(int x, int y, bool mono) {
  const int i = (x + 2 * y) % 6;
  return mono ? (i % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0)) : kExact[i];
}

// Every pair of layouts, both row orders each, through BitBlt, StretchBlt at 1:1 in both
// stretch modes and StretchDIBits: the picture arrives unchanged and upright, and what
// lies outside the target rectangle is not touched.
TEST(GdiPixels, CopyBetweenEveryPairOfLayouts) {
  constexpr int kW = 9, kH = 3;
  for (const Format* from : kAllFormats) {
    for (const Format* to : kAllFormats) {
      for (int fromSign : {1, -1}) {
        for (int toSign : {1, -1}) {
          const bool mono = from->bits == 1 || to->bits == 1;
          SCOPED_TRACE(std::string(from->name) + (fromSign < 0 ? " top-down" : "") + " -> " + to->name +
                       (toSign < 0 ? " top-down" : ""));
          Dib src(*from, kW, kH * fromSign);
          ASSERT_TRUE(src.ok());
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) src.Set(x, y, PictureColor(x, y, mono));

          for (int way = 0; way < 4; ++way) {
            SCOPED_TRACE(way);
            Dib dst(*to, kW + 2, (kH + 2) * toSign);
            ASSERT_TRUE(dst.ok());
            dst.Fill(RGB(255, 255, 255));
            if (way == 0) {
              ASSERT_TRUE(BitBlt(dst.dc(), 1, 1, kW, kH, src.dc(), 0, 0, SRCCOPY));
            } else if (way == 1 || way == 2) {
              SetStretchBltMode(dst.dc(), way == 1 ? COLORONCOLOR : HALFTONE);
              ASSERT_TRUE(StretchBlt(dst.dc(), 1, 1, kW, kH, src.dc(), 0, 0, kW, kH, SRCCOPY));
            } else {
              Info info(*from, kW, kH * fromSign);
              SetStretchBltMode(dst.dc(), HALFTONE);
              ASSERT_EQ(StretchDIBits(dst.dc(), 1, 1, kW, kH, 0, 0, kW, kH, src.bits(), info.get(), DIB_RGB_COLORS,
                                      SRCCOPY),
                        kH);
            }
            for (int y = 0; y < kH + 2; ++y) {
              for (int x = 0; x < kW + 2; ++x) {
                const bool inside = x >= 1 && x <= kW && y >= 1 && y <= kH;
                const COLORREF want = inside ? PictureColor(x - 1, y - 1, mono) : RGB(255, 255, 255);
                ASSERT_EQ(Hex(dst.Get(x, y)), Hex(want)) << "at " << x << "," << y;
              }
            }
          }
        }
      }
    }
  }
}

// Colours that some layout cannot hold come out as that layout's nearest value.
TEST(GdiPixels, ReducedColours) {
  struct Case {
    Format to;
    COLORREF in, out;
  } cases[] = {
      {kRgb555, RGB(100, 150, 200), RGB(99, 148, 197)},
      {kRgb565, RGB(100, 150, 200), RGB(99, 150, 197)},
      {kRgb444, RGB(100, 150, 200), RGB(102, 153, 204)},
      {kIndexed8, RGB(100, 150, 200), RGB(150, 150, 150)},
      {kIndexed4, RGB(30, 30, 200), RGB(0, 0, 255)},
      {kIndexed1, RGB(100, 150, 200), RGB(255, 255, 255)},
      {kRgb101010, RGB(100, 150, 200), RGB(100, 150, 200)},
  };
  Dib src(kBgr24, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.name);
    src.Set(0, 0, c.in);
    Dib dst(c.to, 1, 1);
    ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 1, 1, src.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(Hex(dst.Get(0, 0)), Hex(c.out));
  }
}

// The fourth byte of 32-bit pixels travels only between 32-bit bitmaps.
TEST(GdiPixels, AlphaByte) {
  Dib a(kBgra32, 2, 1), b(kBgra32, 2, 1), c(kBgr24, 2, 1), d(kBgra32, 2, 1);
  const uint8_t px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  std::memcpy(a.bits(), px, 8);
  ASSERT_TRUE(BitBlt(b.dc(), 0, 0, 2, 1, a.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(std::vector<uint8_t>(b.bits(), b.bits() + 8), std::vector<uint8_t>(px, px + 8));

  ASSERT_TRUE(BitBlt(c.dc(), 0, 0, 2, 1, a.dc(), 0, 0, SRCCOPY));
  std::memset(d.bits(), 0xEE, 8);
  ASSERT_TRUE(BitBlt(d.dc(), 0, 0, 2, 1, c.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(std::vector<uint8_t>(d.bits(), d.bits() + 8), (std::vector<uint8_t>{10, 20, 30, 0, 50, 60, 70, 0}));

  // Smoothing averages it like a colour.
  Dib one(kBgra32, 1, 1);
  SetStretchBltMode(one.dc(), HALFTONE);
  ASSERT_TRUE(StretchBlt(one.dc(), 0, 0, 1, 1, a.dc(), 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(std::vector<uint8_t>(one.bits(), one.bits() + 4), (std::vector<uint8_t>{30, 40, 50, 60}));
}

}  // namespace
