/*
 * Drives TImage through creation, drawing, copying and clearing, writing pixels through scanlines
 * and comparing what comes back. Fill and At hide the row order and byte layout, and Make joins
 * creation with filling. The drawing tests blit a source image into the device context of a second
 * image, release that context, and then read the target's pixels. Some tests change defaults
 * shared by all images or count the live ones, so defaults must be put back and images destroyed
 * before the next test relies on them.
 */
#include "imagelib/core/TImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/TStreamMemory.h"
#include "tests/imagelib/core/TestFormat.h"

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255),
                   kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

// Pixels are written and read through the scanlines, so the tests see the picture as it
// is, top row first, whatever the storage order.
void Fill(TImage& img, const std::function<COLORREF(int, int)>& colour) {
  // Three colour bytes are written for each pixel, so only 24- and 32-bit images fit here. At 16
  // bits this would be 2 and each pixel's third byte would land in its neighbour.
  const int bytes = img.GetBitCount() / 8;
  for (int y = 0; y < img.GetHeight(); ++y) {
    // The writing accessor also marks the image as touched, which GetScanlineConst does not.
    uint8_t* row = img.GetScanline(y);
    for (int x = 0; x < img.GetWidth(); ++x) {
      const COLORREF c = colour(x, y);
      // Bytes lie blue, green, red in a DIB, while a COLORREF keeps red in its low byte; kRed is
      // therefore stored as 0, 0, 255.
      row[bytes * x] = GetBValue(c);
      row[bytes * x + 1] = GetGValue(c);
      row[bytes * x + 2] = GetRValue(c);
      if (bytes == 4) row[bytes * x + 3] = 255;
    }
  }
}

// Undoes the byte order used by Fill and ignores a fourth byte, so the results compare directly
// with RGB values. Coordinates must lie inside the picture, as a row outside it has no scanline to
// read.
COLORREF At(const TImage& img, int x, int y) {
  const int bytes = img.GetBitCount() / 8;
  const uint8_t* p = img.GetScanlineConst(y) + bytes * x;
  return RGB(p[2], p[1], p[0]);
}

struct Expected {
  int x, y;
  COLORREF colour;
};

// The coordinates go into the message because the whole list shares one source line, which alone
// would not tell which pixel was wrong.
void ExpectPixels(const TImage& img, std::initializer_list<Expected> pixels) {
  for (const Expected& e : pixels) EXPECT_EQ(At(img, e.x, e.y), e.colour) << "at " << e.x << "," << e.y;
}

// Takes a positive height and negates it for top-down storage. A failed Create returns before
// Fill, so the caller's ASSERT_TRUE stops the test with nothing drawn.
bool Make(TImage& img, int w, int h, bool topDown, const std::function<COLORREF(int, int)>& colour,
          int bits = 24) {
  if (!img.Create(w, topDown ? -h : h, bits)) return false;
  Fill(img, colour);
  return true;
}

TEST(TImage, CreateTable) {
  struct Case {
    int w, h, bits;
    // Rows are padded to a multiple of 4 bytes: 7 pixels at 16 bits need 14 bytes and take 16, and
    // 3 pixels at 4 bits need 2 and take 4. The size is the stride times the height without its
    // sign, so 7x3 gives 16 * 3 = 48.
    int32_t stride;
    uint32_t size;
    uint32_t format;
    uint32_t paletteSize;
  } cases[] = {
      {100, 50, 24, 300, 15000, 0x00210818, 0}, {100, -50, 24, 300, 15000, 0x00210818, 0},
      {10, 10, 1, 4, 40, 0x20000001, 2},        {3, 2, 4, 4, 8, 0x20000004, 16},
      {5, 5, 8, 8, 40, 0x04000008, 256},        {7, 3, 16, 16, 48, 0x0014A510, 0},
      {2, 2, 32, 8, 16, 0x04210820, 0},         {1, 1, 24, 4, 4, 0x00210818, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits);
    TImage img;
    ASSERT_TRUE(img.Create(c.w, c.h, c.bits));
    EXPECT_TRUE(img.IsValid());
    EXPECT_NE(img.GetBitmap(), nullptr);
    EXPECT_EQ(img.GetWidth(), c.w);
    EXPECT_EQ(img.GetHeight(), std::abs(c.h));
    EXPECT_EQ(img.GetSignedHeight(), c.h);
    EXPECT_EQ(img.IsTopDown(), c.h < 0);
    EXPECT_EQ(img.GetBitCount(), c.bits);
    EXPECT_EQ(img.GetStride(), c.stride);
    EXPECT_EQ(img.GetImageSize(), c.size);
    EXPECT_EQ(img.GetPixelFormat(), c.format);
    EXPECT_EQ(img.GetPaletteSize(), c.paletteSize);
    EXPECT_EQ(img.GetBitmapInfo()->bmiHeader.biSize, 40u);
    EXPECT_EQ(img.GetDibSection()->dsBm.bmWidthBytes, c.stride);
    // An assertion that ends the test here, since the count below reads through this pointer.
    ASSERT_NE(img.GetBitsConst(), nullptr);
    // New pixels are zero.
    const auto* bits = static_cast<const uint8_t*>(img.GetBitsConst());
    // The count runs over the full image size, so the padding at the end of each row has to be
    // zero as well.
    EXPECT_EQ(std::count(bits, bits + c.size, 0), static_cast<long>(c.size));
  }
}

