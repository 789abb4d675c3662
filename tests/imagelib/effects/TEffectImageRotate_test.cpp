/*
 * Checks that turning and mirroring an image in place moves each pixel where it belongs and leaves
 * the rest of the image's state alone. Pictures are filled with values computed from their
 * coordinates, turned, and then compared at the position that a separate mapping, Forward,
 * predicts. Further tests cover inverse pairs, the named turns, packed 1- and 4-bit indices, the
 * ways an image can hold its bitmap, and refused values. Filling and reading both go by picture
 * row, so the same expectations serve bottom-up and top-down images.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

// The expected position of the pixel shown at (x, y) of a W x H picture after `value`.
void Forward(uint32_t value, int w, int h, int x, int y, int* nx, int* ny) {
  // The numbers match those of the Exif Orientation tag. For 5 to 8 the result is h wide and w
  // high, so nx runs over h. In a 5 x 3 picture, value 6 sends the top left (0, 0) to (2, 0), the
  // top right of the 3 x 5 result: a clockwise quarter turn.
  switch (value) {
    case 2: *nx = w - 1 - x; *ny = y; break;
    case 3: *nx = w - 1 - x; *ny = h - 1 - y; break;
    case 4: *nx = x; *ny = h - 1 - y; break;
    case 5: *nx = y; *ny = x; break;
    case 6: *nx = h - 1 - y; *ny = x; break;
    case 7: *nx = h - 1 - y; *ny = w - 1 - x; break;
    case 8: *nx = y; *ny = w - 1 - x; break;
    default: *nx = x; *ny = y; break;  // 1 and anything unknown: as it was
  }
}

struct Format {
  const char* name;
  int bits;
  // A depth of 16 alone cannot tell 5-6-5 from 5-5-5, so 5-6-5 is asked for by code and Create
  // supplies the other.
  uint32_t code;  // CreateWithFormat code, 0 for Create
};

bool Make(TImage& image, const Format& f, int w, int h) {
  return f.code ? image.CreateWithFormat(w, h, f.code, false) : image.Create(w, h, f.bits);
}

// A value unique to (x, y), in the pixel's bytes.
void PixelBytes(int bytes, int x, int y, uint8_t* out) {
  // 7 x 129 is below 4099, so v differs for each pixel of the widest picture filled here. An 8-bit
  // pixel keeps just the low byte, where values do repeat: (3, 0) and (0, 7) both store 22.
  const uint32_t v = uint32_t(y) * 4099u + uint32_t(x) * 7u + 1;
  for (int i = 0; i < bytes; ++i) out[i] = uint8_t(v >> (8 * (i % 4)));
}

void Fill(TImage& image) {
  // Whole-byte pixels are required; for 1 or 4 bits this would be 0, and SetIndex does the filling
  // instead.
  const int b = image.GetBitCount() / 8;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) PixelBytes(b, x, y, image.GetScanline(y) + x * b);
  }
}

TEST(RotateFlip, EveryValueFormatAndRowOrder) {
  const Format formats[] = {{"8-bit", 8, 0}, {"5-6-5", 16, kPixelRgb565}, {"5-5-5", 16, 0},
                            {"24-bit", 24, 0}, {"32-bit", 32, 0}};
  const int sizes[][2] = {{5, 3}, {130, 70}};  // the second crosses the copy's tiles
  for (const Format& f : formats) {
    for (int topDown = 0; topDown < 2; ++topDown) {
      for (auto& size : sizes) {
        for (uint32_t value = 2; value <= 8; ++value) {
          SCOPED_TRACE(std::string(f.name) + (topDown ? " top-down" : " bottom-up") + " " +
                       std::to_string(size[0]) + " value " + std::to_string(value));
          const int w = size[0], h = size[1], b = f.bits / 8;
          TImage image;
          ASSERT_TRUE(Make(image, f, w, topDown ? -h : h));
          Fill(image);
          const uint32_t format = image.GetPixelFormat();
          image.SetName(u"C:\\photos\\a.jpg");
          // The turn leaves this property at its old value, as checked below, so the property
          // afterwards does not say that the pixels have already been turned.
          image.SetPropertyInt(u"orientation", int32_t(value));
          image.SetPropertyString(u"maker", u"m");
          ASSERT_EQ(TEffectImage::RotateFlip(&image, value), S_OK);

          const bool swap = value >= 5;
          ASSERT_EQ(image.GetWidth(), swap ? h : w);
          ASSERT_EQ(image.GetHeight(), swap ? w : h);
          EXPECT_EQ(image.GetSignedHeight() < 0, bool(topDown));
          EXPECT_EQ(image.IsTopDown(), bool(topDown));
          EXPECT_EQ(image.GetBitCount(), f.bits);
          EXPECT_EQ(image.GetPixelFormat(), format);
          EXPECT_EQ(std::u16string(image.GetName()), u"C:\\photos\\a.jpg");
          EXPECT_EQ(image.GetPropertyInt(u"orientation"), int32_t(value));
          EXPECT_EQ(std::u16string(image.GetPropertyString(u"maker")), u"m");
          // Reporting stops after three wrong pixels; a wrong mapping of the 130 x 70 picture
          // could otherwise print thousands of failures.
          int bad = 0;
          for (int y = 0; y < h && bad < 3; ++y) {
            for (int x = 0; x < w && bad < 3; ++x) {
              int nx, ny;
              Forward(value, w, h, x, y, &nx, &ny);
              uint8_t want[4];
              PixelBytes(b, x, y, want);
              if (std::memcmp(image.GetScanlineConst(ny) + nx * b, want, b) != 0) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") not at (" << nx << ", " << ny << ")";
                ++bad;
              }
            }
          }
        }
      }
    }
  }
}

TEST(RotateFlip, InversePairsRestoreThePicture) {
  // The quarter turns 6 and 8 undo each other, while the mirrors, the half turn and both diagonal
  // flips are their own inverse.
  const uint32_t pairs[][2] = {{3, 3}, {5, 5}, {6, 8}, {2, 2}, {4, 4}, {7, 7}};
  for (auto& pair : pairs) {
    TImage image;
    ASSERT_TRUE(image.Create(17, 9, 24));
    Fill(image);
    std::vector<uint8_t> before(static_cast<const uint8_t*>(image.GetBitsConst()),
                                static_cast<const uint8_t*>(image.GetBitsConst()) + image.GetImageSize());
    ASSERT_EQ(TEffectImage::RotateFlip(&image, pair[0]), S_OK);
    ASSERT_EQ(TEffectImage::RotateFlip(&image, pair[1]), S_OK);
    ASSERT_EQ(image.GetWidth(), 17);
    EXPECT_EQ(0, std::memcmp(image.GetBitsConst(), before.data(), before.size())) << pair[0] << "," << pair[1];
  }
}

TEST(RotateFlip, TurnOf640x480) {
  TImage image;
  ASSERT_TRUE(image.Create(640, 480, 24));
  const uint8_t topLeft[3] = {1, 2, 3}, bottomLeft[3] = {4, 5, 6};
  // Two marked corners are enough to tell the directions apart. Turning right sends (0, 0) to
  // (479, 0) and (0, 479) to (0, 0). Turning left brings the marks home, and the half turn then
  // puts the top left one at (639, 479).
  std::memcpy(image.GetScanline(0), topLeft, 3);
  std::memcpy(image.GetScanline(479), bottomLeft, 3);
  ASSERT_EQ(TEffectImage::RotateRight(&image), S_OK);
  EXPECT_EQ(image.GetWidth(), 480);
  EXPECT_EQ(image.GetHeight(), 640);
  EXPECT_EQ(0, std::memcmp(image.GetScanlineConst(0) + 479 * 3, topLeft, 3));
  EXPECT_EQ(0, std::memcmp(image.GetScanlineConst(0), bottomLeft, 3));
  ASSERT_EQ(TEffectImage::RotateLeft(&image), S_OK);
  ASSERT_EQ(TEffectImage::Rotate180(&image), S_OK);
  EXPECT_EQ(0, std::memcmp(image.GetScanlineConst(479) + 639 * 3, topLeft, 3));
}

// Palette index of a packed pixel.
int IndexAt(const TImage& image, int x, int y) {
  // The leftmost pixel of a byte is in its highest bits. At 4 bits a byte holds 2 pixels, so x = 2
  // is byte 1 with shift 4; at 1 bit it holds 8, so x = 10 is byte 1 with shift 5.
  const int bits = image.GetBitCount(), per = 8 / bits;
  return (image.GetScanlineConst(y)[x / per] >> ((per - 1 - x % per) * bits)) & ((1 << bits) - 1);
}

void SetIndex(TImage& image, int x, int y, int v) {
  const int bits = image.GetBitCount(), per = 8 / bits, shift = (per - 1 - x % per) * bits;
  uint8_t& byte = image.GetScanline(y)[x / per];
  // The old index is cleared before the new one is put in. v must fit in the pixel's bits, or it
  // would spill into its neighbours.
  byte = uint8_t((byte & ~(((1 << bits) - 1) << shift)) | (v << shift));
}

TEST(RotateFlip, PackedIndicesOnlyTurn) {
  for (int bits : {1, 4}) {
    for (uint32_t value : {3u, 6u, 8u, 2u, 4u, 5u, 7u}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, value " + std::to_string(value));
      // 11 is a multiple of neither 8 nor 2, so each row ends in a partly used byte, and moving
      // whole bytes would misplace pixels.
      const int w = 11, h = 5;
      TImage image;
      ASSERT_TRUE(image.Create(w, h, bits));
      RGBQUAD palette[16];
      for (int i = 0; i < 16; ++i) palette[i] = RGBQUAD{BYTE(i * 10), BYTE(i), BYTE(200 - i), 0};
      image.SetPalette(palette);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) SetIndex(image, x, y, (x * 3 + y * 5) % (1 << bits));
      }
      // Packed images accept the half turn and the quarter turns; the four mirroring values fail
      // and must leave size and indices unchanged.
      const bool turn = value == 3 || value == 6 || value == 8;
      ASSERT_EQ(TEffectImage::RotateFlip(&image, value), turn ? S_OK : E_FAIL);
      if (!turn) {
        EXPECT_EQ(image.GetWidth(), w);
        EXPECT_EQ(IndexAt(image, 2, 1), (2 * 3 + 5) % (1 << bits));
        continue;
      }
      EXPECT_EQ(image.GetWidth(), value == 3 ? w : h);
      EXPECT_EQ(0, std::memcmp(image.GetPalette(), palette, 4 * (1 << bits)));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int nx, ny;
          Forward(value, w, h, x, y, &nx, &ny);
          ASSERT_EQ(IndexAt(image, nx, ny), (x * 3 + y * 5) % (1 << bits)) << x << "," << y;
        }
      }
    }
  }
}

// A turn that exchanges the sides keeps how the image holds its bitmap, and the bitmap it
// ends with is the one its pixels, palette and drawing calls all see.
TEST(RotateFlip, TurnKeepsHowTheBitmapIsHeld) {
  enum class Mode { kSection, kDeferred, kDetached, kInvertedAlpha, kDcHandedOut, kPalette };
  struct Row {
    const char* name;
    Mode mode;
    int bits;
  };
  const Row rows[] = {
      {"section", Mode::kSection, 24},       {"deferred", Mode::kDeferred, 24},
      {"detached", Mode::kDetached, 32},     {"inverted alpha", Mode::kInvertedAlpha, 32},
      {"DC handed out", Mode::kDcHandedOut, 24}, {"own palette", Mode::kPalette, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int w = 40, h = 35, b = row.bits / 8;
    TImage image;
    // The deferred and inverted settings are made before Create so that the bitmap is made under
    // them, while Detach acts on a bitmap that already exists.
    if (row.mode == Mode::kDeferred) image.SetDeferredDibSection(true);
    if (row.mode == Mode::kInvertedAlpha) image.SetInvertedAlpha(true);
    ASSERT_TRUE(image.Create(w, h, row.bits));
    if (row.mode == Mode::kDetached) image.Detach(true);
    RGBQUAD palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 3), 0};
    if (row.mode == Mode::kPalette) image.SetPalette(palette);
    Fill(image);
    // The context is deliberately still out during the turn; ReleaseDC comes just before drawing.
    if (row.mode == Mode::kDcHandedOut) image.GetDC();
    image.SetPropertyInt(u"orientation", 6);
    const bool deferred = image.IsDeferredDibSection(), detached = image.IsDetached();
    const bool inverted = image.IsInvertedAlpha();
    const uint32_t format = image.GetPixelFormat();

    ASSERT_EQ(TEffectImage::RotateFlip(&image, 6), S_OK);
    EXPECT_EQ(image.IsDeferredDibSection(), deferred);
    EXPECT_EQ(image.IsDetached(), detached);
    EXPECT_EQ(image.IsInvertedAlpha(), inverted);
    EXPECT_EQ(image.GetPixelFormat(), format);
    EXPECT_EQ(image.GetPropertyInt(u"orientation"), 6);
    ASSERT_EQ(image.GetWidth(), h);
    ASSERT_EQ(image.GetHeight(), w);
    if (row.mode == Mode::kPalette) {
      EXPECT_EQ(0, std::memcmp(image.GetPalette(), palette, sizeof palette));
      // The colour table is also read straight after the header of the bitmap info, because the
      // turned bitmap's own table must agree with what GetPalette returns.
      EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(image.GetBitmapInfo()) +
                                   image.GetBitmapInfo()->bmiHeader.biSize,
                               palette, sizeof palette));
    }
    // With w = 40 and h = 35, (3, 2) moves to (32, 3). Its value is 2 x 4099 + 3 x 7 + 1 = 8220,
    // stored as bytes 1C 20 00 00. The 8-bit row keeps 1C, index 28, which must be drawn as blue
    // 28, green 227, red 84.
    int nx, ny;
    Forward(6, w, h, 3, 2, &nx, &ny);
    uint8_t want[4];
    PixelBytes(b, 3, 2, want);
    EXPECT_EQ(0, std::memcmp(image.GetScanlineConst(ny) + nx * b, want, b));

    // Drawn into a 24-bit picture, the turned pixels come out, through the image's own
    // section and context as well as its bits.
    TImage drawn;
    ASSERT_TRUE(drawn.Create(h, w, 24));
    image.ReleaseDC();
    ASSERT_TRUE(image.DrawAt(drawn.GetDC(), 0, 0, SRCCOPY));
    drawn.ReleaseDC();
    if (row.bits != 8) {
      EXPECT_EQ(0, std::memcmp(drawn.GetScanlineConst(ny) + nx * 3, want, 3));
    } else {
      const RGBQUAD& c = palette[want[0]];
      const uint8_t bgr[3] = {c.rgbBlue, c.rgbGreen, c.rgbRed};
      EXPECT_EQ(0, std::memcmp(drawn.GetScanlineConst(ny) + nx * 3, bgr, 3));
    }
  }
}

TEST(RotateFlip, RefusedValuesChangeNothing) {
  // 1 stands for a picture that is already upright, yet it fails like an unknown value, so a
  // caller cannot take E_FAIL as proof of a broken image.
  for (uint32_t value : {0u, 1u, 9u, 0xFFFFFFFFu}) {
    TImage image;
    ASSERT_TRUE(image.Create(4, 2, 24));
    Fill(image);
    EXPECT_EQ(TEffectImage::RotateFlip(&image, value), E_FAIL);
    EXPECT_EQ(image.GetWidth(), 4);
    // Byte 3 of row 1 starts pixel (1, 1), whose value 4107 has the low byte 11.
    EXPECT_EQ(image.GetScanlineConst(1)[3], uint8_t((4099 + 7 + 1) & 0xFF));
  }
  TImage empty;
  EXPECT_EQ(TEffectImage::RotateFlip(&empty, 6), E_FAIL);
  EXPECT_EQ(TEffectImage::RotateFlip(nullptr, 6), E_FAIL);
}

}  // namespace
