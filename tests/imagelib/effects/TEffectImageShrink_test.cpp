/*
 * Checks the resizing of images by TEffectImage::Shrink, which also enlarges, in its two forms:
 * into a given destination and in place. Expected pixels come from hand-computed means, from
 * uniform pictures, or from calling the single kernels by hand and comparing memory byte for byte.
 * Other tests pin down what happens to names, properties, row order and detachment, and which
 * images are refused. Where one test uses both forms on the same image, the destination form runs
 * first, because the in-place form replaces the source.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"
#include "tests/imagelib/effects/EffectsTestSupport.h"

namespace {

using effects_test::Snapshot;
using effects_test::Store;
using effects_test::Stored;
using Kernel = void (*)(TImage*, TImage*);

// Two stored pixels of a checkerboard and what a 2:1 shrink of both sides stores.
struct Checker {
  const char* name;
  uint32_t code;
  // In each 2 x 2 block two pixels are a and two are b, so 255 and 0 average 127.5. Plain formats
  // round down to 127 and inverted alpha goes up to 128, which is why Rgba32Inv expects 80 in its
  // top byte and 7F elsewhere. Narrow channels are averaged separately: 5-bit 31 gives 15 and
  // 6-bit 63 gives 31, which pack to 0x7BEF in 5-6-5.
  uint32_t a, b, mean;
};
const Checker kCheckers[] = {
    {"Bits8", kPixelBits8, 255, 0, 127},
    {"Bits8Inv", kPixelBits8Inv, 255, 0, 128},
    {"Rgb555", kPixelRgb555, 0x7FFF, 0x0000, 0x3DEF},
    {"Rgb565", kPixelRgb565, 0xFFFF, 0x0000, 0x7BEF},
    {"Rgb24", kPixelRgb24, 0xFFFFFF, 0x000000, 0x7F7F7F},
    {"Rgb32", kPixelRgb32, 0xFFFFFFFF, 0x00000000, 0x7F7F7F7F},
    {"Rgba32Inv", kPixelRgba32Inv, 0xFFFFFFFF, 0x00000000, 0x807F7F7F},
};

void FillChecker(TImage& image, const Checker& c) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) Store(image, x, y, (x + y) % 2 ? c.b : c.a);
}

void ExpectEvery(const TImage& image, uint32_t want) {
  // A failed ASSERT leaves this helper at the first wrong pixel, but the calling test goes on.
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) ASSERT_EQ(Stored(image, x, y), want) << x << "," << y;
}

TEST(Shrink, HalvingACheckerboardGivesItsMeanInEveryPixelType) {
  for (const Checker& c : kCheckers) {
    SCOPED_TRACE(c.name);
    TImage image;
    ASSERT_TRUE(image.CreateWithFormat(8, 6, c.code, false));
    FillChecker(image, c);
    TImage destination;
    ASSERT_TRUE(destination.CreateWithFormat(4, 3, c.code, false));
    ASSERT_EQ(TEffectImage::Shrink(&destination, &image), S_OK);
    ExpectEvery(destination, c.mean);

    ASSERT_EQ(TEffectImage::Shrink(&image, 4, 3), S_OK);
    ASSERT_EQ(image.GetWidth(), 4);
    ASSERT_EQ(image.GetHeight(), 3);
    EXPECT_EQ(image.GetPixelFormat(), c.code);
    ExpectEvery(image, c.mean);
  }
}

TEST(Shrink, AUniformPictureStaysUniformAtAnySize) {
  // Each row is old width, old height, new width, new height. Together they cover one side kept,
  // an exact 3:1, narrower but taller, a single pixel spread out and a picture reduced to one
  // pixel.
  const int sizes[][4] = {{7, 5, 3, 11}, {13, 4, 13, 2}, {9, 9, 3, 3}, {5, 8, 12, 3}, {1, 1, 4, 6}, {20, 3, 1, 1}};
  for (const Checker& c : kCheckers) {
    for (auto& s : sizes) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " to " +
                   std::to_string(s[2]) + "x" + std::to_string(s[3]));
      TImage image;
      ASSERT_TRUE(image.CreateWithFormat(s[0], s[1], c.code, false));
      effects_test::FillStored(image, c.mean);
      ASSERT_EQ(TEffectImage::Shrink(&image, s[2], s[3]), S_OK);
      ASSERT_EQ(image.GetWidth(), s[2]);
      ASSERT_EQ(image.GetHeight(), s[3]);
      // The area average truncates its reciprocal: each of its two passes may take one off.
      const uint32_t first = Stored(image, 0, 0);
      // The result is compared with its own first pixel, since rounding may shift the value but
      // must shift it equally everywhere.
      ExpectEvery(image, first);
      if (c.code == kPixelBits8) {
        // The subtraction is unsigned, so a result brighter than the mean wraps to a huge number
        // and fails as well; for a mean of 127, just 125 to 127 pass.
        EXPECT_LE(c.mean - first, 2u);
      }
    }
  }
}

// The kernels a resize is made of, applied by hand through an image of the new width and
// the old height.
struct Path {
  const char* name;
  int w, h, W, H;
  bool onePass;          // `first` from the image straight into the result
  // Width is always changed before height. A null step means that side keeps its length, which is
  // what makes copying the memory as it stands correct.
  Kernel first, second;  // null: the pixel memory copied
};

TEST(Shrink, EachRatioTakesItsKernels) {
  // The special kernels depend on the ratio: 2:1 or 3:1 on both sides is done in one pass, and 2:1
  // on a single side has its own kernel. A 3:1 ratio on one side goes to the general kernel, as 12
  // x 9 to 6 x 3 shows. A side of one pixel is spread, while a longer one is enlarged.
  const Path paths[] = {
      {"2:1 both sides", 64, 48, 32, 24, true, TEffectImage::ShrinkHalfRgb24, nullptr},
      {"3:1 both sides", 60, 30, 20, 10, true, TEffectImage::ShrinkThirdRgb24, nullptr},
      {"half width, other height", 64, 48, 32, 20, false, TEffectImage::ShrinkHalfHRgb24, TEffectImage::ShrinkVRgb24},
      {"width kept, half height", 64, 48, 64, 24, false, nullptr, TEffectImage::ShrinkHalfVRgb24},
      {"one column spread", 1, 10, 5, 10, false, TEffectImage::SpreadHRgb24, nullptr},
      {"enlarged both ways", 10, 10, 15, 15, false, TEffectImage::EnlargeHRgb24, TEffectImage::EnlargeVRgb24},
      {"one row spread", 10, 1, 10, 4, false, nullptr, TEffectImage::SpreadVRgb24},
      {"narrower and taller", 12, 9, 5, 20, false, TEffectImage::ShrinkHRgb24, TEffectImage::EnlargeVRgb24},
      {"2:1 wide, 3:1 high", 12, 9, 6, 3, false, TEffectImage::ShrinkHalfHRgb24, TEffectImage::ShrinkVRgb24},
  };
  for (const Path& p : paths) {
    for (int topDown = 0; topDown < 2; ++topDown) {
      SCOPED_TRACE(std::string(p.name) + (topDown ? " top-down" : ""));
      const int sign = topDown ? -1 : 1;
      TImage image;
      ASSERT_TRUE(image.CreateWithFormat(p.w, sign * p.h, kPixelRgb24, false));
      // The number is built from the source size alone, so both row orders of a path are filled
      // from the same one.
      effects_test::FillNoise(image, uint32_t(p.w * 1000 + p.h));

      TImage want;
      ASSERT_TRUE(want.CreateWithFormat(p.W, sign * p.H, kPixelRgb24, false));
      if (p.onePass) {
        p.first(&image, &want);
      } else {
        TImage middle;
        // The intermediate image shares the row order of source and result, because the kernels'
        // output is compared as raw memory.
        ASSERT_TRUE(middle.CreateWithFormat(p.W, sign * p.h, kPixelRgb24, false));
        if (p.first) {
          p.first(&image, &middle);
        } else {
          std::memcpy(middle.GetBits(), image.GetBitsConst(), image.GetImageSize());
        }
        if (p.second) {
          p.second(&middle, &want);
        } else {
          std::memcpy(want.GetBits(), middle.GetBitsConst(), middle.GetImageSize());
        }
      }

      TImage into;
      ASSERT_TRUE(into.CreateWithFormat(p.W, sign * p.H, kPixelRgb24, false));
      // This must come before the in-place call below, after which image no longer holds the
      // source.
      ASSERT_EQ(TEffectImage::Shrink(&into, &image), S_OK);
      EXPECT_EQ(Snapshot(into), Snapshot(want)) << "into a destination";

      ASSERT_EQ(TEffectImage::Shrink(&image, p.W, p.H), S_OK);
      EXPECT_EQ(image.GetSignedHeight(), sign * p.H);
      EXPECT_EQ(image.IsTopDown(), bool(topDown));
      EXPECT_EQ(Snapshot(image), Snapshot(want)) << "in place";
    }
  }
}

// A picture whose rows differ: the same picture stored either way gives the same picture,
// upright, on the one-pass paths and on the two-pass one.
TEST(Shrink, RowOrderIsKeptAndThePictureStaysUpright) {
  // 12 x 8 to 6 x 4 is exactly 2:1. To 4 x 3 the width is 3:1 but the height is not, so it does
  // not qualify for the one-pass third; exact thirds are run separately from sources three times
  // the target.
  const int targets[][2] = {{6, 4}, {4, 3}, {5, 7}};  // from 12 x 8: half, third-ish, general
  const int thirds[][2] = {{9, 6}, {3, 2}};
  // At 12 x 8 the largest value is 7 x 20 + 11 = 151. The 27 x 18 picture passes 255 and wraps,
  // but the closing check still holds there: the first bottom block has rows starting at 44, 64
  // and 84 and averages 65, against 21 for the top one.
  auto picture = [](TImage& image) {
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) image.GetScanline(y)[x] = uint8_t(y * 20 + x);
  };
  auto run = [&](int w, int h, int W, int H) {
    TImage up, down;
    ASSERT_TRUE(up.CreateWithFormat(w, h, kPixelBits8, false));
    ASSERT_TRUE(down.CreateWithFormat(w, -h, kPixelBits8, false));
    picture(up);
    picture(down);
    ASSERT_EQ(TEffectImage::Shrink(&up, W, H), S_OK);
    ASSERT_EQ(TEffectImage::Shrink(&down, W, H), S_OK);
    EXPECT_FALSE(up.IsTopDown());
    EXPECT_TRUE(down.IsTopDown());
    // Rows are compared by picture position, since the two images hold them in opposite order in
    // memory.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(up.GetScanlineConst(y)[x], down.GetScanlineConst(y)[x]) << W << "x" << H << " at " << x << "," << y;
    // The top picture row comes from the top source rows.
    EXPECT_LT(up.GetScanlineConst(0)[0], up.GetScanlineConst(H - 1)[0]);
  };
  for (auto& t : targets) run(12, 8, t[0], t[1]);
  for (auto& t : thirds) run(t[0] * 3, t[1] * 3, t[0], t[1]);
}

TEST(Shrink, PropertiesAndNameGoWithAnyNewSizeAndStayWithTheOwnSize) {
  TImage image;
  ASSERT_TRUE(image.CreateWithFormat(8, 8, kPixelRgb24, false));
  effects_test::FillNoise(image, 3);
  image.SetName(u"/media/a.bmp");
  image.SetPropertyInt(u"orientation", 6);
  const std::vector<uint8_t> before = Snapshot(image);
  // Asking for the size the image already has succeeds without touching it, so name and properties
  // survive.
  ASSERT_EQ(TEffectImage::Shrink(&image, 8, 8), S_OK);
  EXPECT_EQ(Snapshot(image), before);
  EXPECT_EQ(std::u16string(image.GetName()), u"/media/a.bmp");
  EXPECT_TRUE(image.HasProperty(u"orientation"));

  // Unlike RotateFlip, an in-place resize drops the name and properties, so a caller that needs
  // them must save them first and set them again.
  ASSERT_EQ(TEffectImage::Shrink(&image, 4, 4), S_OK);
  EXPECT_EQ(std::u16string(image.GetName()), u"");
  EXPECT_FALSE(image.HasProperty(u"orientation"));
}

TEST(Shrink, ADetachedImageStaysDetached) {
  // The first target is the 2:1 one-pass route and the second the general two-pass one; both must
  // build their result without a bitmap handle.
  const int targets[][2] = {{4, 4}, {3, 5}};
  for (auto& t : targets) {
    TImage image;
    ASSERT_TRUE(image.CreateWithFormat(8, 8, kPixelRgb32, false));
    image.Detach(true);
    ASSERT_TRUE(image.IsDetached());
    effects_test::FillStored(image, 0x01020304);
    ASSERT_EQ(TEffectImage::Shrink(&image, t[0], t[1]), S_OK);
    EXPECT_TRUE(image.IsDetached());
    EXPECT_EQ(image.GetBitmap(), nullptr);
    ExpectEvery(image, 0x01020304);
  }
}

TEST(Shrink, RefusalsLeaveTheImagesAsTheyWere) {
  struct Case {
    const char* name;
    int bits;
    uint32_t code;  // 0: Create with bits
    // 70000 x 8 is a small number of pixels, so that row shows a limit on the side itself. 60000 x
    // 60000 has shorter sides but 3.6 billion pixels, more than a signed 32-bit count can hold.
    int width, height;
  } inPlace[] = {
      {"4-bit image", 4, 0, 4, 4},
      {"1-bit image", 1, 0, 4, 4},
      {"width 0", 24, kPixelRgb24, 0, 4},
      {"height 0", 24, kPixelRgb24, 4, 0},
      {"negative height", 24, kPixelRgb24, 4, -4},
      {"wider than any bitmap", 24, kPixelRgb24, 70000, 8},
      {"more pixels than any bitmap", 8, kPixelBits8, 60000, 60000},
  };
  for (const Case& c : inPlace) {
    SCOPED_TRACE(c.name);
    TImage image;
    ASSERT_TRUE(c.code ? image.CreateWithFormat(8, 8, c.code, false) : image.Create(8, 8, c.bits));
    effects_test::FillNoise(image, 5);
    image.SetName(u"kept");
    const std::vector<uint8_t> before = Snapshot(image);
    EXPECT_EQ(TEffectImage::Shrink(&image, c.width, c.height), E_FAIL);
    EXPECT_EQ(image.GetWidth(), 8);
    EXPECT_EQ(Snapshot(image), before);
    EXPECT_EQ(std::u16string(image.GetName()), u"kept");
  }

  TImage empty, source, other, wrong;
  EXPECT_EQ(TEffectImage::Shrink(nullptr, 4, 4), E_FAIL);
  EXPECT_EQ(TEffectImage::Shrink(&empty, 4, 4), E_FAIL);
  ASSERT_TRUE(source.CreateWithFormat(8, 8, kPixelRgb24, false));
  ASSERT_TRUE(other.CreateWithFormat(4, 4, kPixelRgb32, false));
  // Same size as the source but another format, so the plain copy used for equal sizes has to
  // check formats too.
  ASSERT_TRUE(wrong.CreateWithFormat(8, 8, kPixelRgb32, false));
  effects_test::FillBytes(other, 0x5C);
  EXPECT_EQ(TEffectImage::Shrink(&other, &source), E_FAIL) << "another pixel format";
  EXPECT_EQ(TEffectImage::Shrink(&wrong, &source), E_FAIL) << "same size, another pixel format";
  EXPECT_EQ(Snapshot(other), std::vector<uint8_t>(other.GetImageSize(), 0x5C));
  EXPECT_EQ(TEffectImage::Shrink(&empty, &source), E_FAIL) << "empty destination";
  EXPECT_EQ(TEffectImage::Shrink(&source, &empty), E_FAIL) << "empty source";
  EXPECT_EQ(TEffectImage::Shrink(&source, nullptr), E_FAIL);
  EXPECT_EQ(TEffectImage::Shrink(static_cast<TImage*>(nullptr), &source), E_FAIL);
  TImage four, fourOut;
  ASSERT_TRUE(four.Create(8, 8, 4));
  ASSERT_TRUE(fourOut.Create(4, 4, 4));
  // Matching formats are not enough: packed indices are refused in the destination form just as
  // they are in place.
  EXPECT_EQ(TEffectImage::Shrink(&fourOut, &four), E_FAIL) << "4-bit source";
}

// An 8-bit image whose colour table is not a grey ramp holds palette indices, which
// averaging would turn into unrelated colours: refused in both forms. Grey ramps shrink.
TEST(Shrink, PaletteImagesAreRefusedGreyRampsShrink) {
  struct Case {
    const char* name;
    // Length of the colour table. A grey ramp need not have 256 steps to count as one.
    uint32_t entries;
    bool colour;  // entry 1 made red
    HRESULT expected;
  } cases[] = {
      {"palette", 256, true, E_FAIL},
      {"short palette", 16, true, E_FAIL},
      {"grey ramp", 256, false, S_OK},
      {"four-level grey ramp", 4, false, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage image;
    ASSERT_TRUE(image.CreateWithFormat(8, 8, kPixelBits8, false));
    std::vector<RGBQUAD> table(256);
    for (uint32_t i = 0; i < c.entries; ++i) {
      // Spreads the greys evenly from 0 to 255: four entries give 0, 85, 170 and 255. At least two
      // entries are needed, as one would divide by zero.
      const BYTE v = BYTE(i * 255 / (c.entries - 1));
      table[i] = RGBQUAD{v, v, v, 0};
    }
    // One coloured entry is enough to make the table a palette. RGBQUAD puts blue first, so this
    // is red.
    if (c.colour) table[1] = RGBQUAD{0, 0, 255, 0};
    if (c.entries < 256) {
      // A table of its own length, as a decoder makes it.
      struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
      } info{};
      // The entry count goes in the colours-used field, which is how a table shorter than 256 is
      // announced. The colours follow the header directly, as in a BITMAPINFO, so the cast below
      // sees the expected layout.
      info.header = {sizeof(BITMAPINFOHEADER), 8, 8, 1, 8, BI_RGB, 0, 0, 0, c.entries, 0};
      std::memcpy(info.colours, table.data(), 4 * c.entries);
      ASSERT_TRUE(image.CreateFromBitmapInfo(reinterpret_cast<const BITMAPINFO*>(&info)));
      ASSERT_EQ(image.GetPaletteSize(), c.entries);
    } else {
      image.SetPalette(table.data());
    }
    // The format code is the same for palettes and ramps, so the differing outcomes below must
    // come from the colours in the table.
    ASSERT_EQ(image.GetPixelFormat(), uint32_t(kPixelBits8));
    effects_test::FillNoise(image, 3);
    const std::vector<uint8_t> before = Snapshot(image);

    TImage smaller;
    ASSERT_TRUE(smaller.CreateWithFormat(4, 4, kPixelBits8, false));
    EXPECT_EQ(TEffectImage::Shrink(&smaller, &image), c.expected);
    EXPECT_EQ(TEffectImage::Shrink(&image, 4, 4), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_EQ(image.GetWidth(), 8);
      EXPECT_EQ(Snapshot(image), before);
    } else {
      EXPECT_EQ(image.GetWidth(), 4);
    }
  }
}

TEST(Shrink, FormatsWithoutKernelsAreLeftAlone) {
  for (uint32_t code : {uint32_t(kPixelRgbx32), uint32_t(kPixelIndexed8)}) {
    SCOPED_TRACE(code);
    TImage image;
    ASSERT_TRUE(image.CreateWithFormat(6, 6, code, false));
    effects_test::FillNoise(image, 9);
    const std::vector<uint8_t> before = Snapshot(image);
    // S_OK here does not mean that the image was resized: these formats are skipped and keep their
    // size, so a caller has to look at the width to know.
    EXPECT_EQ(TEffectImage::Shrink(&image, 3, 3), S_OK);
    EXPECT_EQ(image.GetWidth(), 6);
    EXPECT_EQ(Snapshot(image), before);

    TImage smaller, same;
    ASSERT_TRUE(smaller.CreateWithFormat(3, 3, code, false));
    ASSERT_TRUE(same.CreateWithFormat(6, 6, code, false));
    // The fill is a marker, showing that a skipped format writes nothing into a destination of
    // another size.
    effects_test::FillBytes(smaller, 0x21);
    EXPECT_EQ(TEffectImage::Shrink(&smaller, &image), S_OK);
    EXPECT_EQ(Snapshot(smaller), std::vector<uint8_t>(smaller.GetImageSize(), 0x21));
    EXPECT_EQ(TEffectImage::Shrink(&same, &image), S_OK);
    EXPECT_EQ(Snapshot(same), before) << "the same size is still copied";
  }
}

TEST(Shrink, SameSizeCopiesTheMemoryWhateverTheRowOrder) {
  TImage source, destination;
  ASSERT_TRUE(source.CreateWithFormat(5, 4, kPixelRgb565, false));
  // Opposite row order to the source. The equal-size path copies memory without turning rows
  // round, so the destination shows the picture upside down.
  ASSERT_TRUE(destination.CreateWithFormat(5, -4, kPixelRgb565, false));
  effects_test::FillNoise(source, 11);
  destination.SetName(u"destination");
  destination.SetPropertyInt(u"color_key", 3);
  ASSERT_EQ(TEffectImage::Shrink(&destination, &source), S_OK);
  EXPECT_EQ(Snapshot(destination), Snapshot(source));
  EXPECT_TRUE(destination.IsTopDown());
  EXPECT_EQ(std::u16string(destination.GetName()), u"destination");
  EXPECT_EQ(TEffectImage::Shrink(&source, &source), S_OK) << "an image into itself";
}

TEST(Shrink, ADestinationKeepsItsNamePropertiesAndRowOrder) {
  TImage source, destination;
  ASSERT_TRUE(source.CreateWithFormat(9, 9, kPixelBits8, false));
  // The upper third of the picture is dark. The source is bottom-up, so those rows are the last
  // ones in its memory.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) source.GetScanline(y)[x] = uint8_t(y < 3 ? 30 : 200);
  // Each of the five rows covers 9 / 5 = 1.8 source rows. The last in memory draws on the source's
  // last two, picture rows 1 and 0, and is fully dark; the first draws on the bottom of the
  // picture and is fully bright.
  ASSERT_TRUE(destination.CreateWithFormat(4, -5, kPixelBits8, false));
  destination.SetName(u"thumb");
  destination.SetPropertyInt(u"real_width", 4);
  ASSERT_EQ(TEffectImage::Shrink(&destination, &source), S_OK);
  EXPECT_EQ(std::u16string(destination.GetName()), u"thumb");
  EXPECT_EQ(destination.GetPropertyInt(u"real_width"), 4);
  EXPECT_TRUE(destination.IsTopDown());
  // Rows land in memory order: a destination of the other order gets the picture upside
  // down, so the dark top of the source is at the bottom of the picture.
  EXPECT_LT(destination.GetScanlineConst(4)[0], 100);
  EXPECT_GT(destination.GetScanlineConst(0)[0], 100);
}

}  // namespace