TEST(TImage, CreateRefusals) {
  TImage img;
  ASSERT_TRUE(img.Create(4, 4, 24));
  // The address is kept so the loop can tell a surviving buffer from a new one that merely has the
  // same size.
  void* before = img.GetBits();
  // Covers zero sides, a negative width (only the height may carry a sign), unsupported bit counts
  // and sizes beyond 32 bits. 70000 pixels at 4 bytes give a stride of 280000, and 70000 such rows
  // need 19.6 billion bytes; 1 << 30 pixels at 4 bytes overflow in a single row.
  const int refused[][3] = {{0, 5, 24}, {5, 0, 24}, {-3, 5, 24},        {5, 5, 3},       {5, 5, 0},
                            {5, 5, 2},  {5, 5, 64}, {70000, 70000, 32}, {1 << 30, 2, 32}};
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r[0] << "x" << r[1] << "x" << r[2]);
    EXPECT_FALSE(img.Create(r[0], r[1], r[2]));
    // In section mode the earlier bitmap survives a failed creation.
    EXPECT_TRUE(img.IsValid());
    EXPECT_EQ(img.GetBitsConst(), before);
    EXPECT_EQ(img.GetWidth(), 4);
  }
  EXPECT_FALSE(img.CreateFromBitmapInfo(nullptr));

  // In own-buffer mode it is released first.
  TImage own;
  // The mode has to be chosen before the bitmap exists; DeferredSection shows that a later change
  // has no effect.
  ASSERT_TRUE(own.SetDeferredDibSection(true));
  ASSERT_TRUE(own.Create(4, 4, 24));
  EXPECT_FALSE(own.Create(0, 4, 24));
  EXPECT_FALSE(own.IsValid());
}

