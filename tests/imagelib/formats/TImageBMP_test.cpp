#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "imagelib/formats/TImageBMP.h"
#include "tests/imagelib/formats/FormatTestSupport.h"

namespace {

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A BMP file (or resource) written byte by byte.
struct BmpRecipe {
  bool fileHeader = true;
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t clrUsed = 0;
  std::vector<RGBQUAD> table;  // written as 3-byte entries for a 12-byte header
  std::vector<uint32_t> masks;  // inside headers of 52 bytes and more, else behind the header
  size_t gap = 0;               // bytes between the table and the bits
  int64_t offsetDelta = 0;      // the file's bits offset, relative to where the bits are
  Bytes pixels;
};

Bytes MakeBmp(const BmpRecipe& s) {
  const size_t at = s.fileHeader ? 14 : 0;
  Bytes b(at + s.headerSize, 0);
  Put32(b, at, s.headerSize);
  if (s.headerSize == 12) {
    Put16(b, at + 4, uint32_t(s.width));
    Put16(b, at + 6, uint32_t(s.height));
    Put16(b, at + 8, 1);
    Put16(b, at + 10, s.bits);
  } else {
    Put32(b, at + 4, uint32_t(s.width));
    Put32(b, at + 8, uint32_t(s.height));
    Put16(b, at + 12, 1);
    Put16(b, at + 14, s.bits);
    Put32(b, at + 16, s.compression);
    Put32(b, at + 32, s.clrUsed);
    for (size_t i = 0; i < s.masks.size() && s.headerSize >= 52; ++i) Put32(b, at + 40 + 4 * i, s.masks[i]);
  }
  if (s.headerSize == 40)
    for (uint32_t m : s.masks) {
      b.resize(b.size() + 4);
      Put32(b, b.size() - 4, m);
    }
  for (const RGBQUAD& q : s.table) {
    b.push_back(q.rgbBlue);
    b.push_back(q.rgbGreen);
    b.push_back(q.rgbRed);
    if (s.headerSize != 12) b.push_back(0);
  }
  b.resize(b.size() + s.gap, 0xAB);
  const size_t bitsAt = b.size();
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  if (s.fileHeader) {
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(int64_t(bitsAt) + s.offsetDelta));
  }
  return b;
}

// One row of bit-field (or plain) pixels of `bits` each, as stored.
Bytes OneRowBmp(uint32_t headerSize, uint16_t bits, uint32_t compression, std::vector<uint32_t> masks,
                Bytes pixels, int32_t width) {
  BmpRecipe s;
  s.headerSize = headerSize;
  s.width = width;
  s.height = 1;
  s.bits = bits;
  s.compression = compression;
  s.masks = std::move(masks);
  s.pixels = std::move(pixels);
  return MakeBmp(s);
}

// Rows of a 24-bit picture stored bottom-up (or top-down), colour (x, y) = f(x, y).
Bytes Rows24(int w, int h, bool topDown, uint32_t (*colour)(int, int)) {
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t{3};
  Bytes out(stride * size_t(h), 0);
  for (int j = 0; j < h; ++j) {
    const int y = topDown ? j : h - 1 - j;
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      out[stride * j + 3 * x] = uint8_t(c);
      out[stride * j + 3 * x + 1] = uint8_t(c >> 8);
      out[stride * j + 3 * x + 2] = uint8_t(c >> 16);
    }
  }
  return out;
}

uint32_t Gradient(int x, int y) { return uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | uint32_t(x + y); }

std::vector<RGBQUAD> Ramp(int n) {
  std::vector<RGBQUAD> t;
  for (int i = 0; i < n; ++i) t.push_back(RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});
  return t;
}

