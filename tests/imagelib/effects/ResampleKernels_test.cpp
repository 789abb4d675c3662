#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <string>
#include <vector>

#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"
#include "tests/imagelib/effects/EffectsTestSupport.h"

namespace {

using effects_test::Snapshot;
using effects_test::Store;
using effects_test::Stored;
using Kernel = void (*)(TImage*, TImage*);

enum Kind { kHalf, kThird, kHalfH, kH, kSpreadH, kEnlargeH, kHalfV, kV, kSpreadV, kEnlargeV, kKinds };
const char* const kKindNames[kKinds] = {"ShrinkHalf", "ShrinkThird", "ShrinkHalfH", "ShrinkH", "SpreadH",
                                        "EnlargeH",   "ShrinkHalfV", "ShrinkV",     "SpreadV", "EnlargeV"};

struct PixelType {
  const char* name;
  uint32_t code;
  uint32_t sample;  // a stored pixel with distinct channel values
  Kernel kernels[kKinds];
};

#define KERNELS(T)                                                                                    \
  {TEffectImage::ShrinkHalf##T, TEffectImage::ShrinkThird##T, TEffectImage::ShrinkHalfH##T,           \
   TEffectImage::ShrinkH##T,    TEffectImage::SpreadH##T,     TEffectImage::EnlargeH##T,              \
   TEffectImage::ShrinkHalfV##T, TEffectImage::ShrinkV##T,    TEffectImage::SpreadV##T,               \
   TEffectImage::EnlargeV##T}

const PixelType kTypes[] = {
    {"Bits8", kPixelBits8, 0x5A, KERNELS(Bits8)},
    {"Bits8Inv", kPixelBits8Inv, 0x5A, KERNELS(Bits8Inv)},
    {"Rgb555", kPixelRgb555, 0x7623, KERNELS(Rgb555)},
    {"Rgb565", kPixelRgb565, 0xB6D3, KERNELS(Rgb565)},
    {"Rgb24", kPixelRgb24, 0xF09C12, KERNELS(Rgb24)},
    {"Rgb32", kPixelRgb32, 0x47F09C12, KERNELS(Rgb32)},
    {"Rgba32Inv", kPixelRgba32Inv, 0x47F09C12, KERNELS(Rgba32Inv)},
};

// Source and destination sizes each kind takes, with rows padded for the narrow types.
struct KindSizes {
  Kind kind;
  int w, h, W, H;
};
const KindSizes kSizes[] = {
    {kHalf, 6, 4, 3, 2},  {kThird, 9, 6, 3, 2}, {kHalfH, 6, 3, 3, 3},   {kH, 8, 3, 6, 3},
    {kH, 10, 2, 5, 2},    {kSpreadH, 1, 3, 5, 3}, {kEnlargeH, 3, 3, 7, 3}, {kEnlargeH, 5, 2, 13, 2},
    {kHalfV, 3, 6, 3, 3}, {kV, 3, 8, 3, 6},     {kSpreadV, 5, 1, 5, 3}, {kEnlargeV, 3, 4, 3, 9},
};

bool Make(TImage& image, uint32_t code, int w, int h) { return image.CreateWithFormat(w, h, code, false); }

// A row of one 8-bit channel through a horizontal kernel; a column through a vertical one.
std::vector<int> RunLine(Kernel kernel, uint32_t code, const std::vector<int>& values, int length, bool vertical,
                         uint32_t fill = 0) {
  const int n = static_cast<int>(values.size());
  TImage source, destination;
  EXPECT_TRUE(Make(source, code, vertical ? 1 : n, vertical ? n : 1));
  EXPECT_TRUE(Make(destination, code, vertical ? 1 : length, vertical ? length : 1));
  effects_test::FillStored(destination, fill);
  for (int i = 0; i < n; ++i) Store(source, vertical ? 0 : i, vertical ? i : 0, uint32_t(values[size_t(i)]));
  kernel(&source, &destination);
  std::vector<int> out;
  for (int i = 0; i < length; ++i) out.push_back(int(Stored(destination, vertical ? 0 : i, vertical ? i : 0)));
  return out;
}

// One line of values through a horizontal kernel and its vertical twin.
struct LineCase {
  const char* name;
  Kernel h, v;
  uint32_t code;
  std::vector<int> line;
  int length;
  uint32_t fill;
  std::vector<int> want;
};

void CheckLines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunLine(c.h, c.code, c.line, c.length, false, c.fill), c.want) << "along a row";
    EXPECT_EQ(RunLine(c.v, c.code, c.line, c.length, true, c.fill), c.want) << "down a column";
  }
}

