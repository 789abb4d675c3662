/*
 * Checks TImagePNG in both directions. For decoding, MakePng writes a file from a PngRecipe,
 * SplitPng and AssemblePng let a test change single chunks, and the bitmap, palette and properties
 * are compared with known values. For encoding, a TImage is written with EncodeToMemory, Inspect
 * picks the result apart by chunk, and the bytes are usually loaded again to compare the two
 * pictures. Transparency and comments travel as image properties, so the same property names
 * appear on both sides.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imagelib/core/PixelFormat.h"
#include "imagelib/formats/TImageBMP.h"
#include "imagelib/formats/TImagePNG.h"
#include "tests/imagelib/formats/FormatTestSupport.h"
#include "tests/support/images/PngFixture.h"

namespace {

// ---- fixtures written with libpng, and chunk surgery ----

using haulserv::fixture::AssemblePng;
using haulserv::fixture::MakePng;
using haulserv::fixture::PngChunk;
using haulserv::fixture::PngRecipe;
using haulserv::fixture::SplitPng;

// Gives the first chunk of that type, or null. The pointer leads into the vector passed in, so
// that vector must stay alive and unchanged while the result is used; callers therefore keep the
// Written object in a named variable.
const PngChunk* Find(const std::vector<PngChunk>& chunks, const std::string& type) {
  for (const PngChunk& c : chunks)
    if (c.type == type) return &c;
  return nullptr;
}

// The channels wrap around in a byte for larger n: entry 2 is (80, 195, 14), while entry 7 has red
// 280 - 256 = 24. Neighbouring entries still differ.
std::vector<png_color> Colours(int n) {
  std::vector<png_color> p;
  for (int i = 0; i < n; ++i) p.push_back(png_color{uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * 7)});
  return p;
}

// ---- decoding ----

TEST(ImagePNG, GreyDepthsBecomeEightBitRamps) {
  struct Case {
    int depth;
    std::vector<unsigned> samples;
    std::vector<uint8_t> ramp;  // the table entries looked at (all when the ramp is short)
    std::vector<uint8_t> indices;
  } cases[] = {
      {1, {1, 0}, {0, 255}, {1, 0}},
      {2, {0, 1, 2, 3}, {0, 85, 170, 255}, {0, 1, 2, 3}},
      {4, {15, 3}, {}, {15, 3}},
      {16, {0x1234, 0xFFFF, 0x00FF}, {}, {0x12, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    PngRecipe f;
    f.width = uint32_t(c.samples.size());
    f.depth = c.depth;
    f.colourType = PNG_COLOR_TYPE_GRAY;
    f.sample = [&](uint32_t x, uint32_t, int) { return c.samples[x]; };
    TImagePNG image;
    ASSERT_EQ(LoadFromMemory(image, MakePng(f)), S_OK) << c.depth;
    EXPECT_EQ(image.GetBitCount(), 8);
    // Below 8 bits the stored samples stay as indexes and the palette does the scaling, with 2, 4
    // or 16 entries. Sixteen-bit samples keep their high byte, so 0x1234 becomes index 0x12 in a
    // table of 256.
    const uint32_t entries = c.depth == 16 ? 256u : 1u << c.depth;
    ASSERT_EQ(image.GetPaletteSize(), entries) << c.depth;
    for (size_t i = 0; i < c.ramp.size(); ++i) EXPECT_EQ(image.GetPalette()[i].rgbGreen, c.ramp[i]);
    EXPECT_EQ(image.GetPalette()[entries - 1].rgbRed, 255);
    // The step between entries is 255 / (entries - 1): 255 for one bit, 85 for two, 17 for four
    // and 1 for the full table.
    EXPECT_EQ(image.GetPalette()[1].rgbBlue, 255 / (entries - 1));
    for (size_t x = 0; x < c.indices.size(); ++x) EXPECT_EQ(Index8(image, int(x), 0), c.indices[x]) << c.depth;
  }
}

TEST(ImagePNG, ColourTypesGiveTheirBitmapLayouts) {
  struct Case {
    int colourType;
    int depth;
    int bits;
    uint32_t firstPixel;  // 0xRRGGBB of pixel (0, 0)
    int alpha;            // -1: none
  } cases[] = {
      {PNG_COLOR_TYPE_RGB, 8, 24, 0x102030, -1},
      {PNG_COLOR_TYPE_RGB, 16, 24, 0x102030, -1},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, 32, 0x102030, 0x40},
      {PNG_COLOR_TYPE_RGB_ALPHA, 16, 32, 0x102030, 0x40},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 32, 0x101010, 0x20},
  };
  for (const Case& c : cases) {
    PngRecipe f;
    f.width = 3;
    f.height = 2;
    f.depth = c.depth;
    f.colourType = c.colourType;
    f.sample = [&](uint32_t x, uint32_t y, int ch) {
      // Channel, column and row each change the value, so swapped channels or pixels show up.
      // Channel 0 starts at 0x10, channel 1 at 0x20 and so on; for 16 bits that value is the high
      // byte, and the low byte 0x77 must vanish.
      const unsigned v = (ch + 1) * 0x10 + x + 8 * y;
      return c.depth == 16 ? v << 8 | 0x77 : v;
    };
    TImagePNG image;
    ASSERT_EQ(LoadFromMemory(image, MakePng(f)), S_OK) << c.colourType;
    EXPECT_EQ(image.GetBitCount(), c.bits);
    EXPECT_EQ(Rgb(image, 0, 0), c.firstPixel) << c.colourType;
    // Pixel (2, 1) is 2 + 8 = 10 above pixel (0, 0) in each colour channel, and no channel carries
    // into its neighbour.
    EXPECT_EQ(Rgb(image, 2, 1) - Rgb(image, 0, 0), 0x0A0A0Au);
    if (c.alpha >= 0) {
      // The fourth byte of a pixel is its alpha. Grey with alpha has only two channels, so its
      // alpha is the second one, 0x20.
      EXPECT_EQ(image.GetScanlineConst(0)[3], c.alpha) << c.colourType;
    }
  }
}

TEST(ImagePNG, PaletteTransparencyBecomesAnAlphaTable) {
  PngRecipe f;
  f.width = 4;
  f.colourType = PNG_COLOR_TYPE_PALETTE;
  f.palette = Colours(6);
  f.alphas = {0, 128, 255};
  f.sample = [](uint32_t x, uint32_t, int) { return x; };
  TImagePNG image;
  ASSERT_EQ(LoadFromMemory(image, MakePng(f)), S_OK);
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(image.GetPaletteSize(), 6u);
  EXPECT_EQ(image.GetPalette()[2].rgbRed, f.palette[2].red);
  EXPECT_EQ(image.GetPalette()[2].rgbBlue, f.palette[2].blue);
  EXPECT_EQ(Index8(image, 3, 0), 3);
  // The table is as long as the transparency chunk, not the palette: three entries for six
  // colours. Colours without an entry are opaque by the PNG rules.
  ASSERT_EQ(image.GetPropertyCount(u"color_key_table"), 3);
  EXPECT_EQ(image.GetPropertyType(u"color_key_table"), kPropertyIntArray);
  EXPECT_EQ(image.GetPropertyInt(u"color_key_table", 1), 128);
  EXPECT_EQ(image.GetPropertyInt(u"color_key_table", 2), 255);

  // A transparency chunk longer than the palette describes no more than the palette.
  std::vector<PngChunk> chunks = SplitPng(MakePng(f));
  // Nine entries against a palette of six; the decoder must not let the surplus through into the
  // property.
  for (PngChunk& c : chunks)
    if (c.type == "tRNS") c.data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  TImagePNG cut;
  ASSERT_EQ(LoadFromMemory(cut, AssemblePng(chunks)), S_OK);
  EXPECT_LE(cut.GetPropertyCount(u"color_key_table"), 6);
}

TEST(ImagePNG, ColourKeysTakeTheHighByteOfSixteenBitSamples) {
  // An RGB key is packed with red in the lowest byte, so red 1, green 2, blue 3 gives 1 + 2 * 256
  // + 3 * 65536. Of 16-bit keys only the high bytes remain: 0xFF00, 0x1234, 0x00FF become 0xFF,
  // 0x12 and 0. A 2-bit grey key keeps its raw value 2, because it is matched with the index and
  // not with the scaled grey.
  struct Case {
    int colourType;
    int depth;
    png_color_16 key;
    const char16_t* property;
    int32_t expected;
  } cases[] = {
      {PNG_COLOR_TYPE_RGB, 8, {0, 255, 0, 0, 0}, u"color_key_rgb", 255},
      {PNG_COLOR_TYPE_RGB, 8, {0, 1, 2, 3, 0}, u"color_key_rgb", 1 + 2 * 256 + 3 * 65536},
      {PNG_COLOR_TYPE_RGB, 16, {0, 0xFF00, 0x1234, 0x00FF, 0}, u"color_key_rgb", 0xFF + 0x12 * 256},
      {PNG_COLOR_TYPE_GRAY, 8, {0, 0, 0, 0, 7}, u"color_key", 7},
      {PNG_COLOR_TYPE_GRAY, 2, {0, 0, 0, 0, 2}, u"color_key", 2},
      {PNG_COLOR_TYPE_GRAY, 16, {0, 0, 0, 0, 0x1234}, u"color_key", 0x12},
  };
  for (const Case& c : cases) {
    PngRecipe f;
    f.depth = c.depth;
    f.colourType = c.colourType;
    f.key = c.key;
    TImagePNG image;
    ASSERT_EQ(LoadFromMemory(image, MakePng(f)), S_OK);
    EXPECT_EQ(image.GetPropertyType(c.property), kPropertyInt);
    EXPECT_EQ(image.GetPropertyInt(c.property), c.expected) << c.depth;
    EXPECT_EQ(image.GetBitCount(), c.colourType == PNG_COLOR_TYPE_RGB ? 24 : 8);
  }
}

// The key is cut to 8 bits with the samples, but only pixels of the exact 16-bit key are
// transparent: one that shares only the key's high bytes decodes a step off the key, in the
// sample farthest from the key's, towards its own value.
TEST(ImagePNG, OnlyTheExactSixteenBitKeyDecodesToTheKey) {
  // Take the key 0x1234, 0x5678, 0x9ABC. The pixel 0x1200, 0x5600, 0x9A00 has the same high bytes;
  // blue is farthest away, by 0xBC, and lies below the key, so blue decodes to 0x99 rather than
  // 0x9A. For 0x12FF in red the step goes up, to 0x13. At the ends of the range there is no room
  // to step outwards, so red 0x00 becomes 0x01 and green 0xFF becomes 0xFE.
  struct Case {
    const char* what;
    int colourType;
    bool interlaced;
    png_color_16 key;
    std::vector<std::array<unsigned, 3>> pixels;  // R, G, B or grey
    std::vector<std::array<unsigned, 3>> decoded;
  } cases[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, false, {0, 0x1234, 0x5678, 0x9ABC, 0},
       {{0x1234, 0x5678, 0x9ABC}, {0x1200, 0x5600, 0x9A00}, {0x12FF, 0x5678, 0x9ABC}, {0x1234, 0x5678, 0x9ABD},
        {0x1334, 0x5678, 0x9ABC}},
       {{0x12, 0x56, 0x9A}, {0x12, 0x56, 0x99}, {0x13, 0x56, 0x9A}, {0x12, 0x56, 0x9B}, {0x13, 0x56, 0x9A}}},
      {"rgb, key at the ends of the range", PNG_COLOR_TYPE_RGB, false, {0, 0x0010, 0xFFF0, 0x0000, 0},
       {{0x0010, 0xFFF0, 0x0000}, {0x0000, 0xFFF0, 0x0000}, {0x0010, 0xFFFF, 0x0000}},
       {{0x00, 0xFF, 0x00}, {0x01, 0xFF, 0x00}, {0x00, 0xFE, 0x00}}},
      {"rgb, interlaced", PNG_COLOR_TYPE_RGB, true, {0, 0x1234, 0x5678, 0x9ABC, 0},
       {{0x1234, 0x5678, 0x9ABC}, {0x1200, 0x5600, 0x9A00}, {0x1234, 0x5678, 0x9ABC}, {0x1200, 0x5600, 0x9A00},
        {0x4000, 0x5000, 0x6000}, {0x1234, 0x5678, 0x9ABC}, {0x12FF, 0x5678, 0x9ABC}, {0x1234, 0x5678, 0x9ABC},
        {0x1200, 0x5600, 0x9A00}},
       {{0x12, 0x56, 0x9A}, {0x12, 0x56, 0x99}, {0x12, 0x56, 0x9A}, {0x12, 0x56, 0x99}, {0x40, 0x50, 0x60},
        {0x12, 0x56, 0x9A}, {0x13, 0x56, 0x9A}, {0x12, 0x56, 0x9A}, {0x12, 0x56, 0x99}}},
      {"grey", PNG_COLOR_TYPE_GRAY, false, {0, 0, 0, 0, 0x4321},
       {{0x4321}, {0x4300}, {0x43FF}, {0x4400}, {0x42FF}}, {{0x43}, {0x42}, {0x44}, {0x44}, {0x42}}},
      {"grey, key 0", PNG_COLOR_TYPE_GRAY, false, {0, 0, 0, 0, 0x0000}, {{0x0000}, {0x00FF}}, {{0x00}, {0x01}}},
      {"grey, interlaced", PNG_COLOR_TYPE_GRAY, true, {0, 0, 0, 0, 0xFF80},
       {{0xFF80}, {0xFF00}, {0xFFFF}, {0xFF80}, {0x1234}, {0xFF81}, {0xFF80}, {0xFF00}, {0xFF80}},
       {{0xFF}, {0xFE}, {0xFE}, {0xFF}, {0x12}, {0xFE}, {0xFF}, {0xFE}, {0xFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool grey = c.colourType == PNG_COLOR_TYPE_GRAY;
    PngRecipe f;
    f.width = uint32_t(c.pixels.size());
    f.height = 3;
    f.depth = 16;
    f.colourType = c.colourType;
    // Interlacing spreads neighbouring pixels over several passes, so the comparison with the
    // 16-bit key has to keep working when a row arrives in parts.
    f.interlaced = c.interlaced;
    f.key = c.key;
    // Each row holds the pixels in turn, shifted by its number.
    const size_t n = c.pixels.size();
    // The shift puts each kind of pixel in several columns, and the expected values below use the
    // same (x + y) % n. Grey pictures have one channel, so they read only the first number of each
    // entry.
    f.sample = [&](uint32_t x, uint32_t y, int ch) { return c.pixels[(x + y) % n][size_t(ch)]; };
    TImagePNG image;
    ASSERT_EQ(LoadFromMemory(image, MakePng(f)), S_OK);
    // The properties stay as they are.
    if (grey) {
      // The nudged pixels must not change the reported key: it is still the plain high byte of the
      // one in the file.
      EXPECT_EQ(image.GetPropertyInt(u"color_key"), c.key.gray >> 8);
    } else {
      EXPECT_EQ(image.GetPropertyInt(u"color_key_rgb"), c.key.red >> 8 | (c.key.green >> 8) << 8 | (c.key.blue >> 8) << 16);
    }
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x) {
        const std::array<unsigned, 3>& want = c.decoded[(x + y) % n];
        if (grey) {
          EXPECT_EQ(Index8(image, int(x), int(y)), want[0]) << x << "," << y;
        } else {
          EXPECT_EQ(Rgb(image, int(x), int(y)), want[0] << 16 | want[1] << 8 | want[2]) << x << "," << y;
        }
      }
  }
}

TEST(ImagePNG, TextChunksBecomeProperties) {
  PngRecipe f;
  f.texts = {{"Comment", "hello"}, {"Author", "Ana \xE9"}, {"Title", ""}};
  TImagePNG image;
  ASSERT_EQ(LoadFromMemory(image, MakePng(f)), S_OK);
  EXPECT_EQ(std::u16string(image.GetPropertyString(u"user_comment")), u"hello");
  EXPECT_EQ(std::u16string(image.GetPropertyString(u"Author")), u"Ana \u00E9");  // Latin-1
  EXPECT_EQ(std::u16string(image.GetPropertyString(u"Title")), u"");
  // The PNG keyword Comment is stored under user_comment instead, not under both names. Other
  // keywords keep their own, and an empty text still makes a property.
  EXPECT_FALSE(image.HasProperty(u"Comment"));
}

// tEXt and zTXt are Latin-1, keywords too; iTXt is UTF-8, compressed or not.
TEST(ImagePNG, EachTextChunkKindIsReadInItsOwnCharacterSet) {
  PngRecipe f;
  // The bytes 0xC3 0xA9 would be one letter in UTF-8, but in a tEXt chunk they must come out as
  // two Latin-1 characters. A decoder that guessed the character set would fail here.
  f.texts = {{"Plain", "caf\xE9 \xC3\xA9"},
             {"Packed", "na\xEFve", PNG_TEXT_COMPRESSION_zTXt},
             {"Wide", "\xE6\x97\xA5\xE6\x9C\xAC caf\xC3\xA9", PNG_ITXT_COMPRESSION_NONE},
             {"WidePacked", "\xF0\x9F\x98\x80 x", PNG_ITXT_COMPRESSION_zTXt},
             {"Stra\xDF" "e", "x"},
             {"comment", "\xD0\x96", PNG_ITXT_COMPRESSION_NONE}};
  TImagePNG image;
  ASSERT_EQ(LoadFromMemory(image, MakePng(f)), S_OK);
  struct Case {
    const char16_t* key;
    std::u16string value;
  } cases[] = {
      {u"Plain", u"caf\u00E9 \u00C3\u00A9"},
      {u"Packed", u"na\u00EFve"},
      {u"Wide", u"\u65E5\u672C caf\u00E9"},
      {u"WidePacked", u"\U0001F600 x"},
      {u"Stra\u00DFe", u"x"},
      {u"user_comment", u"\u0416"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(image.HasProperty(c.key)) << (&c - cases);
    EXPECT_EQ(std::u16string(image.GetPropertyString(c.key)), c.value);
  }
}

TEST(ImagePNG, InterlacedFilesDecodeToTheSamePicture) {
  for (int colourType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE}) {
    PngRecipe f;
    // Thirteen by eleven is more than one 8 by 8 interlace tile and no multiple of it, so partial
    // tiles are covered too. The palette case uses one bit a pixel, where the passes have to be
    // merged within packed bytes.
    f.width = 13;
    f.height = 11;
    f.colourType = colourType;
    f.depth = colourType == PNG_COLOR_TYPE_PALETTE ? 1 : 8;
    if (colourType == PNG_COLOR_TYPE_PALETTE) f.palette = Colours(2);
    f.sample = [&](uint32_t x, uint32_t y, int ch) {
      return colourType == PNG_COLOR_TYPE_PALETTE ? (x * 3 + y) % 2 : (x * 19 + y * 7 + ch * 50) & 0xFF;
    };
    TImagePNG plain, interlaced;
    ASSERT_EQ(LoadFromMemory(plain, MakePng(f)), S_OK);
    f.interlaced = true;
    ASSERT_EQ(LoadFromMemory(interlaced, MakePng(f)), S_OK);
    ASSERT_EQ(plain.GetImageSize(), interlaced.GetImageSize());
    // The buffers are compared whole, so the interlaced decode has to give the same row order and
    // the same padding bytes as the plain one.
    EXPECT_EQ(std::memcmp(plain.GetBitsConst(), interlaced.GetBitsConst(), plain.GetImageSize()), 0) << colourType;
  }
}

TEST(ImagePNG, TopDownRowsWhenAsked) {
  PngRecipe f;
  f.height = 3;
  f.sample = [](uint32_t, uint32_t y, int) { return y * 10; };
  TImagePNG image;
  ASSERT_EQ(LoadFromMemory(image, MakePng(f), 0, kSourceTopDown), S_OK);
  EXPECT_TRUE(image.IsTopDown());
  // Row 2 has the value 20, or 0x14, in each channel. Rgb counts rows from the top of the picture,
  // so the memory order is checked separately through the first byte of the buffer.
  EXPECT_EQ(Rgb(image, 0, 2), 0x141414u);
  EXPECT_EQ(static_cast<const uint8_t*>(image.GetBitsConst())[0], 0);  // the top row first
}

TEST(ImagePNG, ReadInfoGivesTheHeaderSize) {
  PngRecipe f;
  f.width = 321;
  f.height = 7;
  const Bytes bytes = MakePng(f);
  TImagePNG image;
  int32_t w = 0, h = 0;
  EXPECT_EQ(InfoFromMemory(image, bytes, &w, &h), S_OK);
  EXPECT_EQ(w, 321);
  EXPECT_EQ(h, 7);
  EXPECT_FALSE(image.IsValid());
  // The signature takes 8 bytes and the chunk's length and type another 8, so 20 bytes end right
  // after the width and the height cannot be read.
  EXPECT_EQ(image.ReadInfo(bytes.data(), 20, &w, &h, nullptr), E_FAIL);
  // Four bytes are enough to recognise a PNG, though its full signature has eight; three are not.
  EXPECT_TRUE(image.IsSignature(bytes.data(), 4));
  EXPECT_FALSE(image.IsSignature(bytes.data(), 3));
}

TEST(ImagePNG, HugeCanvasIsRefusedBeforeAnythingIsAllocated) {
  // 60000 squared is 3.6 billion pixels, which still fits in 32 bits, while 100000 squared does
  // not. The second side would catch a size check whose product wraps around.
  for (uint32_t side : {60000u, 100000u}) {
    std::vector<PngChunk> chunks = SplitPng(MakePng(PngRecipe{}));
    Bytes& ihdr = chunks[0].data;
    for (int at : {0, 4})
      for (int i = 0; i < 4; ++i) ihdr[at + i] = uint8_t(side >> (24 - 8 * i));
    TImagePNG image;
    EXPECT_EQ(LoadFromMemory(image, AssemblePng(chunks)), E_FAIL);
    EXPECT_FALSE(image.IsValid());
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime reports every allocation to these hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
size_t g_largestAllocation = 0;
// Keeps only a maximum and allocates nothing itself, since an allocation made here would enter the
// hook again.
void NoteAllocation(const volatile void*, size_t size) {
  if (size > g_largestAllocation) g_largestAllocation = size;
}
void NoteFree(const volatile void*) {}
#endif

TEST(ImagePNG, ChunkLengthBeyondTheDataIsNeverAllocated) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are watched in the sanitizer build";
#else
  // A text chunk whose length field claims 512 MB, in a file of a few dozen bytes.
  Bytes bytes = MakePng(PngRecipe{});
  // The length 0x2000000C is 536 870 924, but only nine data bytes follow the type: the keyword,
  // its terminating zero and one letter.
  const uint8_t claim[] = {0x20, 0x00, 0x00, 0x0C, 't', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'};
  // Offset 33 is just behind the IHDR chunk: 8 bytes of signature, then 4 of length, 4 of type, 13
  // of data and 4 of checksum.
  bytes.insert(bytes.begin() + 33, std::begin(claim), std::end(claim));
  ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree), 0);
  for (bool decode : {false, true}) {
    // The maximum is reset for each of the two calls, before the image is made. Sixteen megabytes
    // leaves ample room for normal working memory and is far below the 512 the chunk claims.
    g_largestAllocation = 0;
    TImagePNG image;
    int32_t w = 0, h = 0;
    EXPECT_EQ(decode ? image.Decode(bytes.data(), bytes.size(), 0, nullptr)
                     : image.ReadInfo(bytes.data(), bytes.size(), &w, &h, nullptr),
              E_FAIL);
    EXPECT_LT(g_largestAllocation, size_t{16} << 20) << decode;
  }
  __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
#endif
}

TEST(ImagePNG, DamagedFilesFailCleanly) {
  PngRecipe palette;
  palette.width = 9;
  palette.height = 5;
  palette.colourType = PNG_COLOR_TYPE_PALETTE;
  palette.palette = Colours(16);
  palette.alphas = {10, 20};
  palette.depth = 4;
  palette.texts = {{"Comment", "x"}};
  palette.sample = [](uint32_t x, uint32_t y, int) { return (x + y) & 15; };
  PngRecipe rgba;
  rgba.width = 7;
  rgba.height = 6;
  rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  rgba.interlaced = true;
  rgba.sample = [](uint32_t x, uint32_t y, int c) { return x * 30 + y * 5 + c; };
  // One fixture has a palette, transparency and text, the other alpha and interlacing, so between
  // them the damage reaches quite different reading code.
  for (const PngRecipe* f : {&palette, &rgba}) {
    const Bytes fixture = MakePng(*f);
    TImagePNG prototype;
    // The undamaged file has to decode first; otherwise the failures expected from the sweep would
    // say nothing.
    ASSERT_EQ(prototype.Decode(fixture.data(), fixture.size(), 0, nullptr), S_OK);
    SweepDamagedCopies(prototype, fixture, [](size_t length, HRESULT hr) { EXPECT_EQ(hr, E_FAIL) << length; });
  }
  // A failed decode leaves no half picture behind.
  Bytes cut = MakePng(rgba);
  // The closing IEND chunk takes 12 bytes, so this removes it together with the last 8 bytes of
  // the chunk before it.
  cut.resize(cut.size() - 20);
  TImagePNG image;
  EXPECT_EQ(image.Decode(cut.data(), cut.size(), 0, nullptr), E_FAIL);
  EXPECT_FALSE(image.IsValid());
}

// ---- encoding ----

struct Written {
  int depth;
  int colourType;
  std::vector<PngChunk> chunks;
};

Written Inspect(const Bytes& png) {
  // The empty braces set depth and colour type to 0, which is what remains when the file has no
  // IHDR.
  Written w{};
  w.chunks = SplitPng(png);
  const PngChunk* ihdr = Find(w.chunks, "IHDR");
  if (ihdr) {
    // Width and height fill the first eight bytes of IHDR; bit depth and colour type come next.
    w.depth = ihdr->data[8];
    w.colourType = ihdr->data[9];
  }
  return w;
}

void Fill(TImage& image) {
  uint8_t* bits = static_cast<uint8_t*>(image.GetBits());
  // Runs over the whole buffer, row padding included. As 13 is odd, the pattern goes through all
  // 256 byte values before it repeats.
  for (uint32_t i = 0; i < image.GetImageSize(); ++i) bits[i] = uint8_t(i * 13 + 5);
}

TEST(ImagePNG, WritesEachBitCountInItsLayoutAndReadsItBack) {
  // Palette pictures keep their depth in the file but come back with 8 bits, because the decoder
  // unpacks the indexes. The kPixelRgbx32 row has 32 bits and no alpha, so it is written as plain
  // RGB and returns with 24.
  struct Case {
    int bits;
    uint32_t pixelFormat;
    int depth;
    int colourType;
    int backBits;
  } cases[] = {
      {1, 0, 1, PNG_COLOR_TYPE_PALETTE, 8},     {4, 0, 4, PNG_COLOR_TYPE_PALETTE, 8},
      {8, 0, 8, PNG_COLOR_TYPE_PALETTE, 8},     {16, 0, 8, PNG_COLOR_TYPE_RGB, 24},
      {24, 0, 8, PNG_COLOR_TYPE_RGB, 24},       {32, 0, 8, PNG_COLOR_TYPE_RGB_ALPHA, 32},
      {32, kPixelRgbx32, 8, PNG_COLOR_TYPE_RGB, 24},
  };
  for (const Case& c : cases) {
    TImage source;
    if (c.pixelFormat)
      ASSERT_TRUE(source.CreateWithFormat(6, 4, c.pixelFormat, false));
    else
      ASSERT_TRUE(source.Create(6, 4, c.bits));
    Fill(source);
    TImagePNG format;
    HRESULT hr;
    const Bytes png = EncodeToMemory(format, source, &hr);
    ASSERT_EQ(hr, S_OK) << c.bits;
    const Written w = Inspect(png);
    EXPECT_EQ(w.depth, c.depth) << c.bits;
    EXPECT_EQ(w.colourType, c.colourType) << c.bits;
    if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
      ASSERT_NE(Find(w.chunks, "PLTE"), nullptr);
      // PLTE holds three bytes a colour. With no key property set, no transparency chunk may
      // appear.
      EXPECT_EQ(Find(w.chunks, "PLTE")->data.size(), 3 * source.GetPaletteSize());
      EXPECT_EQ(Find(w.chunks, "tRNS"), nullptr);
    }
    TImagePNG back;
    ASSERT_EQ(LoadFromMemory(back, png), S_OK) << c.bits;
    EXPECT_EQ(back.GetBitCount(), c.backBits);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        if (c.bits <= 8) {
          // The same colours through the palettes.
          const int shift = 8 - c.bits - (x * c.bits) % 8;
          const int index = (source.GetScanlineConst(y)[x * c.bits / 8] >> shift) & ((1 << c.bits) - 1);
          const RGBQUAD q = source.GetPalette()[index];
          EXPECT_EQ(PaletteRgb(back, x, y), uint32_t(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue);
        } else if (c.bits == 16) {
          // Sixteen-bit pixels are little-endian, with five bits each for red, green and blue from
          // bit 14 down.
          const uint16_t v = uint16_t(source.GetScanlineConst(y)[2 * x] | source.GetScanlineConst(y)[2 * x + 1] << 8);
          // Each 5-bit channel lands in the top bits of its byte.
          const uint32_t c = Rgb(back, x, y);
          EXPECT_EQ((c >> 19) & 31, (v >> 10) & 31u) << x << "," << y;
          EXPECT_EQ((c >> 11) & 31, (v >> 5) & 31u) << x << "," << y;
          EXPECT_EQ((c >> 3) & 31, v & 31u) << x << "," << y;
        } else {
          // Only the bytes that come back are compared: all four for a picture with alpha, but
          // three of four for kPixelRgbx32, whose last byte is not stored.
          EXPECT_EQ(std::memcmp(back.GetScanlineConst(y) + x * c.backBits / 8,
                                source.GetScanlineConst(y) + x * c.bits / 8, c.backBits / 8),
                    0)
              << c.bits;
        }
      }
    }
  }
}

TEST(ImagePNG, TransparencyAndCommentAreWrittenFromProperties) {
  struct Case {
    int bits;
    std::function<void(TImage&)> set;
    Bytes tRNS;  // empty: no chunk
  };
  // A single key becomes a full table in which only entry 5 is transparent. Keys 256 and -1 name
  // no palette entry and write nothing. Table values keep their low byte, so 0x180 becomes 0x80.
  // The RGB key 0x030201 goes out as three 16-bit numbers, red first: 0 1, 0 2, 0 3. A key of the
  // wrong kind for the bit count is ignored.
  Bytes keyed(256, 255);
  keyed[5] = 0;
  const Case cases[] = {
      {8, [](TImage& i) { i.SetPropertyInt(u"color_key", 5); }, keyed},
      {8, [](TImage& i) { i.SetPropertyInt(u"color_key", 256); }, {}},
      {8, [](TImage& i) { i.SetPropertyInt(u"color_key", -1); }, {}},
      {8,
       [](TImage& i) {
         const int32_t t[3] = {0, 0x180, 77};
         i.SetPropertyIntArray(u"color_key_table", t, 3);
       },
       {0, 0x80, 77}},
      {24, [](TImage& i) { i.SetPropertyInt(u"color_key_rgb", 0x030201); }, {0, 1, 0, 2, 0, 3}},
      {24, [](TImage& i) { i.SetPropertyInt(u"color_key", 5); }, {}},
      {4, [](TImage& i) { i.SetPropertyInt(u"color_key_rgb", 0x030201); }, {}},
  };
  for (const Case& c : cases) {
    TImage source;
    ASSERT_TRUE(source.Create(3, 3, c.bits));
    c.set(source);
    TImagePNG format;
    HRESULT hr;
    const Written w = Inspect(EncodeToMemory(format, source, &hr));
    ASSERT_EQ(hr, S_OK);
    const PngChunk* trns = Find(w.chunks, "tRNS");
    if (c.tRNS.empty()) {
      EXPECT_EQ(trns, nullptr) << c.bits;
    } else {
      ASSERT_NE(trns, nullptr) << c.bits;
      EXPECT_EQ(trns->data, c.tRNS) << c.bits;
    }
  }

  TImage source;
  ASSERT_TRUE(source.Create(2, 2, 24));
  source.SetPropertyString(u"user_comment", u"caf\u00E9");
  TImagePNG format;
  HRESULT hr;
  const Bytes png = EncodeToMemory(format, source, &hr);
  ASSERT_EQ(hr, S_OK);
  const Written written = Inspect(png);
  const PngChunk* text = Find(written.chunks, "tEXt");
  ASSERT_NE(text, nullptr);
  // The length is given because the text contains a zero, which would otherwise end the string: 7
  // letters, the zero and 4 characters make 12.
  EXPECT_EQ(std::string(text->data.begin(), text->data.end()), std::string("comment\0caf\xE9", 12));
  TImagePNG back;
  ASSERT_EQ(LoadFromMemory(back, png), S_OK);
  EXPECT_EQ(std::u16string(back.GetPropertyString(u"user_comment")), u"caf\u00E9");
}

// A comment goes out as Latin-1 tEXt when it fits, else as one uncompressed iTXt, and comes
// back as it was either way.
TEST(ImagePNG, CommentIsWrittenInTheChunkItFits) {
  // In iTXt the keyword is followed by five zero bytes: its terminator, the compression flag and
  // method, and the ends of an empty language tag and an empty translated keyword. The UTF-8 text
  // starts at byte 12. In the second case the last letter would fit Latin-1, but one character
  // that does not sends the whole comment to iTXt.
  struct Case {
    std::u16string comment;
    const char* chunk;
    std::string data;
  } cases[] = {
      {u"caf\u00E9", "tEXt", std::string("comment\0caf\xE9", 12)},
      {u"\u65E5\u672C \u00E9", "iTXt", std::string("comment\0\0\0\0\0\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9", 21)},
      {u"\U0001F600", "iTXt", std::string("comment\0\0\0\0\0\xF0\x9F\x98\x80", 16)},
  };
  for (const Case& c : cases) {
    TImage source;
    ASSERT_TRUE(source.Create(2, 2, 24));
    source.SetPropertyString(u"user_comment", c.comment.c_str());
    TImagePNG format;
    HRESULT hr;
    const Bytes png = EncodeToMemory(format, source, &hr);
    ASSERT_EQ(hr, S_OK);
    const Written written = Inspect(png);
    const PngChunk* text = Find(written.chunks, c.chunk);
    ASSERT_NE(text, nullptr) << c.chunk;
    EXPECT_EQ(std::string(text->data.begin(), text->data.end()), c.data);
    // Just one of the two kinds may be there, or a reader could meet the same comment twice.
    EXPECT_EQ(Find(written.chunks, std::string(c.chunk) == "tEXt" ? "iTXt" : "tEXt"), nullptr);
    EXPECT_EQ(Find(written.chunks, "zTXt"), nullptr);
    TImagePNG back;
    ASSERT_EQ(LoadFromMemory(back, png), S_OK);
    EXPECT_EQ(std::u16string(back.GetPropertyString(u"user_comment")), c.comment);
  }
}

// A 32-bit BMP without alpha becomes an opaque RGBA PNG, not a fully transparent one.
TEST(ImagePNG, ThirtyTwoBitBmpWithoutAlphaStaysOpaque) {
  const int w = 2, h = 2;
  Bytes bmp(14 + 40, 0);
  // BMP header numbers are little-endian, the reverse of those in PNG.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The fields set are the offset of the pixels (14 + 40 = 54), the size of the info header, width
  // and height. The compression field stays 0, which means plain BI_RGB.
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  bmp[26] = 1;
  bmp[28] = 32;  // BI_RGB
  // Blue, green, red and a fourth byte of 0, which BI_RGB does not define as alpha. Four-byte
  // pixels need no row padding. The file size can be filled in only after this loop.
  for (int i = 0; i < w * h; ++i) bmp.insert(bmp.end(), {uint8_t(10 * i), 20, 30, 0});
  put32(2, uint32_t(bmp.size()));
  TImageBMP source;
  ASSERT_EQ(LoadFromMemory(source, bmp), S_OK);
  TImagePNG format;
  HRESULT hr;
  const Bytes png = EncodeToMemory(format, source, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(Inspect(png).colourType, PNG_COLOR_TYPE_RGB_ALPHA);
  TImagePNG back;
  ASSERT_EQ(LoadFromMemory(back, png), S_OK);
  ASSERT_EQ(back.GetBitCount(), 32);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = back.GetScanlineConst(y);
    for (int x = 0; x < w; ++x) {
      // The zeros have to turn into 255 on the way; copied as they were, they would make each
      // pixel invisible.
      EXPECT_EQ(row[4 * x + 3], 255) << x << "," << y;
      EXPECT_EQ(row[4 * x + 1], 20);
    }
  }
}

TEST(ImagePNG, PaletteKeysSurviveARoundTrip) {
  TImage source;
  ASSERT_TRUE(source.Create(4, 1, 8));
  // The last entry is opaque, so leaving it out would not change the picture, yet the count of 4
  // below requires it to be kept. The value 100 shows that partial transparency survives as well.
  const int32_t table[4] = {255, 0, 100, 255};
  source.SetPropertyIntArray(u"color_key_table", table, 4);
  TImagePNG format;
  HRESULT hr;
  const Bytes png = EncodeToMemory(format, source, &hr);
  ASSERT_EQ(hr, S_OK);
  TImagePNG back;
  ASSERT_EQ(LoadFromMemory(back, png), S_OK);
  ASSERT_EQ(back.GetPropertyCount(u"color_key_table"), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.GetPropertyInt(u"color_key_table", i), table[i]);
}

TEST(ImagePNG, EncodingFailuresAreErrors) {
  TImage source;
  ASSERT_TRUE(source.Create(40, 40, 24));
  Fill(source);
  TImagePNG format;
  const DWORD size = EncodedSize(format, source);
  // The sizes fall at points of the file that differ in kind: before anything, right after the
  // 8-byte signature, 7 bytes beyond the IHDR chunk that ends at 33, and one byte short of the
  // complete file.
  ExpectEncodingFailures(format, source, {0u, 8u, 40u, size - 1});
}

}  // namespace
