#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"
#include "tests/imagelib/effects/EffectsTestSupport.h"

namespace {

using effects_test::Snapshot;

// One 8-bit line through the blur: a row with radius rx, or a column with radius ry.
std::vector<int> BlurLine(const std::vector<int>& values, int radius, bool vertical) {
  const int n = int(values.size());
  TImage image;
  EXPECT_TRUE(image.Create(vertical ? 1 : n, vertical ? n : 1, 8));
  for (int i = 0; i < n; ++i) *effects_test::At(image, vertical ? 0 : i, vertical ? i : 0) = uint8_t(values[size_t(i)]);
  EXPECT_EQ(TEffectImage::Blur(&image, vertical ? 0 : radius, vertical ? radius : 0), S_OK);
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(*effects_test::At(image, vertical ? 0 : i, vertical ? i : 0));
  return out;
}

TEST(Blur, WindowSumsTimesTheReciprocal) {
  struct Case {
    const char* name;
    std::vector<int> line;
    int radius;
    std::vector<int> want;
  } cases[] = {
      {"radius 0 keeps every value", {0, 17, 255, 3, 128}, 0, {0, 17, 255, 3, 128}},
      {"uniform 255, radius 1", {255, 255, 255, 255}, 1, {254, 254, 254, 254}},
      {"uniform 0", {0, 0, 0}, 2, {0, 0, 0}},
      {"an impulse", {0, 0, 90, 0, 0}, 1, {0, 29, 29, 29, 0}},
      {"the edge pixel repeats", {90, 0, 0, 0, 0}, 1, {59, 29, 0, 0, 0}},
      {"radius past the ends", {30, 60}, 3, {42, 47}},
      {"one pixel", {200}, 5, {199}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BlurLine(c.line, c.radius, false), c.want) << "along a row";
    EXPECT_EQ(BlurLine(c.line, c.radius, true), c.want) << "down a column";
  }
}

TEST(Blur, EveryByteIsAChannelOfItsOwn) {
  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    const int b = bits / 8;
    TImage image, single;
    ASSERT_TRUE(image.Create(7, 5, bits));
    ASSERT_TRUE(single.Create(7 * b, 5, 8));
    effects_test::FillNoise(image, 21);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7 * b; ++x) *effects_test::At(single, x, y) = effects_test::At(image, 0, y)[x];
    ASSERT_EQ(TEffectImage::Blur(&image, 2, 1), S_OK);
    // The same bytes blurred apart, channel by channel: every b-th byte of an 8-bit row.
    for (int c = 0; c < b; ++c) {
      TImage channel;
      ASSERT_TRUE(channel.Create(7, 5, 8));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) *effects_test::At(channel, x, y) = *(effects_test::At(single, x * b + c, y));
      ASSERT_EQ(TEffectImage::Blur(&channel, 2, 1), S_OK);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
          ASSERT_EQ(effects_test::At(image, x, y)[c], *effects_test::At(channel, x, y)) << c << " " << x << "," << y;
    }
  }
}

TEST(Blur, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    int bits;
    uint32_t code;
    int rx, ry;
  } cases[] = {
      {"16-bit", 16, 0, 1, 1},
      {"5-6-5", 16, kPixelRgb565, 1, 1},
      {"4-bit", 4, 0, 1, 1},
      {"1-bit", 1, 0, 1, 1},
      {"negative radius", 24, 0, -1, 1},
      {"negative vertical radius", 8, 0, 1, INT_MIN},
      {"a window wider than the reciprocal holds", 24, 0, 40000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage image;
    ASSERT_TRUE(c.code ? image.CreateWithFormat(6, 6, c.code, false) : image.Create(6, 6, c.bits));
    effects_test::FillNoise(image, 4);
    const std::vector<uint8_t> before = Snapshot(image);
    EXPECT_EQ(TEffectImage::Blur(&image, c.rx, c.ry), E_FAIL);
    EXPECT_EQ(Snapshot(image), before);
  }
  TImage empty;
  EXPECT_EQ(TEffectImage::Blur(&empty, 1, 1), E_FAIL);
  EXPECT_EQ(TEffectImage::Blur(nullptr, 1, 1), E_FAIL);
  EXPECT_EQ(TEffectImage::BoxBlurBitmap(nullptr, 1, 1), E_FAIL);
}

TEST(Blur, TheSamePictureEitherRowOrder) {
  TImage up, down;
  ASSERT_TRUE(up.Create(9, 7, 24));
  ASSERT_TRUE(down.Create(9, -7, 24));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 27; ++x) up.GetScanline(y)[x] = down.GetScanline(y)[x] = effects_test::Noise(uint32_t(y * 27 + x));
  ASSERT_EQ(TEffectImage::Blur(&up, 1, 3), S_OK);
  ASSERT_EQ(TEffectImage::Blur(&down, 1, 3), S_OK);
  ASSERT_EQ(TEffectImage::Smooth(&up), S_OK);
  ASSERT_EQ(TEffectImage::Smooth(&down), S_OK);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 27; ++x) ASSERT_EQ(up.GetScanlineConst(y)[x], down.GetScanlineConst(y)[x]) << x << "," << y;
}