TEST(TImage, BitmapInfoChecks) {
  // Places the three masks directly behind the header, where BI_BITFIELDS expects them, so the
  // struct can be passed as a BITMAPINFO with nothing in between.
  struct {
    BITMAPINFOHEADER h;
    DWORD masks[3];
  } info{};
  info.h = {40, 4, 4, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
  info.masks[0] = 0xF800;
  info.masks[1] = 0x07E0;
  info.masks[2] = 0x001F;
  auto* bi = reinterpret_cast<BITMAPINFO*>(&info);
  EXPECT_TRUE(IsBitmapInfo565(bi));
  EXPECT_FALSE(IsBitmapInfo555(bi));
  // 40 bytes of header plus three 4-byte masks.
  EXPECT_EQ(GetBitmapInfoSize(bi), 52u);
  TImage img;
  ASSERT_TRUE(img.CreateFromBitmapInfo(bi));
  EXPECT_EQ(img.GetPixelFormat(), 0x0014C510u);
  // Moving to 5-5-5 takes two new masks only, because blue fills the low five bits in both
  // layouts.
  info.masks[0] = 0x7C00;
  info.masks[1] = 0x03E0;
  EXPECT_TRUE(IsBitmapInfo555(bi));
  ASSERT_TRUE(img.CreateFromBitmapInfo(bi));
  EXPECT_EQ(img.GetPixelFormat(), 0x0014A510u);
  info.masks[0] = 0xFF00;  // neither layout
  // Unknown masks do not stop the creation; the image just reports format 0. PalettesAndCopies
  // builds on this to get a valid picture that cannot be copied.
  ASSERT_TRUE(img.CreateFromBitmapInfo(bi));
  EXPECT_EQ(img.GetPixelFormat(), 0u);

  info.h.biCompression = BI_RLE8;  // compressed layouts are not bitmaps of the model
  EXPECT_FALSE(img.CreateFromBitmapInfo(bi));
  info.h.biCompression = BI_RGB;
  // The header's size field is checked in both directions: 12 is shorter than the 40-byte header,
  // and the value after it is far larger than any real one.
  info.h.biSize = 12;
  EXPECT_FALSE(img.CreateFromBitmapInfo(bi));
  info.h.biSize = 0xFFFFFFFF;
  EXPECT_FALSE(img.CreateFromBitmapInfo(bi));

  // A colours-used count beyond the bit count is cut to it; nothing past the table is read.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } mono{};
  // The header claims a million colours, but 1 bit per pixel can address two and the array behind
  // it holds just two.
  mono.h = {40, 8, 2, 1, 1, BI_RGB, 0, 0, 0, 1000000, 0};
  mono.colors[1] = RGBQUAD{1, 2, 3, 0};
  ASSERT_TRUE(img.CreateFromBitmapInfo(reinterpret_cast<BITMAPINFO*>(&mono)));
  EXPECT_EQ(img.GetPaletteSize(), 2u);
  EXPECT_EQ(img.GetPalette()[1].rgbRed, 3);
  // The size helper takes the header's count at its word, 1000000 entries of 4 bytes, although the
  // image created from the same header kept two. Its result is thus no proof that so many bytes
  // exist.
  EXPECT_EQ(GetBitmapInfoSize(reinterpret_cast<BITMAPINFO*>(&mono)), 40u + 4000000u);
}

TEST(TImage, CreateWithFormatTable) {
  struct Case {
    uint32_t code;
    int bits;
    int32_t stride;  // for width 10
    // Of the two 16-bit layouts only 5-6-5 needs masks, since BI_RGB at 16 bits already means
    // 5-5-5.
    DWORD compression;
    bool inverted;
    int paletteSize;
  } cases[] = {
      {0x20000001, 1, 4, BI_RGB, false, 2},         {0x20000004, 4, 8, BI_RGB, false, 16},
      {0x20000008, 8, 12, BI_RGB, false, 256},      {0x04000008, 8, 12, BI_RGB, false, 256},
      {0x14000008, 8, 12, BI_RGB, true, 256},       {0x0014A510, 16, 20, BI_RGB, false, 0},
      {0x0014C510, 16, 20, BI_BITFIELDS, false, 0}, {0x00210818, 24, 32, BI_RGB, false, 0},
      {0x00210820, 32, 40, BI_RGB, false, 0},       {0x04210820, 32, 40, BI_RGB, false, 0},
      {0x14210820, 32, 40, BI_RGB, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    TImage img;
    // With the last argument true the default for inverted alpha is applied. It is off here, so
    // each code must come back unchanged; InvertedAlphaDefault covers the other case.
    ASSERT_TRUE(img.CreateWithFormat(10, 10, c.code, true));
    EXPECT_EQ(img.GetPixelFormat(), c.code);
    EXPECT_EQ(img.GetBitCount(), c.bits);
    // Ten pixels at 4 bits fill 5 bytes and are padded to 8; at 24 bits, 30 bytes become 32.
    EXPECT_EQ(img.GetStride(), c.stride);
    EXPECT_EQ(img.GetBitmapInfo()->bmiHeader.biCompression, c.compression);
    EXPECT_EQ(img.IsInvertedAlpha(), c.inverted);
    ASSERT_EQ(img.GetPaletteSize(), static_cast<uint32_t>(c.paletteSize));
    for (int i = 0; i < c.paletteSize; ++i) {
      // The division truncates but hits both ends exactly: two entries give 0 and 255, and 256
      // entries give i itself. Formats without a palette never enter the loop, so the divisor
      // cannot be -1.
      const BYTE v = static_cast<BYTE>(255 * i / (c.paletteSize - 1));
      ASSERT_EQ(img.GetPalette()[i].rgbBlue, v) << i;
      ASSERT_EQ(img.GetPalette()[i].rgbRed, v) << i;
    }
    if (c.compression == BI_BITFIELDS) {
      DWORD masks[3];
      // The masks sit right behind the 40-byte header, where a palette image has its colour table,
      // and are copied out because BITMAPINFO has no member of their type.
      std::memcpy(masks, reinterpret_cast<const uint8_t*>(img.GetBitmapInfo()) + 40, sizeof masks);
      EXPECT_EQ(masks[0], 0xF800u);
      EXPECT_EQ(masks[1], 0x07E0u);
      EXPECT_EQ(masks[2], 0x001Fu);
    }
  }
  TImage img;
  // Near misses must be refused too: 0x24210820 differs from the accepted 0x04210820 in a single
  // bit.
  for (uint32_t code : {0u, 0x00210810u, 0x20000002u, 0x24210820u, 0x00000018u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(img.CreateWithFormat(10, 10, code, false)) << std::hex << code;
  }
  // A 4-bit ramp runs 0, 17, ..., 255.
  ASSERT_TRUE(img.CreateWithFormat(3, 3, 0x20000004, false));
  EXPECT_EQ(img.GetPalette()[1].rgbGreen, 17);
  EXPECT_EQ(img.GetPalette()[15].rgbGreen, 255);
}

TEST(TImage, InvertedAlphaDefault) {
  // An image picks up the default when it is constructed, so this must come before the image
  // below. It is switched off again further down because CreateTable, for one, expects 0x04210820
  // for 32-bit images.
  TImage::SetDefaultInvertedAlpha(true);
  {
    TImage img;
    EXPECT_TRUE(img.IsInvertedAlpha());
    ASSERT_TRUE(img.CreateWithFormat(2, 2, 0x04210820, true));  // applied: the code turns inverted
    EXPECT_EQ(img.GetPixelFormat(), 0x14210820u);
    // With false the code is taken literally, and it also clears the flag that the image had from
    // the default.
    ASSERT_TRUE(img.CreateWithFormat(2, 2, 0x04210820, false));
    EXPECT_EQ(img.GetPixelFormat(), 0x04210820u);
    EXPECT_FALSE(img.IsInvertedAlpha());
    // A 24-bit code has no inverted variant in these tests, yet the flag still follows the default
    // when it is applied.
    ASSERT_TRUE(img.CreateWithFormat(2, 2, 0x00210818, true));
    EXPECT_TRUE(img.IsInvertedAlpha());
    // Plain Create respects inversion as well: the same call gives 0x04210820 in CreateTable,
    // where the default is off.
    ASSERT_TRUE(img.Create(2, 2, 32));
    EXPECT_EQ(img.GetPixelFormat(), 0x14210820u);
  }
  TImage::SetDefaultInvertedAlpha(false);
  TImage img;
  EXPECT_FALSE(img.IsInvertedAlpha());
}

TEST(TImage, CreatePalettes) {
  TImage img;
  ASSERT_TRUE(img.Create(4, 4, 4));
  // Create numbers the entries instead of spreading them over the full range: entry 1 of a 4-bit
  // palette is 1 here, but 17 after CreateWithFormat.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(img.GetPalette()[i].rgbGreen, i);
  ASSERT_TRUE(img.Create(4, 4, 1));
  // The 1-bit palette of Create runs from white to black, the reverse of the ramp that
  // CreateWithFormat builds.
  EXPECT_EQ(img.GetPalette()[0].rgbRed, 255);
  EXPECT_EQ(img.GetPalette()[1].rgbRed, 0);
  ASSERT_TRUE(img.Create(4, 4, 8));
  EXPECT_EQ(img.GetPalette()[200].rgbBlue, 200);
}

TEST(TImage, Scanlines) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown);
    TImage img;
    ASSERT_TRUE(img.Create(10, topDown ? -50 : 50, 24));
    // Taken through the const accessor so that the image is still untouched for the checks that
    // follow.
    const auto* bits = static_cast<const uint8_t*>(img.GetBitsConst());
    EXPECT_FALSE(img.IsTouched());
    // Row 0 is the top of the picture. Ten 24-bit pixels take 32 bytes, so in bottom-up storage
    // the top row is the last of 50 and starts at byte 49 * 32 = 1568; in top-down storage it
    // starts at 0.
    EXPECT_EQ(img.GetScanlineConst(0), bits + (topDown ? 0 : 49 * 32));
    EXPECT_FALSE(img.IsTouched());
    EXPECT_EQ(img.GetScanline(49), bits + (topDown ? 49 * 32 : 0));
    EXPECT_TRUE(img.IsTouched());
    // Rows run from 0 to 49; an index just outside either end gives null instead of a pointer
    // beyond the pixels.
    EXPECT_EQ(img.GetScanline(50), nullptr);
    EXPECT_EQ(img.GetScanline(-1), nullptr);
  }
  TImage empty;
  EXPECT_EQ(empty.GetScanline(0), nullptr);
  EXPECT_FALSE(empty.IsValid());
}