TEST(ResampleKernels, EveryKindAndPixelTypeKeepsAUniformPictureAndTheRowPadding) {
  for (const PixelType& type : kTypes) {
    for (const KindSizes& k : kSizes) {
      SCOPED_TRACE(std::string(kKindNames[k.kind]) + type.name + " " + std::to_string(k.w) + "x" +
                   std::to_string(k.h) + " to " + std::to_string(k.W) + "x" + std::to_string(k.H));
      TImage source, destination;
      ASSERT_TRUE(Make(source, type.code, k.w, k.h));
      ASSERT_TRUE(Make(destination, type.code, k.W, k.H));
      effects_test::FillBytes(source, 0x33);
      effects_test::FillStored(source, type.sample);
      effects_test::FillBytes(destination, 0xAB);
      const std::vector<uint8_t> before = Snapshot(destination);
      type.kernels[k.kind](&source, &destination);

      // Bit 15 of a 5-5-5 word is the destination's own, set by the 0xAB fill.
      const uint32_t want = type.code == kPixelRgb555 ? (0x8000 | (type.sample & 0x7FFF)) : type.sample;
      const int bytes = effects_test::BytesOf(type.code);
      const auto* after = static_cast<const uint8_t*>(destination.GetBitsConst());
      for (int y = 0; y < k.H; ++y) {
        for (int x = 0; x < k.W; ++x) ASSERT_EQ(Stored(destination, x, y), want) << x << "," << y;
        for (int i = k.W * bytes; i < destination.GetStride(); ++i) {
          const size_t at = size_t(y) * destination.GetStride() + size_t(i);
          ASSERT_EQ(after[at], before[at]) << "padding of row " << y;
        }
      }
    }
  }
}

