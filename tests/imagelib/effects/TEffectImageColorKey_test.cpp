/*
 * Runs the two colour-key effects of TEffectImage, which turn an image in place into 32 bits with
 * alpha decided by a key. The index effect gets 8-bit palette pictures and the RGB effect 16-, 24-
 * and 32-bit ones. Both table-driven tests build an image, attach properties and a name, run the
 * effect and read the picture back pixel by pixel. The last test hands over unsuitable images and
 * compares snapshots taken beforehand to show that nothing was written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

// Restores the process-wide alpha default however a case ends.
struct InvertedDefault {
  // The destructor sets false instead of the value found on entry, so this expects the default to
  // be false beforehand and should not be nested.
  explicit InvertedDefault(bool on) { TImage::SetDefaultInvertedAlpha(on); }
  ~InvertedDefault() { TImage::SetDefaultInvertedAlpha(false); }
};

// Picture pixel (x, y) of a 32-bit image as B, G, R, A in one word.
uint32_t Bgra(const TImage& image, int x, int y) {
  // GetScanlineConst is given the picture row, so one call serves both row orders. Joining bytes
  // by shifts does not depend on the machine's byte order: FF 00 FF 00 gives 0x00FF00FF.
  const uint8_t* p = image.GetScanlineConst(y) + 4 * x;
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// RGBQUAD lists blue, green, red, reserved. Entry(5) is blue 5, green 250, red 2; blue equals the
// index, so no two entries share a colour.
RGBQUAD Entry(int i) { return RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0}; }

// 16 x 16 pixels holding every index once, with a palette of distinct colours.
void MakeIndexed(TImage& image, bool topDown) {
  ASSERT_TRUE(image.Create(16, topDown ? -16 : 16, 8));
  std::vector<RGBQUAD> palette(256);
  for (int i = 0; i < 256; ++i) palette[size_t(i)] = Entry(i);
  image.SetPalette(palette.data());
  // Index i lands at (i % 16, i / 16), which is how the test finds it again: index 37 is at (5,
  // 2).
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) image.GetScanline(y)[x] = uint8_t(y * 16 + x);
}

TEST(ApplyColorKeyIndex, KeysFromTheArgumentOrTheProperties) {
  struct Case {
    const char* name;
    // -1 passes no key and lets the properties decide; a key in range, such as 7, wins over
    // color_key. 300 counts as no key, not as an error.
    int32_t key;
    // color_key lists indices to key, while color_key_table gives index i the alpha in slot i.
    // With both set the table wins: index 5 ends with 60, not 0. A skipped table value still uses
    // up its slot, so 77 in slot 2 goes to index 2.
    std::optional<std::vector<int32_t>> keys, table;
    bool inverted;
    std::vector<std::pair<int, int>> alphas;  // index, alpha; every other index `others`
    int others;
  } cases[] = {
      {"color_key 5", -1, std::vector<int32_t>{5}, std::nullopt, false, {{5, 0}}, 255},
      {"table overrides the key", -1, std::vector<int32_t>{5}, std::vector<int32_t>{10, 20, 30, 40, 50, 60}, false,
       {{0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 50}, {5, 60}}, 255},
      {"keys outside 0 to 255 skipped", -1, std::vector<int32_t>{1, 300, -4, 9}, std::nullopt, false,
       {{1, 0}, {9, 0}}, 255},
      {"table values outside 0 to 255 skipped", -1, std::nullopt, std::vector<int32_t>{-1, 256, 77}, false,
       {{0, 255}, {1, 255}, {2, 77}}, 255},
      {"key given", 7, std::vector<int32_t>{5}, std::nullopt, false, {{7, 0}}, 255},
      {"key 300 is no key", 300, std::nullopt, std::nullopt, false, {}, 255},
      {"no key at all", -1, std::nullopt, std::nullopt, false, {}, 255},
      {"key 300, inverted mode", 300, std::nullopt, std::nullopt, true, {}, 0},
      {"color_key 5, inverted mode", -1, std::vector<int32_t>{5}, std::nullopt, true, {{5, 255}}, 0},
  };
  for (const Case& c : cases) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (topDown ? " top-down" : ""));
      TImage image;
      MakeIndexed(image, topDown);
      if (c.keys) image.SetPropertyIntArray(u"color_key", c.keys->data(), int32_t(c.keys->size()));
      if (c.table) image.SetPropertyIntArray(u"color_key_table", c.table->data(), int32_t(c.table->size()));
      image.SetPropertyString(u"comment", u"kept");
      image.SetName(u"/media/sprite.gif");
      image.SetInvertedAlpha(c.inverted);
      ASSERT_EQ(TEffectImage::ApplyColorKeyIndex(&image, c.key), S_OK);
      ASSERT_EQ(image.GetBitCount(), 32);
      // Holds for the inverted rows too, whereas the RGB effect under an inverted default reports
      // kPixelRgba32Inv.
      EXPECT_EQ(image.GetPixelFormat(), uint32_t(kPixelRgb32));
      EXPECT_EQ(image.GetWidth(), 16);
      EXPECT_EQ(image.IsTopDown(), topDown);
      EXPECT_EQ(std::u16string(image.GetName()), u"/media/sprite.gif");
      EXPECT_EQ(std::u16string(image.GetPropertyString(u"comment")), u"kept");
      for (int i = 0; i < 256; ++i) {
        int alpha = c.others;
        for (auto& [index, a] : c.alphas)
          if (index == i) alpha = a;
        // A keyed pixel keeps its palette colour and changes in alpha alone: index 5 with alpha 0
        // must read 0x0002FA05.
        const RGBQUAD e = Entry(i);
        const uint32_t want = e.rgbBlue | uint32_t{e.rgbGreen} << 8 | uint32_t{e.rgbRed} << 16 | uint32_t(alpha) << 24;
        ASSERT_EQ(Bgra(image, i % 16, i / 16), want) << "index " << i;
      }
    }
  }
}

TEST(ApplyColorKeyRgb, ExactlyTheKeyColourBecomesTransparent) {
  // Red sits in the low byte of a key but in the third byte of a pixel word. Magenta reads the
  // same either way, so it is the pure blue key in the color_key_rgb row that would expose swapped
  // channels.
  const int32_t magenta = 255 + 0 * 256 + 255 * 65536;  // R + G x 256 + B x 65536
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint32_t> pixels;  // stored, picture order, one row
    int32_t key;
    std::optional<int32_t> property;
    bool invertedDefault;
    // Narrow channels are widened by repeating their top bits: 5-bit 30 gives 30 x 8 + 30 / 4 =
    // 247 (F7), and 6-bit 32 gives 32 x 4 + 32 / 16 = 130 (82).
    std::vector<uint32_t> want;  // B, G, R, A
  } cases[] = {
      {"5-5-5 all red and blue bits", kPixelRgb555, {0x7C1F, 0x7C1E, 0x0000}, magenta, std::nullopt, false,
       {0x00FF00FF, 0xFFFF00F7, 0xFF000000}},
      {"5-6-5 widening", kPixelRgb565, {0xF81F, 0x07E0, 0x8410}, magenta, std::nullopt, false,
       {0x00FF00FF, 0xFF00FF00, 0xFF848284}},
      {"24-bit", kPixelRgb24, {0xFF00FF, 0xFE00FF, 0x00FF00}, magenta, std::nullopt, false,
       {0x00FF00FF, 0xFFFE00FF, 0xFF00FF00}},
      {"32-bit keeps its alpha off the key", kPixelRgb32, {0x40FF00FF, 0x40FE00FF, 0x9900FF00}, magenta,
       std::nullopt, false, {0x00FF00FF, 0x40FE00FF, 0x9900FF00}},
      {"key from color_key_rgb", kPixelRgb24, {0x0000FF, 0xFF00FF}, -1, 255 * 65536, false,
       {0x000000FF, 0xFFFF00FF}},
      {"no key: opaque", kPixelRgb24, {0xFF00FF, 0x123456}, -1, std::nullopt, false, {0xFFFF00FF, 0xFF123456}},
      {"inverted: key opaque, the rest clear", kPixelRgb24, {0xFF00FF, 0x123456}, magenta, std::nullopt, true,
       {0xFFFF00FF, 0x00123456}},
      {"inverted, no key: all 0", kPixelRgb565, {0xF81F, 0x0000}, -1, std::nullopt, true, {0x00FF00FF, 0x00000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvertedDefault mode(c.invertedDefault);
    TImage image;
    const int n = int(c.pixels.size());
    // Height -1 makes the source top-down, so the later bottom-up check shows that the effect sets
    // its own row order.
    ASSERT_TRUE(image.CreateWithFormat(n, -1, c.code, false));
    for (int x = 0; x < n; ++x) Store(image, x, 0, c.pixels[size_t(x)]);
    if (c.property) image.SetPropertyInt(u"color_key_rgb", *c.property);
    image.SetName(u"keyed");
    ASSERT_EQ(TEffectImage::ApplyColorKeyRgb(&image, c.key), S_OK);
    ASSERT_EQ(image.GetBitCount(), 32);
    EXPECT_EQ(image.GetPixelFormat(), uint32_t(c.invertedDefault ? kPixelRgba32Inv : kPixelRgb32));
    EXPECT_FALSE(image.IsTopDown()) << "the result is bottom-up";
    EXPECT_EQ(std::u16string(image.GetName()), u"keyed");
    EXPECT_EQ(image.HasProperty(u"color_key_rgb"), c.property.has_value());
    for (int x = 0; x < n; ++x) EXPECT_EQ(Bgra(image, x, 0), c.want[size_t(x)]) << "pixel " << x;
  }
}

TEST(ColorKey, WrongBitCountsAndMisusedKernelsChangeNothing) {
  TImage indexed, rgb, empty;
  MakeIndexed(indexed, false);
  ASSERT_TRUE(rgb.Create(4, 4, 24));
  // Each pixel becomes 0x3C3C3C, the very key given to the 24-bit kernel below, so a kernel that
  // did run would find pixels to key.
  effects_test::FillBytes(rgb, 0x3C);
  const std::vector<uint8_t> indexedBefore = Snapshot(indexed), rgbBefore = Snapshot(rgb);
  EXPECT_EQ(TEffectImage::ApplyColorKeyRgb(&indexed, 0), E_FAIL);
  EXPECT_EQ(TEffectImage::ApplyColorKeyIndex(&rgb, 0), E_FAIL);
  EXPECT_EQ(TEffectImage::ApplyColorKeyIndex(&empty, 0), E_FAIL);
  EXPECT_EQ(TEffectImage::ApplyColorKeyRgb(&empty, -1), E_FAIL);
  EXPECT_EQ(TEffectImage::ApplyColorKeyIndex(nullptr, 0), E_FAIL);
  EXPECT_EQ(TEffectImage::ApplyColorKeyRgb(nullptr, 0), E_FAIL);
  TImage four;
  ASSERT_TRUE(four.Create(4, 4, 4));
  EXPECT_EQ(TEffectImage::ApplyColorKeyRgb(&four, 0), E_FAIL);
  EXPECT_EQ(TEffectImage::ApplyColorKeyIndex(&four, 0), E_FAIL);
  EXPECT_EQ(Snapshot(indexed), indexedBefore);
  EXPECT_EQ(Snapshot(rgb), rgbBefore);
  EXPECT_EQ(rgb.GetBitCount(), 24);

  // A kernel given images of other sizes or formats leaves the destination alone.
  TImage small, wide, sixteen;
  // small has 32 bits but the wrong size for rgb, wide has the right size but 24 bits, so each
  // mismatch is met alone.
  ASSERT_TRUE(small.Create(2, 2, 32));
  ASSERT_TRUE(wide.Create(4, 4, 24));
  ASSERT_TRUE(sixteen.CreateWithFormat(4, 4, kPixelRgb565, false));
  effects_test::FillBytes(small, 0x77);
  effects_test::FillBytes(wide, 0x77);
  TEffectImage::ColorKeyRgb24(&rgb, &small, 0x3C3C3C);
  TEffectImage::ColorKeyRgb24(&rgb, &wide, 0x3C3C3C);
  TEffectImage::ColorKeyRgb555(&sixteen, &small, 0);
  TEffectImage::ColorKeyInvRgb32(&rgb, nullptr, 0);
  EXPECT_EQ(Snapshot(small), std::vector<uint8_t>(small.GetImageSize(), 0x77));
  EXPECT_EQ(Snapshot(wide), std::vector<uint8_t>(wide.GetImageSize(), 0x77));
}

}  // namespace