TEST(TImage, DeferredSection) {
  TImage img;
  // Must precede the creation, because the choice between an own buffer and a section is fixed
  // once a bitmap exists.
  ASSERT_TRUE(img.SetDeferredDibSection(true));
  ASSERT_TRUE(Make(img, 3, 2, false, [](int x, int) { return x == 1 ? kGreen : kRed; }));
  EXPECT_TRUE(img.IsDeferredDibSection());
  // The own buffer starts on a 32-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.GetBitsConst()) % 32, 0u);
  // The call still reports true, so its result does not tell whether the mode changed.
  EXPECT_TRUE(img.SetDeferredDibSection(false));  // no change while a bitmap exists
  void* own = img.GetBits();

  // A device context brings a section holding the same pixels.
  HDC dc = img.GetDC();
  ASSERT_NE(img.GetBitmap(), nullptr);
  EXPECT_NE(img.GetBitsConst(), own);
  // GetPixel counts rows from the top as the scanlines do, so the same coordinates can be used on
  // both sides.
  EXPECT_EQ(GetPixel(dc, 1, 0), kGreen);
  EXPECT_EQ(GetPixel(dc, 2, 1), kRed);
  SetPixel(dc, 0, 1, kBlue);
  // Releasing it copies what was drawn back into the own buffer.
  img.ReleaseDC();
  // The buffer's address is the same as before GetDC. While the context is out, though, the pixels
  // live in the section, and the old pointer does not show what is being drawn.
  EXPECT_EQ(img.GetBitsConst(), own);
  EXPECT_EQ(At(img, 0, 1), kBlue);
  // A pixel that was not drawn on must survive the trip to the section and back.
  EXPECT_EQ(At(img, 1, 1), kGreen);
}