void ExpectGradient(const TImage& image, int w, int h) {
  ASSERT_TRUE(image.IsValid());
  ASSERT_EQ(image.GetWidth(), w);
  ASSERT_EQ(image.GetHeight(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(Rgb(image, x, y) & 0xFFFFFF, Gradient(x, y)) << x << "," << y;
}

TEST(ImageBMP, ResourceWithoutFileHeaderDecodesAndReportsItsSize) {
  BmpRecipe s;
  s.fileHeader = false;
  s.width = 5;
  s.height = 3;
  s.pixels = Rows24(5, 3, false, Gradient);
  const Bytes bytes = MakeBmp(s);
  TImageBMP image;
  int32_t w = 0, h = 0;
  EXPECT_EQ(InfoFromMemory(image, bytes, &w, &h), S_OK);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  ASSERT_EQ(LoadFromMemory(image, bytes), S_OK);
  ExpectGradient(image, 5, 3);
  EXPECT_EQ(image.GetPixelFormat(), uint32_t(kPixelRgb24));
}

TEST(ImageBMP, BottomUpAndTopDownFilesGiveTheSamePicture) {
  for (bool askTopDown : {false, true}) {
    for (bool storedTopDown : {false, true}) {
      BmpRecipe s;
      s.width = 4;
      s.height = storedTopDown ? -3 : 3;
      s.pixels = Rows24(4, 3, storedTopDown, Gradient);
      TImageBMP image;
      ASSERT_EQ(LoadFromMemory(image, MakeBmp(s), 0, askTopDown ? DWORD{kSourceTopDown} : 0u), S_OK);
      ExpectGradient(image, 4, 3);
      EXPECT_EQ(image.IsTopDown(), askTopDown);
    }
  }
}

TEST(ImageBMP, Os2EightBitFileKeepsItsThreeByteColours) {
  BmpRecipe s;
  s.headerSize = 12;
  s.width = 3;
  s.height = 2;
  s.bits = 8;
  s.table = Ramp(256);
  s.pixels = {0, 7, 255, 0, 100, 1, 2, 0};
  TImageBMP image;
  ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK);
  EXPECT_EQ(image.GetBitCount(), 8);
  ASSERT_EQ(image.GetPaletteSize(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(image.GetPalette()[i].rgbBlue, s.table[i].rgbBlue);
    EXPECT_EQ(image.GetPalette()[i].rgbGreen, s.table[i].rgbGreen);
    EXPECT_EQ(image.GetPalette()[i].rgbRed, s.table[i].rgbRed);
  }
  // Bottom row first in the file.
  EXPECT_EQ(Index8(image, 0, 1), 0);
  EXPECT_EQ(Index8(image, 1, 1), 7);
  EXPECT_EQ(Index8(image, 2, 1), 255);
  EXPECT_EQ(Index8(image, 0, 0), 100);
  EXPECT_EQ(Index8(image, 2, 0), 2);
}

TEST(ImageBMP, BitsOffsetIsFollowedOnlyWhenItPointsJustPastTheTable) {
  struct Case {
    size_t gap;
    int64_t offsetDelta;
    bool fromOffset;
  } cases[] = {{2, 0, true}, {15, 0, true}, {100, 0, false}, {0, -4, false}};
  for (const Case& c : cases) {
    BmpRecipe s;
    s.width = 2;
    s.height = 1;
    s.bits = 8;
    s.table = Ramp(4);
    s.clrUsed = 4;
    s.gap = c.gap;
    s.offsetDelta = c.offsetDelta;
    s.pixels = {3, 1, 0, 0};
    TImageBMP image;
    ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK) << c.gap;
    if (c.fromOffset) {
      EXPECT_EQ(Index8(image, 0, 0), 3) << c.gap;
      EXPECT_EQ(Index8(image, 1, 0), 1) << c.gap;
    } else if (c.gap) {
      EXPECT_EQ(Index8(image, 0, 0), 0xAB) << c.gap;  // the padding bytes
    }
  }
}

TEST(ImageBMP, LargerHeadersKeepTheirTableAndMasksInPlace) {
  for (uint32_t headerSize : {52u, 56u, 64u, 108u, 124u}) {
    BmpRecipe s;
    s.headerSize = headerSize;
    s.width = 2;
    s.height = 1;
    s.bits = 8;
    s.table = Ramp(2);
    s.clrUsed = 2;
    s.pixels = {1, 0, 0, 0};
    TImageBMP image;
    ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK) << headerSize;
    EXPECT_EQ(image.GetPaletteSize(), 2u);
    EXPECT_EQ(image.GetPalette()[1].rgbRed, s.table[1].rgbRed) << headerSize;
    EXPECT_EQ(Index8(image, 0, 0), 1) << headerSize;
  }
  // 5-6-5 masks inside a V4 header and behind a 40-byte one.
  for (uint32_t headerSize : {40u, 108u}) {
    BmpRecipe s;
    s.headerSize = headerSize;
    s.width = 2;
    s.height = 1;
    s.bits = 16;
    s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    s.pixels = {0x00, 0xF8, 0x1F, 0x00};  // pure red, pure blue
    TImageBMP image;
    ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK) << headerSize;
    EXPECT_EQ(image.GetPixelFormat(), uint32_t(kPixelRgb565)) << headerSize;
    EXPECT_EQ(image.GetScanlineConst(0)[1], 0xF8);
  }
}