TEST(ResampleKernels, CallsOutsideAKindsSizesOrFormatChangeNothing) {
  struct Case {
    const char* name;
    Kernel kernel;
    uint32_t sourceCode, destinationCode;
    int w, h, W, H;
  } cases[] = {
      {"other format", TEffectImage::ShrinkHalfBits8, kPixelRgb24, kPixelRgb24, 4, 4, 2, 2},
      {"formats differ", TEffectImage::ShrinkHalfRgb24, kPixelRgb24, kPixelRgb32, 4, 4, 2, 2},
      {"half of an odd size", TEffectImage::ShrinkHalfBits8, kPixelBits8, kPixelBits8, 5, 4, 2, 2},
      {"third not a third", TEffectImage::ShrinkThirdBits8, kPixelBits8, kPixelBits8, 9, 9, 3, 4},
      {"half width, rows differ", TEffectImage::ShrinkHalfHBits8, kPixelBits8, kPixelBits8, 4, 2, 2, 3},
      {"area shrink made wider", TEffectImage::ShrinkHRgb24, kPixelRgb24, kPixelRgb24, 3, 2, 9, 2},
      {"area shrink of rows made taller", TEffectImage::ShrinkVRgb24, kPixelRgb24, kPixelRgb24, 2, 3, 2, 9},
      {"spread of two columns", TEffectImage::SpreadHBits8, kPixelBits8, kPixelBits8, 2, 3, 6, 3},
      {"spread of two rows", TEffectImage::SpreadVBits8, kPixelBits8, kPixelBits8, 3, 2, 3, 6},
      {"enlarge of one column", TEffectImage::EnlargeHRgb24, kPixelRgb24, kPixelRgb24, 1, 2, 5, 2},
      {"enlarge made narrower", TEffectImage::EnlargeHRgb24, kPixelRgb24, kPixelRgb24, 5, 2, 3, 2},
      {"enlarge of rows, columns differ", TEffectImage::EnlargeVBits8, kPixelBits8, kPixelBits8, 3, 2, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage source, destination;
    ASSERT_TRUE(Make(source, c.sourceCode, c.w, c.h));
    ASSERT_TRUE(Make(destination, c.destinationCode, c.W, c.H));
    effects_test::FillBytes(source, 0x11);
    effects_test::FillBytes(destination, 0x77);
    const std::vector<uint8_t> before = Snapshot(destination);
    c.kernel(&source, &destination);
    EXPECT_EQ(Snapshot(destination), before);
  }
  // Missing images and an image resampled into itself.
  TImage image;
  ASSERT_TRUE(Make(image, kPixelBits8, 4, 4));
  effects_test::FillBytes(image, 0x42);
  TEffectImage::ShrinkHalfBits8(nullptr, &image);
  TEffectImage::ShrinkHalfBits8(&image, nullptr);
  TEffectImage::EnlargeHBits8(&image, &image);
  TImage empty;
  TEffectImage::ShrinkHBits8(&image, &empty);
  TEffectImage::ShrinkHBits8(&empty, &image);
  EXPECT_EQ(Snapshot(image), std::vector<uint8_t>(image.GetImageSize(), 0x42));
}

TEST(ResampleKernels, BoxKindsAverageTheirBlocks) {
  struct Case {
    const char* name;
    Kernel kernel;
    uint32_t code;
    int w, h;
    std::vector<uint32_t> source;  // stored pixels in memory order
    int W, H;
    uint32_t fill;
    std::vector<uint32_t> want;
  } cases[] = {
      {"half of 10 11 12 13", TEffectImage::ShrinkHalfBits8, kPixelBits8, 2, 2, {10, 11, 12, 13}, 1, 1, 0, {11}},
      {"half, complemented", TEffectImage::ShrinkHalfBits8Inv, kPixelBits8Inv, 2, 2, {10, 11, 12, 13}, 1, 1, 0, {12}},
      {"third of 0 to 8", TEffectImage::ShrinkThirdBits8, kPixelBits8, 3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 1, 0, {4}},
      {"third of a sum of 44", TEffectImage::ShrinkThirdBits8, kPixelBits8, 3, 3, {8, 8, 8, 5, 5, 5, 5, 0, 0}, 1, 1,
       0, {4}},
      {"third, two blocks", TEffectImage::ShrinkThirdBits8, kPixelBits8, 6, 3,
       {9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 26}, 2, 1, 0, {9, 2}},
      {"half width of 5-5-5 blue 31 and 0", TEffectImage::ShrinkHalfHRgb555, kPixelRgb555, 2, 1, {0x001F, 0x8000}, 1,
       1, 0, {0x000F}},
      {"5-5-5 keeps the destination's bit 15", TEffectImage::ShrinkHalfHRgb555, kPixelRgb555, 2, 1, {0x001F, 0x0000},
       1, 1, 0x8000, {0x800F}},
      {"half width of 5-6-5 green 63 and 0", TEffectImage::ShrinkHalfHRgb565, kPixelRgb565, 2, 1, {0x07E0, 0x0000}, 1,
       1, 0xFFFF, {0x03E0}},
      {"complemented alpha of 0 0 0 1", TEffectImage::ShrinkHalfRgba32Inv, kPixelRgba32Inv, 2, 2,
       {0, 0, 0, 0x01010101}, 1, 1, 0, {0x01000000}},
      {"alpha averaged like colour", TEffectImage::ShrinkHalfRgb32, kPixelRgb32, 2, 2,
       {0x0A0A0A0A, 0x14141414, 0x1E1E1E1E, 0x29292929}, 1, 1, 0, {0x19191919}},
      {"half height pairs memory rows", TEffectImage::ShrinkHalfVBits8, kPixelBits8, 2, 4,
       {10, 1, 20, 3, 30, 5, 41, 7}, 2, 2, 0, {15, 2, 35, 6}},
      {"spread of one column", TEffectImage::SpreadHBits8, kPixelBits8, 1, 2, {7, 9}, 3, 2, 0, {7, 7, 7, 9, 9, 9}},
      {"spread of one row", TEffectImage::SpreadVRgb24, kPixelRgb24, 3, 1, {0x010203, 0x040506, 0x070809}, 3, 2, 0,
       {0x010203, 0x040506, 0x070809, 0x010203, 0x040506, 0x070809}},
      {"5-5-5 spread keeps bit 15", TEffectImage::SpreadHRgb555, kPixelRgb555, 1, 1, {0xFFFF}, 2, 1, 0, {0x7FFF, 0x7FFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage source, destination;
    ASSERT_TRUE(Make(source, c.code, c.w, c.h));
    ASSERT_TRUE(Make(destination, c.code, c.W, c.H));
    for (int i = 0; i < c.w * c.h; ++i) Store(source, i % c.w, i / c.w, c.source[size_t(i)]);
    effects_test::FillStored(destination, c.fill);
    c.kernel(&source, &destination);
    for (int i = 0; i < c.W * c.H; ++i) EXPECT_EQ(Stored(destination, i % c.W, i / c.W), c.want[size_t(i)]) << i;
  }
}

TEST(ResampleKernels, AreaShrinkExamples) {
  CheckLines({
      {"3 to 2", TEffectImage::ShrinkHBits8, TEffectImage::ShrinkVBits8, kPixelBits8, {30, 60, 90}, 2, 0, {39, 79}},
      {"3 to 2 of 255", TEffectImage::ShrinkHBits8, TEffectImage::ShrinkVBits8, kPixelBits8, {255, 255, 255}, 2, 0,
       {254, 254}},
      {"5 to 2", TEffectImage::ShrinkHBits8, TEffectImage::ShrinkVBits8, kPixelBits8, {10, 20, 30, 40, 50}, 2, 0,
       {17, 41}},
      {"8 to 6, a power-of-two span", TEffectImage::ShrinkHBits8, TEffectImage::ShrinkVBits8, kPixelBits8,
       {255, 255, 255, 255, 255, 255, 255, 255}, 6, 0, {255, 255, 255, 255, 255, 255}},
      {"8 to 6, exact floors", TEffectImage::ShrinkHBits8, TEffectImage::ShrinkVBits8, kPixelBits8,
       {0, 4, 8, 12, 16, 20, 24, 28}, 6, 0, {1, 6, 11, 17, 22, 27}},
      {"complemented", TEffectImage::ShrinkHBits8Inv, TEffectImage::ShrinkVBits8Inv, kPixelBits8Inv, {225, 195, 165},
       2, 0, {216, 176}},
      {"all into one", TEffectImage::ShrinkHBits8, TEffectImage::ShrinkVBits8, kPixelBits8, {10, 20, 30, 40, 50}, 1,
       0, {29}},
      {"5-5-5 keeps bit 15", TEffectImage::ShrinkHRgb555, TEffectImage::ShrinkVRgb555, kPixelRgb555,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 3, 0x8000, {0xFFFF, 0xFFFF, 0xFFFF}},
      {"5-5-5 bit 15 stays clear", TEffectImage::ShrinkHRgb555, TEffectImage::ShrinkVRgb555, kPixelRgb555,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 3, 0, {0x7FFF, 0x7FFF, 0x7FFF}},
      {"5-6-5 writes all 16 bits", TEffectImage::ShrinkHRgb565, TEffectImage::ShrinkVRgb565, kPixelRgb565,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 3, 0, {0xFFFF, 0xFFFF, 0xFFFF}},
  });
}

// Every source pixel weighs u on a grid of lcm units and every destination pixel spans s:
// the exact sum comes from the overlaps of the two partitions.
TEST(ResampleKernels, AreaShrinkMatchesTheOverlapOfThePixelGrids) {
  const int pairs[][2] = {{3, 2},     {7, 3},     {10, 7},    {16, 5},    {100, 99},
                          {101, 3},   {257, 256}, {4099, 4093}, {640, 1}, {65521, 65519}};
  for (auto& pair : pairs) {
    const int w = pair[0], W = pair[1];
    SCOPED_TRACE(std::to_string(w) + " to " + std::to_string(W));
    std::vector<int> line(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) line[size_t(i)] = effects_test::Noise(uint32_t(i * 31 + w));
    int64_t g = w, b = W;
    while (b) { const int64_t r = g % b; g = b; b = r; }
    const int64_t u = W / g, s = w / g;
    const bool powerOfTwo = (s & (s - 1)) == 0;
    for (bool vertical : {false, true}) {
      if (vertical && w > 5000) continue;  // a column of that length adds nothing but time
      const std::vector<int> got =
          RunLine(vertical ? TEffectImage::ShrinkVBits8 : TEffectImage::ShrinkHBits8, kPixelBits8, line, W, vertical);
      int bad = 0;
      for (int j = 0; j < W && bad < 3; ++j) {
        int64_t acc = 0;
        const int64_t lo = j * s, hi = (j + 1) * s;
        for (int64_t i = lo / u; i < w && i * u < hi; ++i) {
          const int64_t overlap = std::min(hi, (i + 1) * u) - std::max(lo, i * u);
          if (overlap > 0) acc += overlap * line[size_t(i)];
        }
        const int64_t mean = acc / s;
        const int64_t lowest = powerOfTwo || mean == 0 ? mean : mean - 1;
        if (got[size_t(j)] > mean || got[size_t(j)] < lowest) {
          ADD_FAILURE() << "pixel " << j << ": " << got[size_t(j)] << ", exact mean " << mean;
          ++bad;
        }
      }
    }
  }
}

TEST(ResampleKernels, CubicEnlargeExamples) {
  CheckLines({
      {"two pixels: linear", TEffectImage::EnlargeHBits8, TEffectImage::EnlargeVBits8, kPixelBits8, {10, 20}, 5, 0,
       {10, 13, 15, 18, 20}},
      {"two pixels complemented", TEffectImage::EnlargeHBits8Inv, TEffectImage::EnlargeVBits8Inv, kPixelBits8Inv,
       {245, 235}, 5, 0, {245, 242, 240, 237, 235}},
      {"three pixels: linear both sides", TEffectImage::EnlargeHBits8, TEffectImage::EnlargeVBits8, kPixelBits8,
       {10, 20, 40}, 5, 0, {10, 15, 20, 30, 40}},
      {"cubic inside", TEffectImage::EnlargeHBits8, TEffectImage::EnlargeVBits8, kPixelBits8, {0, 100, 200, 100}, 7, 0,
       {0, 50, 100, 163, 200, 150, 100}},
      {"overshoot clamps at 255", TEffectImage::EnlargeHBits8, TEffectImage::EnlargeVBits8, kPixelBits8,
       {0, 0, 255, 255, 0, 0}, 11, 0, {0, 0, 0, 128, 255, 255, 255, 128, 0, 0, 0}},
      {"undershoot clamps at 0", TEffectImage::EnlargeHBits8, TEffectImage::EnlargeVBits8, kPixelBits8,
       {255, 0, 0, 255}, 13, 0, {255, 191, 128, 64, 0, 0, 0, 0, 0, 64, 128, 191, 255}},
      {"5-5-5 keeps bit 15, the last pixel's too", TEffectImage::EnlargeHRgb555, TEffectImage::EnlargeVRgb555,
       kPixelRgb555, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 6, 0, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}},
      {"5-5-5 bit 15 kept set", TEffectImage::EnlargeHRgb555, TEffectImage::EnlargeVRgb555, kPixelRgb555,
       {0x0000, 0x0000, 0x0000}, 4, 0x8000, {0x8000, 0x8000, 0x8000, 0x8000}},
      {"5-6-5 writes all 16 bits", TEffectImage::EnlargeHRgb565, TEffectImage::EnlargeVRgb565, kPixelRgb565,
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 6, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
  });
}

TEST(ResampleKernels, CubicEnlargeKeepsEndsAndUniformLinesAtEveryRatio) {
  for (int w = 2; w <= 9; ++w) {
    for (int W = w + 1; W <= w + 24; ++W) {
      SCOPED_TRACE(std::to_string(w) + " to " + std::to_string(W));
      for (int v : {0, 1, 128, 254, 255}) {
        const std::vector<int> got = RunLine(TEffectImage::EnlargeHBits8, kPixelBits8, std::vector<int>(size_t(w), v), W,
                                             false);
        ASSERT_EQ(got, std::vector<int>(size_t(W), v)) << "uniform " << v;
      }
      std::vector<int> line;
      for (int i = 0; i < w; ++i) line.push_back(effects_test::Noise(uint32_t(w * 100 + i)));
      const std::vector<int> got = RunLine(TEffectImage::EnlargeVBits8, kPixelBits8, line, W, true);
      EXPECT_EQ(got.front(), line.front());
      EXPECT_EQ(got.back(), line.back());
    }
  }
}

TEST(ResampleKernels, CubicEnlargeLeavesTheRoundingModeAsItFoundIt) {
  const int previous = std::fegetround();
  for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    const std::vector<int> got = RunLine(TEffectImage::EnlargeHBits8, kPixelBits8, {0, 100, 200, 100}, 7, false);
    EXPECT_EQ(std::fegetround(), mode);
    std::fesetround(previous);
    EXPECT_EQ(got, (std::vector<int>{0, 50, 100, 163, 200, 150, 100})) << "mode " << mode;
  }
}

}  // namespace