TEST(TImage, DetachAndReattach) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown);
    TImage img;
    // Red depends on the column and green on the row, so every pixel is unique and a flip or shift
    // shows up. The largest values, 150 and 160, still fit a byte.
    ASSERT_TRUE(Make(img, 4, 3, topDown, [](int x, int y) { return RGB(x * 50, y * 80, 7); }));
    // The return value mirrors the new state: kImageDetached here and 0 once the image is attached
    // again. While detached, the image has no bitmap but stays valid, with its pixels in an
    // aligned buffer of its own.
    EXPECT_EQ(img.Detach(true), kImageDetached);
    EXPECT_TRUE(img.IsDetached());
    EXPECT_EQ(img.GetBitmap(), nullptr);
    EXPECT_TRUE(img.IsValid());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(img.GetBitsConst()) % 32, 0u);
    EXPECT_EQ(At(img, 3, 2), RGB(150, 160, 7));

    // Drawn with the 1:1 DIB copy; a part of the picture lands as it is.
    TImage dest;
    ASSERT_TRUE(dest.Create(2, 2, 24));
    // The arguments are the target position, the source position and the size. Source pixel (1,1)
    // lands on (0,0) as RGB(50, 80, 7), and (2,2) lands on (1,1) as RGB(100, 160, 7).
    ASSERT_TRUE(img.Draw(dest.GetDC(), 0, 0, 1, 1, 2, 2, SRCCOPY));
    dest.ReleaseDC();
    EXPECT_EQ(At(dest, 0, 0), RGB(50, 80, 7));
    EXPECT_EQ(At(dest, 1, 1), RGB(100, 160, 7));

    // Attaching makes a bitmap again and has to carry the pixels over in the right row order,
    // which opposite corners of the picture confirm.
    EXPECT_EQ(img.Detach(false), 0u);
    EXPECT_FALSE(img.IsDetached());
    EXPECT_NE(img.GetBitmap(), nullptr);
    EXPECT_EQ(At(img, 3, 2), RGB(150, 160, 7));
    EXPECT_EQ(At(img, 0, 0), RGB(0, 0, 7));
  }
}

TEST(TImage, DrawFromASection) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown);
    TImage img, dest;
    ASSERT_TRUE(Make(img, 4, 3, topDown, [](int x, int y) { return RGB(x * 50, y * 80, 9); }));
    ASSERT_TRUE(dest.Create(2, 2, 24));
    // The same partial copy as in DetachAndReattach, but here the source still has its bitmap, so
    // both ways of drawing must agree.
    ASSERT_TRUE(img.Draw(dest.GetDC(), 0, 0, 1, 1, 2, 2, SRCCOPY));
    dest.ReleaseDC();
    EXPECT_EQ(At(dest, 0, 0), RGB(50, 80, 9));
    EXPECT_EQ(At(dest, 1, 1), RGB(100, 160, 9));
    TImage empty;
    // The target's context is fetched before Draw refuses the empty image, so it has to be
    // released even though nothing was drawn.
    EXPECT_FALSE(empty.Draw(dest.GetDC(), 0, 0, 0, 0, 1, 1, SRCCOPY));
    dest.ReleaseDC();
  }
}

// Stretching small exact-colour pictures between every pair of row orders.
TEST(TImage, StretchDrawRowOrders) {
  auto quadrants = [](int size) {
    // The size is captured by value because the returned function outlives the parameter it came
    // from.
    return [size](int x, int y) {
      const bool right = x >= size / 2, bottom = y >= size / 2;
      return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    };
  };
  for (bool srcTopDown : {false, true}) {
    for (bool dstTopDown : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "source top-down " << srcTopDown << ", target top-down " << dstTopDown);
      // Shrinking uniform blocks gives their colours exactly.
      TImage big, small;
      ASSERT_TRUE(Make(big, 8, 8, srcTopDown, quadrants(8)));
      ASSERT_TRUE(small.Create(2, dstTopDown ? -2 : 2, 24));
      // Each target pixel covers a block of 4 by 4 source pixels of one colour, so even an
      // averaging stretch cannot mix in a neighbour.
      ASSERT_TRUE(big.StretchDraw(small.GetDC(), 0, 0, 2, 2, SRCCOPY));
      small.ReleaseDC();
      ExpectPixels(small, {{0, 0, kRed}, {1, 0, kGreen}, {0, 1, kBlue}, {1, 1, kWhite}});

      // Enlarging keeps the corners and the orientation.
      TImage tiny, large;
      ASSERT_TRUE(Make(tiny, 2, 2, srcTopDown, quadrants(2)));
      ASSERT_TRUE(large.Create(6, dstTopDown ? -6 : 6, 24));
      ASSERT_TRUE(tiny.StretchDraw(large.GetDC(), 0, 0, 6, 6, SRCCOPY));
      large.ReleaseDC();
      // Only the corners are compared, since pixels near the middle may be blends of two
      // quadrants. Four different corner colours are enough to expose a flip in either direction.
      ExpectPixels(large, {{0, 0, kRed}, {5, 0, kGreen}, {0, 5, kBlue}, {5, 5, kWhite}});

      // Into a part of the target only.
      TImage part;
      ASSERT_TRUE(Make(part, 4, 4, dstTopDown, [](int, int) { return kBlack; }));
      // The target rectangle covers columns 2 and 3 of rows 0 and 1. The checked pixels (1,0) and
      // (2,2) lie just outside it and must remain black.
      ASSERT_TRUE(tiny.StretchDraw(part.GetDC(), 2, 0, 2, 2, SRCCOPY));
      part.ReleaseDC();
      ExpectPixels(part, {{2, 0, kRed}, {3, 1, kWhite}, {1, 0, kBlack}, {2, 2, kBlack}});
    }
  }
}