TEST(ImageBMP, ColourTableIsCutToWhatTheBitsAndTheFileHold) {
  // The table keeps what the bit count can reach; the bits start behind every stored entry.
  struct Case {
    uint16_t bits;
    uint32_t clrUsed;
    int tableEntries;
    uint32_t expected;
  } cases[] = {{8, 300, 300, 256}, {4, 0, 16, 16}, {4, 200, 200, 16}, {1, 3, 3, 2}, {1, 0, 2, 2}, {8, 3, 3, 3}};
  for (const Case& c : cases) {
    BmpRecipe s;
    s.width = 1;
    s.height = 1;
    s.bits = c.bits;
    s.clrUsed = c.clrUsed;
    s.table = Ramp(c.tableEntries);
    s.pixels = {c.bits == 8 ? uint8_t(2) : uint8_t(0x80), 0, 0, 0};
    TImageBMP image;
    ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK) << c.bits << "/" << c.clrUsed;
    EXPECT_EQ(image.GetPaletteSize(), c.expected) << c.bits << "/" << c.clrUsed;
    EXPECT_EQ(image.GetScanlineConst(0)[0], s.pixels[0]) << c.bits << "/" << c.clrUsed;
    EXPECT_EQ(image.GetPalette()[1].rgbRed, s.table[1].rgbRed);
  }
  // A file that claims more entries than it stores has no room left for its rows.
  {
    BmpRecipe s;
    s.bits = 8;
    s.clrUsed = 1000;
    s.table = Ramp(256);
    s.pixels = {0, 0, 0, 0};
    TImageBMP image;
    EXPECT_EQ(LoadFromMemory(image, MakeBmp(s)), E_UNEXPECTED);
  }
  // A table that the file cuts short: the colours present are kept, the rows are missing.
  BmpRecipe s;
  s.width = 1;
  s.height = 1;
  s.bits = 8;
  s.table = Ramp(10);
  Bytes bytes = MakeBmp(s);
  TImageBMP image;
  EXPECT_EQ(LoadFromMemory(image, bytes), E_UNEXPECTED);
  EXPECT_FALSE(image.IsValid());
}

// The fourth byte of a 32-bit pixel is alpha when the file says so: with bit fields, an alpha
// mask in its header; without, any non-zero fourth byte. Bit fields without an alpha mask are
// opaque whatever the fourth bytes hold, and so is a file that leaves them all 0.
TEST(ImageBMP, ThirtyTwoBitFilesAreOpaqueUnlessTheyCarryAlpha) {
  struct Case {
    const char* what;
    uint32_t headerSize;
    uint32_t compression;
    std::vector<uint32_t> masks;
    uint8_t fourth[2];
    uint8_t expected[2];
  } cases[] = {
      {"rgb, all 0", 40, 0, {}, {0, 0}, {255, 255}},
      {"rgb, some set", 40, 0, {}, {0, 128}, {0, 128}},
      {"bit fields, no alpha mask", 40, 3, {0xFF0000, 0xFF00, 0xFF}, {0, 0}, {255, 255}},
      {"bit fields, no alpha mask, some set", 40, 3, {0xFF0000, 0xFF00, 0xFF}, {0, 128}, {255, 255}},
      {"52-byte header, colour masks only, some set", 52, 3, {0xFF0000, 0xFF00, 0xFF}, {9, 128}, {255, 255}},
      {"V4 without alpha mask", 108, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {0, 0}, {255, 255}},
      {"V4 without alpha mask, some set", 108, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {0, 128}, {255, 255}},
      {"V5 without alpha mask, all set", 124, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {7, 255}, {255, 255}},
      {"V4 with alpha mask", 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 0}, {0, 0}},
      {"V4 with alpha mask, some set", 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 128}, {0, 128}},
      {"V5 with alpha mask, some set", 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {7, 128}, {7, 128}},
      {"V5 rgb with alpha mask", 124, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 7}, {0, 7}},
      // Masks mean something only with bit fields: a stray alpha mask makes no alpha.
      {"V5 rgb with a stray alpha mask, all 0", 124, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 0}, {255, 255}},
      {"V4 rgb with a stray alpha mask, all 0", 108, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 0}, {255, 255}},
      {"56-byte header with alpha mask", 56, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0, 0}, {0, 0}},
      {"OS/2 2.x header, no alpha mask there", 64, 0, {0, 0, 0, 5}, {0, 0}, {255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes pixels = {10, 20, 30, c.fourth[0], 40, 50, 60, c.fourth[1]};
    TImageBMP image;
    ASSERT_EQ(LoadFromMemory(image, OneRowBmp(c.headerSize, 32, c.compression, c.masks, pixels, 2)), S_OK);
    EXPECT_EQ(image.GetPixelFormat(), 0x04210820u);
    const uint8_t* row = image.GetScanlineConst(0);
    EXPECT_EQ(row[0], 10);
    EXPECT_EQ(row[3], c.expected[0]);
    EXPECT_EQ(row[6], 60);
    EXPECT_EQ(row[7], c.expected[1]);
  }
}

