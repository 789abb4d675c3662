#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/base/hresult.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

uint32_t Rgb24(const TImage& image, int x, int y) {
  const uint8_t* p = image.GetScanlineConst(y) + x * (image.GetBitCount() / 8);
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// A 5-6-5 picture of pure channel values, which every 24-bit conversion keeps exactly
// in its top bits.
void Fill565(TImage& image) {
  static const uint16_t kColours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410};
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      const uint16_t v = kColours[(x + 3 * y) % 6];
      std::memcpy(image.GetScanline(y) + 2 * x, &v, 2);
    }
}

uint32_t Expected565(int x, int y) {
  static const uint32_t kRgb[] = {0xF80000, 0x00FC00, 0x0000F8, 0xF8FCF8, 0x000000, 0x808080};
  return kRgb[(x + 3 * y) % 6];
}

TEST(CopyConvert, SixteenBitImageBecomesTwentyFourBitsWithItsPropertiesAndName) {
  TImage source;
  ASSERT_TRUE(source.CreateWithFormat(3, 2, kPixelRgb565, false));
  Fill565(source);
  source.SetPropertyInt(u"color_key", 4);
  source.SetName(u"/pictures/a.bmp");
  const std::vector<uint8_t> before(static_cast<const uint8_t*>(source.GetBitsConst()),
                                    static_cast<const uint8_t*>(source.GetBitsConst()) + source.GetImageSize());
  TImage copy;
  copy.SetPropertyInt(u"other", 1);
  ASSERT_EQ(TEffectImage::CopyConvert(&copy, &source, kPixelRgb24), S_OK);
  ASSERT_TRUE(copy.IsValid());
  EXPECT_EQ(copy.GetPixelFormat(), uint32_t(kPixelRgb24));
  EXPECT_EQ(copy.GetWidth(), 3);
  EXPECT_EQ(copy.GetSignedHeight(), 2);  // bottom-up
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Rgb24(copy, x, y) & 0xF8FCF8, Expected565(x, y)) << x << "," << y;
  EXPECT_EQ(copy.GetPropertyInt(u"color_key"), 4);
  EXPECT_EQ(copy.GetPropertyInt(u"other"), 1);
  EXPECT_EQ(std::u16string(copy.GetName()), u"/pictures/a.bmp");
  EXPECT_EQ(std::memcmp(source.GetBitsConst(), before.data(), before.size()), 0);
  EXPECT_EQ(source.GetPixelFormat(), uint32_t(kPixelRgb565));
}

TEST(CopyConvert, MatchingDestinationIsReusedOtherwiseRecreated) {
  TImage source;
  ASSERT_TRUE(source.Create(4, 3, 24));
  struct Case {
    int32_t width, height;
    uint32_t format;
    bool reused;
  } cases[] = {{4, 3, kPixelRgb32, true}, {5, 3, kPixelRgb32, false}, {4, -3, kPixelRgb32, true},
               {4, 3, kPixelRgbx32, false}};
  for (const Case& c : cases) {
    TImage destination;
    ASSERT_TRUE(destination.CreateWithFormat(c.width, c.height, c.format, false));
    const void* bits = destination.GetBitsConst();
    ASSERT_EQ(TEffectImage::CopyConvert(&destination, &source, kPixelRgb32), S_OK);
    EXPECT_EQ(destination.GetBitsConst() == bits, c.reused) << c.width << "x" << c.height;
    EXPECT_EQ(destination.GetWidth(), 4);
    EXPECT_EQ(destination.GetPixelFormat(), uint32_t(kPixelRgb32));
  }
}

TEST(CopyConvert, SameFormatCopiesPaletteAndPixelsInPictureOrder) {
  for (int32_t height : {3, -3}) {
    TImage source;
    ASSERT_TRUE(source.CreateWithFormat(5, height, kPixelIndexed8, false));
    RGBQUAD palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(255 - i), uint8_t(i), uint8_t(i / 2), 0};
    source.SetPalette(palette);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) source.GetScanline(y)[x] = uint8_t(10 * y + x);
    TImage copy;
    ASSERT_EQ(TEffectImage::CopyConvert(&copy, &source, kPixelIndexed8), S_OK);
    EXPECT_EQ(copy.GetSignedHeight(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(copy.GetScanlineConst(y)[x], 10 * y + x) << height;
    ASSERT_NE(copy.GetPalette(), nullptr);
    EXPECT_EQ(std::memcmp(copy.GetPalette(), palette, sizeof palette), 0);
  }
}

TEST(CopyConvert, RefusedCodesAndMissingImagesFail) {
  TImage source;
  ASSERT_TRUE(source.Create(2, 2, 24));
  for (uint32_t code : {0u, 0x00000018u, 0x20000002u, 0x04210818u}) {
    TImage destination;
    EXPECT_EQ(TEffectImage::CopyConvert(&destination, &source, code), E_FAIL) << std::hex << code;
    EXPECT_FALSE(destination.IsValid());
  }
  TImage empty, destination;
  EXPECT_EQ(TEffectImage::CopyConvert(&destination, &empty, kPixelRgb24), E_FAIL);
  EXPECT_EQ(TEffectImage::CopyConvert(nullptr, &source, kPixelRgb24), E_FAIL);
}

TEST(ChangeBitCount, KeepsColoursPropertiesNameAndRowOrder) {
  for (int32_t height : {2, -2}) {
    TImage image;
    ASSERT_TRUE(image.Create(3, height, 24));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        uint8_t* p = image.GetScanline(y) + 3 * x;
        p[0] = uint8_t(40 * x);
        p[1] = uint8_t(100 * y);
        p[2] = uint8_t(7 + x + y);
      }
    image.SetPropertyString(u"maker", u"m");
    const std::u16string name(600, u'n');  // longer than any fixed buffer would keep
    image.SetName(name.c_str());
    ASSERT_EQ(TEffectImage::ChangeBitCount(&image, 32), S_OK);
    EXPECT_EQ(image.GetBitCount(), 32);
    EXPECT_EQ(image.GetSignedHeight(), height);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(Rgb24(image, x, y), uint32_t(7 + x + y) << 16 | uint32_t(100 * y) << 8 | uint32_t(40 * x));
    EXPECT_EQ(std::u16string(image.GetPropertyString(u"maker")), u"m");
    EXPECT_EQ(std::u16string(image.GetName()), name);
  }
}

TEST(ChangeBitCount, OwnBitCountTouchesNothingAndEightBitsFindTheGreyRamp) {
  TImage image;
  ASSERT_TRUE(image.Create(2, 1, 24));
  uint8_t* p = image.GetScanline(0);
  const uint8_t pixels[6] = {10, 10, 10, 200, 200, 201};
  std::memcpy(p, pixels, 6);
  const void* bits = image.GetBitsConst();
  ASSERT_EQ(TEffectImage::ChangeBitCount(&image, 24), S_OK);
  EXPECT_EQ(image.GetBitsConst(), bits);

  ASSERT_EQ(TEffectImage::ChangeBitCount(&image, 8), S_OK);
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(image.GetScanlineConst(0)[0], 10);
  EXPECT_EQ(image.GetScanlineConst(0)[1], 200);

  for (int bits : {0, 2, 7, 64}) EXPECT_EQ(TEffectImage::ChangeBitCount(&image, bits), E_FAIL) << bits;
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(image.GetScanlineConst(0)[1], 200);
}

}  // namespace