TEST(TImage, StretchDrawMirrored) {
  TImage img, dest;
  ASSERT_TRUE(Make(img, 4, 1, false, [](int x, int) { return x < 2 ? kRed : kBlue; }));
  ASSERT_TRUE(dest.Create(4, 1, 24));
  // A negative width draws the picture mirrored, leftwards from x.
  ASSERT_TRUE(img.StretchDraw(dest.GetDC(), 4, 0, -4, 1, SRCCOPY));
  dest.ReleaseDC();
  ExpectPixels(dest, {{0, 0, kBlue}, {1, 0, kBlue}, {3, 0, kRed}});
  // A raster operation the layer does not carry out fails directly and in the fallback's
  // last step, which is the only way the stretch gives false.
  constexpr DWORD kSrcPaint = 0x00EE0086;
  EXPECT_FALSE(img.StretchDraw(dest.GetDC(), 3, 0, -4, 4, kSrcPaint));
  dest.ReleaseDC();
}

TEST(TImage, StretchDrawRefusals) {
  TImage img, dest;
  ASSERT_TRUE(img.Create(4, 4, 24));
  ASSERT_TRUE(dest.Create(4, 4, 24));
  HDC dc = dest.GetDC();
  // A zero width or height is refused, unlike a negative one, which mirrors the picture.
  EXPECT_FALSE(img.StretchDraw(dc, 0, 0, 0, 4, SRCCOPY));
  EXPECT_FALSE(img.StretchDraw(dc, 0, 0, 4, 0, SRCCOPY));
  TImage empty;
  EXPECT_FALSE(empty.StretchDraw(dc, 0, 0, 4, 4, SRCCOPY));
  dest.ReleaseDC();
}

TEST(TImage, StretchDrawLargePictureIntoProfile) {
  TImage img, dest;
  ASSERT_TRUE(img.Create(4000, 3000, 24));
  for (int y = 0; y < 3000; ++y) {
    // Rows are written directly, as Fill would make a std::function call for each of twelve
    // million pixels. The green byte is left alone because new pixels are zero.
    uint8_t* row = img.GetScanline(y);
    for (int x = 0; x < 4000; ++x) {
      row[3 * x] = x < 2000 ? 0 : 255;      // blue on the right
      row[3 * x + 2] = x < 2000 ? 255 : 0;  // red on the left
    }
  }
  ASSERT_TRUE(dest.Create(640, 480, 24));
  HDC dc = dest.GetDC();
  // Read beforehand because the mode belongs to the caller's context, and a lasting change would
  // affect whatever is drawn there next.
  const int before = GetStretchBltMode(dc);
  ASSERT_TRUE(img.StretchDraw(dc, 0, 0, 640, 480, SRCCOPY));
  EXPECT_EQ(GetStretchBltMode(dc), before);  // the target's mode is restored
  dest.ReleaseDC();
  // The colour edge at source column 2000 falls on target column 320. Columns 300 and 340 stay
  // clear of it, so a blend at the edge cannot upset the comparison.
  ExpectPixels(dest, {{0, 0, kRed}, {300, 240, kRed}, {639, 479, kBlue}, {340, 0, kBlue}});
}

TEST(TImage, StretchDrawByPixels) {
  TImage img, dest;
  ASSERT_TRUE(Make(img, 2, 2, false, [](int x, int y) { return RGB(x * 100 + 1, y * 100 + 1, 5); }));
  ASSERT_TRUE(dest.Create(4, -4, 24));
  // Every source pixel becomes a plain 2 by 2 block without blending: target (3,2) takes source
  // (1,1), which is RGB(101, 101, 5). The source is bottom-up and the target top-down, so the row
  // order is tested as well.
  ASSERT_TRUE(img.StretchDrawByPixels(dest.GetDC(), 0, 0, 4, 4));
  dest.ReleaseDC();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(dest, x, y), RGB((x / 2) * 100 + 1, (y / 2) * 100 + 1, 5));
  }
}