// 32-bit bit fields anywhere in the pixel come out as B, G, R and A bytes, A from the alpha
// mask where the header has one and bit fields are in use, else opaque: the byte no mask
// covers holds no colour and no alpha.
TEST(ImageBMP, ThirtyTwoBitFieldsComeOutAsColourAndAlphaBytes) {
  const std::vector<uint32_t> top = {0xFF000000, 0x00FF0000, 0x0000FF00};
  const std::vector<uint32_t> topWithAlpha = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
  const std::vector<uint32_t> ten = {0x3FF00000, 0x000FFC00, 0x000003FF};
  struct Case {
    const char* what;
    uint32_t headerSize;
    std::vector<uint32_t> masks;
    Bytes pixels;     // two pixels as stored
    uint32_t rgb[2];  // as 0xRRGGBB
    uint8_t alpha[2];
  } cases[] = {
      {"colour in the top three bytes", 40, top, {0, 200, 0, 0, 0, 10, 20, 30}, {0x0000C8, 0x1E140A}, {255, 255}},
      {"the same, one unused byte set", 40, top, {1, 200, 0, 0, 0, 10, 20, 30}, {0x0000C8, 0x1E140A}, {255, 255}},
      {"the same in a V4 header", 108, top, {0, 200, 0, 0, 9, 10, 20, 30}, {0x0000C8, 0x1E140A}, {255, 255}},
      {"alpha in the low byte", 108, topWithAlpha, {128, 200, 0, 0, 0, 10, 20, 30}, {0x0000C8, 0x1E140A}, {128, 0}},
      {"ten bits a channel", 40, ten, {0xFF, 0x03, 0, 0, 0, 0, 0xF0, 0x3F}, {0x0000FF, 0xFF0000}, {255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImageBMP image;
    ASSERT_EQ(LoadFromMemory(image, OneRowBmp(c.headerSize, 32, 3, c.masks, c.pixels, 2)), S_OK);
    EXPECT_EQ(image.GetPixelFormat(), 0x04210820u);
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(Rgb(image, x, 0), c.rgb[x]) << std::hex << Rgb(image, x, 0);
      EXPECT_EQ(image.GetScanlineConst(0)[4 * x + 3], c.alpha[x]) << x;
    }
  }
}

// A 16-bit file whose header has an alpha mask keeps its alpha as a 32-bit one does: it comes
// out as B, G, R and A bytes. Without an alpha mask, or without bit fields, it stays 16-bit and
// opaque.
TEST(ImageBMP, SixteenBitFieldsWithAnAlphaMaskKeepTheirAlpha) {
  const std::vector<uint32_t> argb1555 = {0x7C00, 0x03E0, 0x001F, 0x8000};
  const std::vector<uint32_t> argb4444 = {0x0F00, 0x00F0, 0x000F, 0xF000};
  struct Case {
    const char* what;
    uint32_t headerSize;
    uint32_t compression;
    std::vector<uint32_t> masks;
    uint16_t pixels[3];  // transparent red, opaque green, half-transparent blue (where it can be)
    bool alpha;
    uint8_t expected[3];  // alpha of each
  } cases[] = {
      {"V4 ARGB1555", 108, 3, argb1555, {0x7C00, 0x83E0, 0x001F}, true, {0, 255, 0}},
      {"V5 ARGB1555", 124, 3, argb1555, {0x7C00, 0x83E0, 0x801F}, true, {0, 255, 255}},
      {"V4 ARGB4444", 108, 3, argb4444, {0x0F00, 0xF0F0, 0x800F}, true, {0, 255, 136}},
      {"V5 ARGB4444", 124, 3, argb4444, {0x0F00, 0xF0F0, 0x800F}, true, {0, 255, 136}},
      {"56-byte header ARGB1555", 56, 3, argb1555, {0x7C00, 0x83E0, 0x001F}, true, {0, 255, 0}},
      {"V5 without alpha mask", 124, 3, {0x7C00, 0x03E0, 0x001F, 0}, {0x7C00, 0x83E0, 0x001F}, false, {}},
      {"V5 rgb with a stray alpha mask", 124, 0, argb1555, {0x7C00, 0x83E0, 0x001F}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes pixels(8, 0);
    for (int x = 0; x < 3; ++x) Put16(pixels, 2 * x, c.pixels[x]);
    TImageBMP image;
    ASSERT_EQ(LoadFromMemory(image, OneRowBmp(c.headerSize, 16, c.compression, c.masks, pixels, 3)), S_OK);
    if (!c.alpha) {
      EXPECT_EQ(image.GetBitCount(), 16);
      const uint8_t* row = image.GetScanlineConst(0);
      for (int x = 0; x < 3; ++x) EXPECT_EQ(row[2 * x] | row[2 * x + 1] << 8, c.pixels[x]) << x;
      continue;
    }
    ASSERT_EQ(image.GetPixelFormat(), 0x04210820u);
    const uint32_t rgb[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(Rgb(image, x, 0), rgb[x]) << x << ": " << std::hex << Rgb(image, x, 0);
      EXPECT_EQ(image.GetScanlineConst(0)[4 * x + 3], c.expected[x]) << x;
    }
  }
}

TEST(ImageBMP, Rle8ExpandsRunsEndsOfLineAndEndOfBitmap) {
  BmpRecipe s;
  s.width = 4;
  s.height = 2;
  s.bits = 8;
  s.compression = 1;
  s.table = Ramp(256);
  s.pixels = {3, 7, 0, 0, 0, 1};
  TImageBMP image;
  ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK);
  const uint8_t bottom[4] = {7, 7, 7, 0};
  const uint8_t top[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(image.GetScanlineConst(1), bottom, 4), 0);
  EXPECT_EQ(std::memcmp(image.GetScanlineConst(0), top, 4), 0);
}

TEST(ImageBMP, Rle8AbsoluteRunsDeltasAndRunsPastTheRowEnd) {
  BmpRecipe s;
  s.width = 4;
  s.height = 3;
  s.bits = 8;
  s.compression = 1;
  s.table = Ramp(256);
  s.pixels = {
      0, 3, 1, 2, 3, 0,  // absolute run of 3 and its pad byte: bottom row 1 2 3
      0, 0,              // end of line
      6, 9,              // a run of 6 from x 0 of row 1 goes on in row 2
      0, 2, 1, 0,        // delta (1, 0) to x 3 of row 2
      1, 5,              // the last pixel ends the picture
  };
  TImageBMP image;
  ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK);
  const uint8_t row0[4] = {9, 9, 0, 5};  // top row: the wrapped run, then the delta target
  const uint8_t row1[4] = {9, 9, 9, 9};
  const uint8_t row2[4] = {1, 2, 3, 0};
  EXPECT_EQ(std::memcmp(image.GetScanlineConst(0), row0, 4), 0);
  EXPECT_EQ(std::memcmp(image.GetScanlineConst(1), row1, 4), 0);
  EXPECT_EQ(std::memcmp(image.GetScanlineConst(2), row2, 4), 0);
}