TEST(Smooth, UniformAreasStayAndEveryResultComesFromUnfilteredPixels) {
  for (int bits : {8, 24, 32}) {
    for (int v : {0, 1, 127, 254, 255}) {
      TImage image;
      ASSERT_TRUE(image.Create(5, 4, bits));
      effects_test::FillBytes(image, uint8_t(v));
      ASSERT_EQ(TEffectImage::Smooth(&image), S_OK);
      EXPECT_EQ(Snapshot(image), std::vector<uint8_t>(image.GetImageSize(), uint8_t(v))) << bits << " bits, " << v;
    }
  }
  // A single bright pixel spreads to its eight neighbours and no further.
  TImage image;
  ASSERT_TRUE(image.Create(5, 5, 8));
  effects_test::FillBytes(image, 0);
  *effects_test::At(image, 2, 2) = 255;
  ASSERT_EQ(TEffectImage::Smooth(&image), S_OK);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool near = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_EQ(*effects_test::At(image, x, y), near ? 28 : 0) << x << "," << y;
    }
}

TEST(Smooth, ACornerCountsItselfFourTimes) {
  TImage image;
  ASSERT_TRUE(image.Create(3, 3, 8));
  effects_test::FillBytes(image, 0);
  *effects_test::At(image, 0, 0) = 200;
  *effects_test::At(image, 1, 0) = 100;
  *effects_test::At(image, 0, 1) = 100;
  ASSERT_EQ(TEffectImage::Smooth(&image), S_OK);
  EXPECT_EQ(*effects_test::At(image, 0, 0), 133);
}

TEST(Smooth, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    int bits, w, h;
  } cases[] = {{"2 pixels wide", 24, 2, 5}, {"2 pixels high", 8, 5, 2}, {"16-bit", 16, 4, 4}, {"4-bit", 4, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage image;
    ASSERT_TRUE(image.Create(c.w, c.h, c.bits));
    effects_test::FillNoise(image, 8);
    const std::vector<uint8_t> before = Snapshot(image);
    EXPECT_EQ(TEffectImage::Smooth(&image), E_FAIL);
    EXPECT_EQ(Snapshot(image), before);
  }
  TImage empty;
  EXPECT_EQ(TEffectImage::Smooth(&empty), E_FAIL);
  EXPECT_EQ(TEffectImage::Smooth3x3Bitmap(nullptr), E_FAIL);
}

TEST(IsSimilar, AlikeAndUnlikePictures) {
  auto gradient = [](TImage& image, int noise) {
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) {
        uint8_t* p = image.GetScanline(y) + 3 * x;
        const int v = x * 255 / image.GetWidth();
        const int n = noise ? effects_test::Noise(uint32_t(y * 1000 + x)) % (2 * noise + 1) - noise : 0;
        p[0] = p[1] = p[2] = uint8_t(std::clamp(v + n, 0, 255));
      }
  };
  TImage a, noisy, half, inverse, empty;
  ASSERT_TRUE(a.Create(80, 60, 24));
  ASSERT_TRUE(noisy.Create(80, 60, 24));
  ASSERT_TRUE(half.Create(40, 30, 24));
  ASSERT_TRUE(inverse.Create(80, 60, 24));
  gradient(a, 0);
  gradient(noisy, 8);
  gradient(half, 0);
  gradient(inverse, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 240; ++x) inverse.GetScanline(y)[x] = uint8_t(255 - inverse.GetScanline(y)[x]);
  struct Case {
    const char* name;
    TImage *first, *second;
    int32_t scale;
    int32_t want;
  } cases[] = {
      {"itself", &a, &a, 10, 1},
      {"with a little noise", &a, &noisy, 5, 1},
      {"at half the size", &a, &half, 10, 1},
      {"the inverse", &a, &inverse, 10, 0},
      {"scale 0", &a, &a, 0, 0},
      {"negative scale", &a, &a, -10, 0},
      {"a scale no bitmap holds", &a, &a, INT_MAX, 0},
      {"an empty image", &a, &empty, 10, 0},
      {"no image", &a, nullptr, 10, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TEffectImage::IsSimilar(c.first, c.second, c.scale), c.want) << c.name;
}

TEST(Gcd, EuclidWithTheSignedRemainder) {
  const int32_t cases[][3] = {{12, 18, 6},        {18, 12, 6},      {7, 0, 0},        {0, 7, 7},
                              {-12, 18, 6},       {5, 1, 1},        {17, 5, 1},       {INT_MIN, -1, -1},
                              {INT_MIN, INT_MIN, INT_MIN}, {1, INT_MIN, 1}, {INT_MIN, 6, -2}, {65521, 65519, 1}};
  for (auto& c : cases) EXPECT_EQ(TEffectImage::Gcd(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
}

}  // namespace