TEST(TImage, PalettesAndCopies) {
  TImage src;
  ASSERT_TRUE(src.CreateWithFormat(3, -2, 0x20000008, false));
  std::vector<RGBQUAD> palette(256);
  // RGBQUAD starts with blue, then green, then red, so entry 10 holds 10, 245 and 5.
  for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
  src.SetPalette(palette.data());
  EXPECT_EQ(src.GetPalette()[10].rgbGreen, 245);
  // The colour table inside the bitmap info begins after the 40-byte header. It is read directly
  // to show that SetPalette updates this table and not just what GetPalette returns.
  const auto* held =
      reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(src.GetBitmapInfo()) + 40);
  EXPECT_EQ(held[10].rgbGreen, 245);
  for (int y = 0; y < 2; ++y) {
    // One byte per pixel, numbered from 40 across both rows, so the last pixel holds 3 + 2 + 40 =
    // 45.
    for (int x = 0; x < 3; ++x) src.GetScanline(y)[x] = static_cast<uint8_t>(y * 3 + x + 40);
  }
  src.SetPropertyInt(u"color_key", 42);
  src.SetName(u"/pictures/p.gif");

  // Copying takes over format, row order, pixels, palette and properties, but leaves the name
  // behind.
  TImage copy(src);
  EXPECT_EQ(copy.GetPixelFormat(), 0x20000008u);
  EXPECT_EQ(copy.GetSignedHeight(), -2);
  EXPECT_EQ(copy.GetScanlineConst(1)[2], 45);
  EXPECT_EQ(copy.GetPalette()[10].rgbGreen, 245);
  EXPECT_EQ(copy.GetPropertyInt(u"color_key"), 42);
  EXPECT_EQ(std::u16string(copy.GetName()), u"");

  TImage assigned;
  // Assignment drops properties the target had before, whereas CopyPropertiesTo on its own keeps
  // them.
  assigned.SetPropertyInt(u"stale", 1);
  assigned = src;
  EXPECT_FALSE(assigned.HasProperty(u"stale"));
  EXPECT_EQ(assigned.GetScanlineConst(0)[0], 40);
  // Assigning an image to itself must not clear it before its pixels are read. The second
  // reference does this without a literal self-assignment, which some compilers warn about.
  const TImage& same = assigned;
  assigned = same;
  EXPECT_EQ(assigned.GetScanlineConst(0)[0], 40);

  // A palette on an own-buffer image reaches its colour table too.
  TImage detached(src);
  detached.Detach(true);
  palette[3].rgbRed = 99;
  detached.SetPalette(palette.data());
  EXPECT_EQ(detached.GetPalette()[3].rgbRed, 99);
  // A further copy of the detached image must carry the new red value of 99, where the first
  // palette had 3 / 2 = 1.
  TImage fromDetached(detached);
  EXPECT_EQ(fromDetached.GetPalette()[3].rgbRed, 99);

  // A source table shorter than the copy's keeps the copy's own entries after it.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[3];
  } short4{{40, 2, 2, 1, 4, BI_RGB, 0, 0, 0, 3, 0}, {{9, 9, 9, 0}, {8, 8, 8, 0}, {7, 7, 7, 0}}};
  TImage shortTable;
  ASSERT_TRUE(shortTable.CreateFromBitmapInfo(reinterpret_cast<BITMAPINFO*>(&short4)));
  ASSERT_EQ(shortTable.GetPaletteSize(), 3u);
  TImage fromShort(shortTable);
  // The copy gets a full 16-entry table although the source had three. Entry 2 is the source's 7,
  // where the ramp would hold 34; from entry 3 on the ramp remains, 3 * 17 = 51.
  ASSERT_EQ(fromShort.GetPaletteSize(), 16u);
  EXPECT_EQ(fromShort.GetPalette()[2].rgbRed, 7);
  EXPECT_EQ(fromShort.GetPalette()[3].rgbRed, 51);  // the 4-bit ramp
  EXPECT_EQ(fromShort.GetPalette()[15].rgbRed, 255);

  // A picture without a model format cannot be copied; the copy stays empty.
  struct {
    BITMAPINFOHEADER h;
    DWORD masks[3];
  } odd{{40, 2, 2, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0}, {0xFF00, 0xF0, 0xF}};
  TImage oddImage;
  ASSERT_TRUE(oddImage.CreateFromBitmapInfo(reinterpret_cast<BITMAPINFO*>(&odd)));
  // The masks match neither 16-bit layout, so the source reports format 0 and there is no code
  // from which to create the copy.
  TImage oddCopy(oddImage);
  EXPECT_FALSE(oddCopy.IsValid());
}

TEST(TImage, ClearAndReset) {
  TImage img;
  ASSERT_TRUE(img.Create(2, -2, 24));
  // This and the next calls give the image pixels in use, a property, a name and a source, so that
  // Reset has something to remove in each of the areas checked below.
  img.GetBits();
  img.SetPropertyBool(u"progressive", true);
  img.SetName(u"name");
  const uint8_t block[4] = {};
  ASSERT_EQ(img.SetSource(block, 4, sizeof block), S_OK);
  EXPECT_EQ(img.Reset(), S_OK);
  EXPECT_FALSE(img.IsValid());
  EXPECT_EQ(img.GetFlags(), 0u);
  EXPECT_EQ(img.GetSourceType(), 0u);
  EXPECT_EQ(img.GetPixelFormat(), 0u);
  EXPECT_FALSE(img.HasProperty(u"progressive"));
  EXPECT_EQ(std::u16string(img.GetName()), u"");
  EXPECT_EQ(img.Close(), E_NOTIMPL);
  EXPECT_EQ(img.LoadNextFrame(), E_NOTIMPL);
}