TEST(ImageBMP, RunLengthItemsPastTheLastRowWriteNothingOutside) {
  struct Case {
    uint16_t bits;
    uint32_t compression;
    Bytes items;
    uint8_t bottom[4];
    uint8_t top[4];
  };
  Case cases[] = {
      // Delta to x 3, then a run of 200 that covers the rest of the picture and beyond.
      {8, 1, {0, 2, 3, 0, 200, 7}, {0, 0, 0, 7}, {7, 7, 7, 7}},
      // A delta far past the last row ends the picture.
      {8, 1, {1, 4, 0, 2, 255, 255, 3, 3}, {4, 0, 0, 0}, {0, 0, 0, 0}},
      // An absolute run longer than the picture (its 128 bytes follow).
      {4, 2, {0, 255}, {0x11, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x11}},
  };
  cases[2].items.insert(cases[2].items.end(), 128, 0x11);
  for (const Case& c : cases) {
    for (DWORD flags : {0u, DWORD{kSourceTopDown}}) {
      BmpRecipe s;
      s.width = c.bits == 8 ? 4 : 8;
      s.height = 2;
      s.bits = c.bits;
      s.compression = c.compression;
      s.table = Ramp(16);
      s.clrUsed = 16;
      s.pixels = c.items;
      Bytes bytes = MakeBmp(s);
      TImageBMP image;
      ASSERT_EQ(LoadFromMemory(image, bytes, 0, flags), S_OK);
      EXPECT_EQ(std::memcmp(image.GetScanlineConst(1), c.bottom, 4), 0) << flags;
      EXPECT_EQ(std::memcmp(image.GetScanlineConst(0), c.top, 4), 0) << flags;
    }
  }
}

TEST(ImageBMP, Rle4AbsoluteRunTakesPaddedBytes) {
  BmpRecipe s;
  s.width = 8;
  s.height = 1;
  s.bits = 4;
  s.compression = 2;
  s.table = Ramp(16);
  // Absolute run of 5: three bytes of nibbles and one pad byte; then a run of 2 of 0xAB.
  s.pixels = {0, 5, 0x12, 0x34, 0x5F, 0x00, 2, 0xAB, 0, 1};
  TImageBMP image;
  ASSERT_EQ(LoadFromMemory(image, MakeBmp(s)), S_OK);
  const uint8_t expected[4] = {0x12, 0x34, 0x5A, 0xB0};
  EXPECT_EQ(std::memcmp(image.GetScanlineConst(0), expected, 4), 0);
}

TEST(ImageBMP, RefusesWhatItCannotDecode) {
  struct Case {
    const char* what;
    BmpRecipe recipe;
    HRESULT expected;
  };
  auto recipe = [](uint32_t headerSize, int32_t w, int32_t h, uint16_t bits, uint32_t compression) {
    BmpRecipe s;
    s.headerSize = headerSize;
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.compression = compression;
    s.pixels.assign(64, 0);
    return s;
  };
  const Case cases[] = {
      {"bit count 0", recipe(40, 2, 2, 0, 0), E_FAIL},
      {"bit count 2", recipe(40, 2, 2, 2, 0), E_FAIL},
      {"bit count 15", recipe(40, 2, 2, 15, 0), E_FAIL},
      {"bit count 64", recipe(40, 2, 2, 64, 0), E_FAIL},
      {"JPEG compression", recipe(40, 2, 2, 24, 4), E_FAIL},
      {"PNG compression", recipe(40, 2, 2, 24, 5), E_FAIL},
      {"alpha bit fields", recipe(124, 2, 2, 32, 6), E_FAIL},
      {"height INT_MIN", recipe(40, 2, INT_MIN, 24, 0), E_FAIL},
      {"width 0", recipe(40, 0, 2, 24, 0), E_FAIL},
      {"header of 8", recipe(40, 2, 2, 24, 0), E_FAIL},
      {"header of 100", recipe(100, 2, 2, 24, 0), E_FAIL},
      {"header of 200", recipe(200, 2, 2, 24, 0), E_FAIL},
      {"canvas of 65536 x 1", recipe(40, 65536, 1, 24, 0), E_FAIL},
      {"canvas of 20000 x 20000", recipe(40, 20000, 20000, 8, 1), E_FAIL},
      {"rows missing", recipe(40, 64, 64, 24, 0), E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    Bytes bytes = MakeBmp(c.recipe);
    if (std::string(c.what) == "header of 8") Put32(bytes, 14, 8);
    TImageBMP image;
    EXPECT_EQ(LoadFromMemory(image, bytes), c.expected) << c.what;
    EXPECT_FALSE(image.IsValid()) << c.what;
  }
  TImageBMP image;
  int32_t w, h;
  Bytes bytes = MakeBmp(recipe(40, 2, INT_MIN, 24, 0));
  EXPECT_EQ(image.ReadInfo(bytes.data(), bytes.size(), &w, &h, nullptr), E_FAIL);
  EXPECT_EQ(image.ReadInfo(bytes.data(), 20, &w, &h, nullptr), E_UNEXPECTED);
}

// Wherever a file ends early, at any field of its headers, table, masks or bits, the
// answer is E_UNEXPECTED and no picture is left behind; ReadInfo answers it too until the
// width and height are there.
TEST(ImageBMP, EveryShortReadIsUnexpected) {
  struct Case {
    const char* what;
    BmpRecipe recipe;
    size_t sizeFieldsEnd;  // where ReadInfo's width and height end
  };
  BmpRecipe rgb;
  rgb.width = 3;
  rgb.height = 2;
  rgb.pixels = Rows24(3, 2, false, Gradient);
  BmpRecipe resource = rgb;
  resource.fileHeader = false;
  BmpRecipe os2;
  os2.headerSize = 12;
  os2.width = 4;
  os2.height = 2;
  os2.bits = 4;
  os2.table = Ramp(16);
  os2.pixels.assign(8, 0x12);
  BmpRecipe masks;
  masks.width = 2;
  masks.height = 2;
  masks.bits = 32;
  masks.compression = 3;
  masks.masks = {0xFF0000, 0xFF00, 0xFF};
  masks.pixels.assign(16, 0x40);
  BmpRecipe alpha;  // a 56-byte header: its alpha mask is read behind the colour masks
  alpha.headerSize = 56;
  alpha.width = 2;
  alpha.height = 1;
  alpha.bits = 32;
  alpha.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
  alpha.pixels.assign(8, 0x80);
  BmpRecipe rle8;
  rle8.width = 4;
  rle8.height = 2;
  rle8.bits = 8;
  rle8.compression = 1;
  rle8.table = Ramp(16);
  rle8.clrUsed = 16;
  rle8.pixels = {0, 3, 1, 2, 3, 0, 1, 4, 0, 2, 1, 0, 2, 5, 0, 1};  // absolute, run, delta, run, end
  BmpRecipe rle4 = rle8;
  rle4.width = 8;
  rle4.bits = 4;
  rle4.compression = 2;
  const Case cases[] = {
      {"24-bit", rgb, 14 + 12},
      {"resource", resource, 12},
      {"OS/2 table", os2, 14 + 8},
      {"bit-field masks", masks, 14 + 12},
      {"alpha mask", alpha, 14 + 12},
      {"RLE8", rle8, 14 + 12},
      {"RLE4", rle4, 14 + 12},
  };
  for (const Case& c : cases) {
    const Bytes fixture = MakeBmp(c.recipe);
    TImageBMP whole;
    ASSERT_EQ(whole.Decode(fixture.data(), fixture.size(), 0, nullptr), S_OK) << c.what;
    for (size_t length = 0; length < fixture.size(); ++length) {
      // An exact-size heap copy, so that a read past its end is caught.
      Bytes cut(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(length));
      cut.shrink_to_fit();
      TImageBMP image;
      EXPECT_EQ(image.Decode(cut.data(), cut.size(), 0, nullptr), E_UNEXPECTED) << c.what << " cut to " << length;
      EXPECT_FALSE(image.IsValid()) << c.what << " cut to " << length;
      int32_t w = 0, h = 0;
      EXPECT_EQ(image.ReadInfo(cut.data(), cut.size(), &w, &h, nullptr),
                length < c.sizeFieldsEnd ? E_UNEXPECTED : S_OK)
          << c.what << " cut to " << length;
    }
  }
}

TEST(ImageBMP, SignatureAcceptsOnlyTheTwoClassicHeaders) {
  struct Case {
    uint32_t headerSize;
    uint16_t bits;
    size_t cut;
    bool expected;
  } cases[] = {{40, 24, 0, true},  {40, 8, 0, true},    {12, 4, 0, true},   {40, 0, 0, true},
               {40, 3, 0, false},  {108, 24, 0, false}, {124, 8, 0, false}, {40, 24, 29, false},
               {12, 8, 26, true},  {12, 8, 25, false}};
  for (const Case& c : cases) {
    BmpRecipe s;
    s.headerSize = c.headerSize;
    s.bits = c.bits;
    s.pixels.assign(4, 0);
    Bytes bytes = MakeBmp(s);
    if (c.cut) bytes.resize(c.cut);
    TImageBMP image;
    EXPECT_EQ(image.IsSignature(bytes.data(), bytes.size()), c.expected) << c.headerSize << "/" << c.bits;
  }
}

TEST(ImageBMP, WritesHeaderInfoAndBitsThatDecodeBack) {
  struct Case {
    int bits;
    uint32_t offBits;
  } cases[] = {{8, 14 + 40 + 1024}, {4, 14 + 40 + 64}, {1, 14 + 40 + 8}, {16, 14 + 40}, {24, 14 + 40}, {32, 14 + 40}};
  for (const Case& c : cases) {
    TImage source;
    ASSERT_TRUE(source.Create(7, 5, c.bits));
    uint8_t* bits = static_cast<uint8_t*>(source.GetBits());
    for (uint32_t i = 0; i < source.GetImageSize(); ++i) bits[i] = uint8_t(i * 31 + 7);
    TImageBMP format;
    HRESULT hr;
    const Bytes file = EncodeToMemory(format, source, &hr);
    ASSERT_EQ(hr, S_OK) << c.bits;
    ASSERT_EQ(file.size(), c.offBits + source.GetImageSize()) << c.bits;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(file[10] | file[11] << 8, int(c.offBits)) << c.bits;
    EXPECT_EQ(file[2] | file[3] << 8 | file[4] << 16, int(file.size()));
    TImageBMP back;
    ASSERT_EQ(LoadFromMemory(back, file), S_OK) << c.bits;
    EXPECT_EQ(back.GetBitCount(), c.bits);
    EXPECT_EQ(back.GetPixelFormat(), source.GetPixelFormat());
    EXPECT_EQ(std::memcmp(back.GetBitsConst(), source.GetBitsConst(), source.GetImageSize()), 0) << c.bits;
    if (c.bits <= 8) {
      EXPECT_EQ(std::memcmp(back.GetPalette(), source.GetPalette(), 4 * source.GetPaletteSize()), 0);
    }
  }
}

TEST(ImageBMP, TopDownImageIsWrittenWithItsNegativeHeight) {
  TImage source;
  ASSERT_TRUE(source.Create(3, -2, 24));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) std::memset(source.GetScanline(y) + 3 * x, 10 * y + x, 3);
  TImageBMP format;
  HRESULT hr;
  const Bytes file = EncodeToMemory(format, source, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(int32_t(file[22] | file[23] << 8 | file[24] << 16 | file[25] << 24), -2);
  TImageBMP back;
  ASSERT_EQ(LoadFromMemory(back, file), S_OK);
  EXPECT_EQ(back.GetScanlineConst(1)[3], 11);
}

TEST(ImageBMP, WriteFailuresAreErrors) {
  TImage source;
  ASSERT_TRUE(source.Create(16, 16, 24));
  TImageBMP format;
  ExpectEncodingFailures(format, source, {0u, 10u, 54u, 500u});
}

TEST(ImageBMP, DamagedFilesFailCleanly) {
  BmpRecipe rle8;
  rle8.width = 6;
  rle8.height = 4;
  rle8.bits = 8;
  rle8.compression = 1;
  rle8.table = Ramp(16);
  rle8.clrUsed = 16;
  rle8.pixels = {4, 1, 0, 3, 5, 6, 7, 0, 0, 0, 2, 1, 1, 6, 2, 0, 0, 0, 0, 1};
  BmpRecipe rle4 = rle8;
  rle4.bits = 4;
  rle4.compression = 2;
  BmpRecipe rgb;
  rgb.width = 5;
  rgb.height = 3;
  rgb.pixels = Rows24(5, 3, false, Gradient);
  BmpRecipe os2;
  os2.headerSize = 12;
  os2.width = 4;
  os2.height = 2;
  os2.bits = 4;
  os2.table = Ramp(16);
  os2.pixels.assign(8, 0x12);
  for (const BmpRecipe* s : {&rle8, &rle4, &rgb, &os2}) {
    const Bytes fixture = MakeBmp(*s);
    TImageBMP prototype;
    ASSERT_EQ(prototype.Decode(fixture.data(), fixture.size(), 0, nullptr), S_OK);
    SweepDamagedCopies(prototype, fixture, [&](size_t length, HRESULT hr) {
      if (length < fixture.size() - (s->compression ? 2 : 0)) {
        EXPECT_TRUE(FAILED(hr)) << length;
      }
    });
  }
}

}  // namespace