TEST(TImage, BaseSlotsAndExtensions) {
  TImage base;
  EXPECT_FALSE(base.IsSignature("TIMG", 4));
  EXPECT_EQ(base.GetFormatId(), kImageFormatNone);
  EXPECT_FALSE(base.IsSupportedExtension(u"tim"));
  EXPECT_EQ(std::u16string(base.GetResourceType()), u"");
  // The caller owns the new object, hence the unique_ptr.
  std::unique_ptr<TImage> made(base.CreateInstance());
  EXPECT_NE(made.get(), nullptr);
  ASSERT_TRUE(base.Create(7, 5, 24));
  int32_t w = 0, h = 0;
  // The base class cannot parse data, yet it still fills in the dimensions of the bitmap it
  // currently holds before giving E_NOTIMPL.
  EXPECT_EQ(base.ReadInfo("x", 1, &w, &h, nullptr), E_NOTIMPL);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 5);

  TTestFormat format;
  struct {
    const char16_t* ext;
    bool accepted;
  } cases[] = {{u"tim", true},  {u".TIM", true}, {u"TiMg", true}, {u".timg", true}, {u"..tim", false},
               {u"bmp", false}, {u"", false},    {u"ti", false},  {nullptr, false}};
  // One leading dot is skipped and case is ignored, but the rest must match in full: "ti" and
  // "..tim" are refused, and null is simply not supported.
  for (const auto& c : cases) EXPECT_EQ(format.IsSupportedExtension(c.ext), c.accepted);
  std::unique_ptr<TImage> instance(format.CreateInstance());
  // The instance comes back as a plain TImage pointer, so equal ids show that the derived class
  // was created.
  EXPECT_EQ(instance->GetFormatId(), format.GetFormatId());
}

TEST(TImage, DeviceBitmap) {
  TImage img;
  ASSERT_TRUE(Make(img, 3, 3, false, [](int x, int) { return x ? kBlue : kGreen; }));
  TImage dest;
  ASSERT_TRUE(dest.Create(3, 3, 24));
  // The conversion is one-way here: afterwards there are no pixels to address, a second conversion
  // is refused and saving fails. Drawing still works, so the contents are checked through a second
  // image.
  ASSERT_TRUE(img.ToDeviceBitmap(dest.GetDC()));
  dest.ReleaseDC();
  EXPECT_TRUE(img.IsDeviceBitmap());
  EXPECT_EQ(img.GetBitsConst(), nullptr);
  EXPECT_FALSE(img.ToDeviceBitmap(dest.GetDC()));
  dest.ReleaseDC();
  ASSERT_TRUE(img.DrawAt(dest.GetDC(), 0, 0, SRCCOPY));
  dest.ReleaseDC();
  EXPECT_EQ(At(dest, 0, 0), kGreen);
  EXPECT_EQ(At(dest, 2, 2), kBlue);
  TStreamMemory out;
  EXPECT_EQ(img.SaveToStream(new TTestFormat, &out, true), E_INVALIDARG);
}

TEST(TImage, SharedContextFollowsTheLiveImages) {
  // Requires that no earlier test left an image alive; a static or leaked TImage anywhere in this
  // program would make it fail.
  ASSERT_EQ(TImage::GetLiveImageCount(), 0);
  EXPECT_EQ(TImage::GetSharedMemoryDC(), nullptr);
  {
    TImage a;
    EXPECT_EQ(TImage::GetLiveImageCount(), 1);
    HDC shared = TImage::GetSharedMemoryDC();
    EXPECT_NE(shared, nullptr);
    {
      // An object of a derived format counts as a live image too, and it shares the existing
      // context instead of getting another.
      TTestFormat b;
      EXPECT_EQ(TImage::GetLiveImageCount(), 2);
      EXPECT_EQ(TImage::GetSharedMemoryDC(), shared);
    }
    EXPECT_EQ(TImage::GetLiveImageCount(), 1);
  }
  EXPECT_EQ(TImage::GetLiveImageCount(), 0);
  EXPECT_EQ(TImage::GetSharedMemoryDC(), nullptr);

  // Images made and dropped on many threads at once always find the context.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each pass constructs and destroys an image, so the live count can fall to zero and rise
      // again at any moment while other threads are doing the same.
      for (int i = 0; i < 200; ++i) {
        TImage img;
        if (!img.Create(3, 3, 24)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Checked after the joins, when every thread's images are gone.
  EXPECT_EQ(TImage::GetLiveImageCount(), 0);
}

TEST(TImage, DeferredDefault) {
  TImage::SetDefaultDeferredDibSection(true);
  TImage img;
  // The default goes back right after the construction; the image keeps the value it was built
  // with, as the next check shows.
  TImage::SetDefaultDeferredDibSection(false);
  EXPECT_TRUE(img.IsDeferredDibSection());
  ASSERT_TRUE(img.Create(2, 2, 24));
  img.Clear();
  EXPECT_FALSE(img.IsDeferredDibSection());  // a cleared image takes the defaults again
}

}  // namespace
