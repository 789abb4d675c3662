/*
 * Checks how a picture is stretched to a given size and handed to an encoder, and how transparency
 * is replaced by white. RecordingEncoder takes the place of a real image format and writes plain
 * pixels to a memory stream, which ReadBack turns into a Written, so the tests compare pixels and
 * not compressed data. Decoded gives a painted picture a format id, since the meaning of its alpha
 * depends on the format. CompositeOverWhite changes a picture in place, so tests that expect no
 * change copy the bytes first.
 */
#include "server/conversion/PictureEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamMemory.h"

namespace conversion {
namespace {

// Writes what it is given: width, height, bit count, then the rows top first as B, G, R.
class RecordingEncoder : public TImage {
 public:
  explicit RecordingEncoder(HRESULT result = S_OK) : m_result(result) {}
  HRESULT EncodeStream(TImage* image, TStream* stream) override {
    if (FAILED(m_result)) return m_result;
    stream->WriteUInt32(static_cast<uint32_t>(image->GetWidth()));
    stream->WriteUInt32(static_cast<uint32_t>(image->GetHeight()));
    stream->WriteUInt32(static_cast<uint32_t>(image->GetBitCount()));
    for (int32_t y = 0; y < image->GetHeight(); ++y) {
      const uint8_t* row = image->GetScanlineConst(y);
      for (int32_t x = 0; x < image->GetWidth(); ++x) {
        // A pixel takes three bytes in the stream at either depth. The other branch reads one byte
        // a pixel, which suits 8-bit pictures: the index goes where blue would be, followed by two
        // zeros.
        if (image->GetBitCount() == 24) {
          stream->Write(row + 3 * x, 3);
        } else {
          stream->WriteUInt8(row[x]);
          stream->WriteUInt8(0);
          stream->WriteUInt8(0);
        }
      }
    }
    return S_OK;
  }

 private:
  HRESULT m_result;
};

// What RecordingEncoder wrote. The pixels have no row padding and take three bytes each even when
// bits is 8, which is why At multiplies by 3; for an 8-bit picture At(x, y)[0] is the index.
struct Written {
  int32_t width = 0, height = 0, bits = 0;
  std::vector<uint8_t> pixels;
  // B, G, R at (x, y), y counted from the top.
  const uint8_t* At(int32_t x, int32_t y) const { return pixels.data() + 3 * (static_cast<size_t>(y) * width + x); }
};

Written ReadBack(TStreamMemory& stream) {
  Written w;
  // Encoding leaves the stream at its end. The reads that follow have to keep the order in which
  // EncodeStream writes.
  stream.SeekSet(0);
  w.width = stream.ReadInt32();
  w.height = stream.ReadInt32();
  w.bits = stream.ReadInt32();
  w.pixels.resize(3 * static_cast<size_t>(w.width) * w.height);
  stream.Read(w.pixels.data(), static_cast<DWORD>(w.pixels.size()));
  return w;
}

// A 24-bit picture whose top quarter is red and the rest blue.
void PaintRedTop(TImage& image, int32_t width, int32_t height) {
  // A failed ASSERT leaves only this helper, not the test that called it, and compiles only in a
  // function returning void.
  ASSERT_TRUE(image.Create(width, height, 24));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.GetScanline(y);
    for (int32_t x = 0; x < width; ++x) {
      // Whole-number division: height 40 makes rows 0 to 9 red, but height 1 makes none, which is
      // why the stretch test looks at colours only from a height of 8.
      const bool red = y < height / 4;
      row[3 * x] = red ? 0 : 255;
      row[3 * x + 1] = 0;
      row[3 * x + 2] = red ? 255 : 0;
    }
  }
}

TEST(PictureEncoding, StretchesToTheFittedSizeKeepingTheTopOnTop) {
  struct Case {
    int32_t w, h;
    FittedSize fitted;
  } cases[] = {
      {40, 40, {20, 20}},
      {200, 100, {64, 32}},
      {1, 1000, {1, 480}},  // keeps its width, still has to shrink
      {1000, 1, {640, 1}},
      {10, 8, {30, 24}},
  };
  for (const Case& c : cases) {
    TImage source;
    PaintRedTop(source, c.w, c.h);
    TStreamMemory out;
    ASSERT_EQ(EncodeFitted(&source, c.fitted, new RecordingEncoder, &out), S_OK);
    const Written w = ReadBack(out);
    ASSERT_EQ(w.width, c.fitted.width) << c.w << "x" << c.h;
    ASSERT_EQ(w.height, c.fitted.height);
    EXPECT_EQ(w.bits, 24);
    if (c.h >= 8) {
      // The limits leave room for some blending by the stretch. Were the picture upside down, blue
      // would be on top and all four checks would fail.
      EXPECT_GT(w.At(0, 0)[2], 200) << "top row red";
      EXPECT_LT(w.At(0, 0)[0], 55);
      EXPECT_GT(w.At(0, w.height - 1)[0], 200) << "bottom row blue";
      EXPECT_LT(w.At(0, w.height - 1)[2], 55);
    }
  }
}

TEST(PictureEncoding, OwnSizeIsEncodedAsItIs) {
  TImage source;
  ASSERT_TRUE(source.Create(6, 4, 8));
  // Each row has a value of its own, 10 to 13, so the last pixel reads 13 only if the rows keep
  // their order. Just the 6 pixel bytes are set, not the padding.
  for (int32_t y = 0; y < 4; ++y) std::memset(source.GetScanline(y), 10 + y, 6);
  TStreamMemory out;
  ASSERT_EQ(EncodeFitted(&source, {6, 4}, new RecordingEncoder, &out), S_OK);
  const Written w = ReadBack(out);
  EXPECT_EQ(w.bits, 8);  // not redrawn into 24 bits
  ASSERT_EQ(w.width, 6);
  EXPECT_EQ(w.At(0, 0)[0], 10);
  EXPECT_EQ(w.At(5, 3)[0], 13);
}

// A picture that answers for a format class, as a decoded one does.
class Decoded : public TImage {
 public:
  // The format decides how CompositeOverWhite reads alpha: the same pixel {64, 64, 64, 64} is
  // expected to become 207 as PNG and 255 as TIFF.
  explicit Decoded(ImageFormatId format) : m_format(format) {}
  ImageFormatId GetFormatId() override { return m_format; }

 private:
  ImageFormatId m_format;
};

// One row of 32-bit pixels (B, G, R, A as the pixel format stores alpha).
void PaintRow(TImage& image, const std::vector<std::array<uint8_t, 4>>& pixels) {
  ASSERT_TRUE(image.Create(static_cast<int32_t>(pixels.size()), 1, 32));
  // The inverted format stores 255 - A, so an alpha of 128 is written as 127. Callers give
  // ordinary alpha, with 255 for opaque, in either case.
  const bool inverted = image.GetPixelFormat() == kPixelRgba32Inv;
  uint8_t* row = image.GetScanline(0);
  for (size_t i = 0; i < pixels.size(); ++i) {
    std::memcpy(row + 4 * i, pixels[i].data(), 4);
    if (inverted) row[4 * i + 3] = static_cast<uint8_t>(255 - pixels[i][3]);
  }
}

std::vector<std::array<uint8_t, 3>> Colours(const TImage& image) {
  std::vector<std::array<uint8_t, 3>> out;
  const uint8_t* row = image.GetScanlineConst(0);
  for (int32_t x = 0; x < image.GetWidth(); ++x) out.push_back({row[4 * x], row[4 * x + 1], row[4 * x + 2]});
  return out;
}

TEST(PictureEncoding, TransparencyIsCompositedOverWhite) {
  const std::vector<std::array<uint8_t, 4>> pixels = {
      {0, 0, 0, 0}, {10, 20, 30, 255}, {200, 100, 0, 128}, {64, 64, 64, 64}};
  {
    SCOPED_TRACE("straight alpha: C x A / 255 + 255 - A");
    Decoded png(kImageFormatPNG);
    PaintRow(png, pixels);
    CompositeOverWhite(png);
    using C = std::array<uint8_t, 3>;
    // For {200, 100, 0, 128} the white adds 255 - 128 = 127, and the colours shrink to about 100,
    // 50 and 0, giving 227, 177 and 127. For the last pixel 64 x 64 / 255 is 16, and 16 + 191 =
    // 207.
    EXPECT_EQ(Colours(png), (std::vector<C>{{255, 255, 255}, {10, 20, 30}, {227, 177, 127}, {207, 207, 207}}));
    const uint8_t opaque = png.GetPixelFormat() == kPixelRgba32Inv ? 0 : 255;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(png.GetScanlineConst(0)[4 * x + 3], opaque);
  }
  {
    SCOPED_TRACE("premultiplied, as the TIFF reader gives it: C + 255 - A");
    Decoded tiff(kImageFormatTIFF);
    // {100, 50, 0, 128} is the third PNG pixel already multiplied by its alpha, so it ends at the
    // same 227, 177, 127. In the last pixel 64 + 191 gives full white.
    PaintRow(tiff, {{0, 0, 0, 0}, {10, 20, 30, 255}, {100, 50, 0, 128}, {64, 64, 64, 64}});
    CompositeOverWhite(tiff);
    using C = std::array<uint8_t, 3>;
    EXPECT_EQ(Colours(tiff), (std::vector<C>{{255, 255, 255}, {10, 20, 30}, {227, 177, 127}, {255, 255, 255}}));
  }
  {
    SCOPED_TRACE("a BMP whose fourth bytes are all 0 is opaque");
    Decoded bmp(kImageFormatBMP);
    // Read as alpha, these zeros would turn both pixels white.
    PaintRow(bmp, {{1, 2, 3, 0}, {4, 5, 6, 0}});
    CompositeOverWhite(bmp);
    using C = std::array<uint8_t, 3>;
    EXPECT_EQ(Colours(bmp), (std::vector<C>{{1, 2, 3}, {4, 5, 6}}));
  }
}

// Opaque pixels of a picture with alpha keep their bytes.
TEST(PictureEncoding, OpaquePicturesAreUnchanged) {
  Decoded opaque(kImageFormatPNG);
  PaintRow(opaque, {{1, 2, 3, 255}, {200, 100, 50, 255}});
  // Two pixels of 4 bytes, so the alpha bytes are compared as well, which Colours would leave out.
  const std::vector<uint8_t> before(opaque.GetScanlineConst(0), opaque.GetScanlineConst(0) + 8);
  CompositeOverWhite(opaque);
  EXPECT_EQ(std::vector<uint8_t>(opaque.GetScanlineConst(0), opaque.GetScanlineConst(0) + 8), before);

}

// A photo-like picture: smooth shading under fine grain of its own in every channel, from
// integers only, so that it is the same everywhere. 8-bit pictures index a palette of a
// shaded ramp; 32-bit ones are opaque.
void PaintPhoto(TImage& image, int32_t width, int32_t height, bool topDown, int bits) {
  // A negative height asks for top-down storage. The loop below stays the same for both, because
  // GetScanline counts rows from the top.
  ASSERT_TRUE(image.Create(width, topDown ? -height : height, bits));
  if (bits == 8) {
    RGBQUAD table[256];
    // Red wraps around: index 36 has 252 and index 37 has 3. A stretch that blended indices
    // instead of colours would therefore give clearly different pixels.
    for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE((i * 7) & 255), 0};
    image.SetPalette(table);
  }
  const bool inverted = image.GetPixelFormat() == kPixelRgba32Inv;
  // The seed is fixed and grain advances it by reference, so the noise depends only on the number
  // of calls made before. The order blue, green, red in the loop is part of the picture: changing
  // it changes the digests. The seed must not be 0, from which shifts and xors never get away.
  // Each call gives -16 to 15.
  uint32_t seed = 2463534242u;
  auto grain = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<int>(seed & 31) - 16;
  };
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.GetScanline(y);
    for (int32_t x = 0; x < width; ++x) {
      const int b = 30 + 190 * x / width + grain();
      const int g = 20 + 200 * (x + y) / (width + height) + grain();
      // Adds 60 in every other cell of a checkerboard of 37 x 23 pixels, for hard edges within the
      // shading. At the top this reaches 300 before the grain, so clamp is needed to keep red from
      // wrapping.
      const int r = 240 - 200 * y / height + 60 * ((x / 37 + y / 23) & 1) + grain();
      if (bits == 8) {
        // Red is not used here, yet its grain has been drawn, so the noise in blue and green runs
        // as in the deeper pictures.
        row[x] = clamp((b + g) / 2);
      } else if (bits == 24) {
        row[3 * x] = clamp(b), row[3 * x + 1] = clamp(g), row[3 * x + 2] = clamp(r);
      } else {
        row[4 * x] = clamp(b), row[4 * x + 1] = clamp(g), row[4 * x + 2] = clamp(r);
        row[4 * x + 3] = inverted ? 0 : 255;
      }
    }
  }
}

// A 64-bit FNV-1a hash, in which the order of the bytes counts. The three header numbers go in
// first, low byte first by shifting, so the result does not depend on the machine's byte order and
// pictures of different shape differ even with equal pixels.
uint64_t Digest(const Written& w) {
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  for (int32_t v : {w.width, w.height, w.bits})
    for (int i = 0; i < 4; ++i) add(static_cast<uint8_t>(v >> (8 * i)));
  for (uint8_t byte : w.pixels) add(byte);
  return h;
}

// The stretched pixels of opaque photos are the server's output: they stay what they have
// been, byte for byte, whatever way the stretch is computed.
TEST(PictureEncoding, StretchedPhotosKeepTheirPixels) {
  // None of the sources has its fitted size, so each one is really stretched. Some ratios are not
  // exact: 1500 x 1000 at width 640 would be 426.67 high and is given 427.
  struct Case {
    const char* what;
    int32_t w, h;
    bool topDown;
    int bits;
    FittedSize fitted;
    uint64_t digest;
  } cases[] = {
      {"24-bit photo to small", 2000, 1500, false, 24, {640, 480}, 0x86914d7d76e2b517},
      {"top-down photo, uneven ratio", 1500, 1000, true, 24, {640, 427}, 0x8b7472d77ff6f5ad},
      {"opaque 32-bit photo", 1200, 900, false, 32, {640, 480}, 0x0c0ec28ccb516f03},
      {"palette photo", 800, 600, false, 8, {640, 480}, 0xd81189862aced161},
      {"tall photo", 999, 1333, false, 24, {360, 480}, 0x8aafa07c86f99a82},
      {"enlarged", 300, 200, false, 24, {1024, 683}, 0x83a34a8474dfc96b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded source(kImageFormatJPEG);
    PaintPhoto(source, c.w, c.h, c.topDown, c.bits);
    TStreamMemory out;
    ASSERT_EQ(EncodeFitted(&source, c.fitted, new RecordingEncoder, &out), S_OK);
    const Written w = ReadBack(out);
    ASSERT_EQ(w.width, c.fitted.width);
    ASSERT_EQ(w.height, c.fitted.height);
    EXPECT_EQ(Digest(w), c.digest) << std::hex << "0x" << Digest(w);
  }
}

// An 8-bit picture of one row: index x at column x, over a palette whose first entries are
// given and whose others are grey.
void PaintIndexed(TImage& image, const std::vector<RGBQUAD>& entries) {
  ASSERT_TRUE(image.Create(8, 1, 8));
  RGBQUAD table[256];
  for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  std::copy(entries.begin(), entries.end(), table);
  image.SetPalette(table);
  for (int x = 0; x < 8; ++x) image.GetScanline(0)[x] = static_cast<uint8_t>(x);
}

using Bgr = std::array<uint8_t, 3>;

// Stops at the end of the palette, so a palette that is too short gives a shorter list and fails
// the comparison instead of being read past its end.
std::vector<Bgr> PaletteColours(const TImage& image, size_t count) {
  std::vector<Bgr> out;
  for (size_t i = 0; i < count && i < image.GetPaletteSize(); ++i) {
    const RGBQUAD& e = image.GetPalette()[i];
    out.push_back({e.rgbBlue, e.rgbGreen, e.rgbRed});
  }
  return out;
}

std::vector<Bgr> Colours24(const TImage& image) {
  std::vector<Bgr> out;
  const uint8_t* row = image.GetScanlineConst(0);
  for (int32_t x = 0; x < image.GetWidth(); ++x) out.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
  return out;
}

// Colour keys, as the PNG and GIF readers leave them, make their pixels white: an index key
// or a table of alphas whitens palette entries, an RGB key the pixels of its colour.
TEST(PictureEncoding, ColourKeysAreCompositedOverWhite) {
  const std::vector<RGBQUAD> entries = {{10, 20, 30, 0}, {40, 50, 60, 0}, {0, 100, 200, 0}};
  // In the second case alpha 128 blends {0, 100, 200} to {127, 177, 227}. In the third the table
  // covers entries 0 and 1 only: entry 0 turns white by alpha 0, entry 1 keeps its colour by alpha
  // 255 although it is a key, and entry 2, past the table, is whitened by its key.
  struct Case {
    const char* what;
    std::vector<int32_t> keys, alphas;
    std::vector<Bgr> expected;  // the first three palette entries
  } cases[] = {
      {"an index key", {1}, {}, {{10, 20, 30}, {255, 255, 255}, {0, 100, 200}}},
      {"a table of alphas", {}, {255, 0, 128}, {{10, 20, 30}, {255, 255, 255}, {127, 177, 227}}},
      {"both: the table wins where it speaks", {2, 1}, {0, 255}, {{255, 255, 255}, {40, 50, 60}, {255, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImage picture;
    PaintIndexed(picture, entries);
    if (!c.keys.empty())
      picture.SetPropertyIntArray(u"color_key", c.keys.data(), static_cast<int32_t>(c.keys.size()));
    if (!c.alphas.empty())
      picture.SetPropertyIntArray(u"color_key_table", c.alphas.data(), static_cast<int32_t>(c.alphas.size()));
    CompositeOverWhite(picture);
    EXPECT_EQ(PaletteColours(picture, 3), c.expected);
    // Entry 5 is named by no key or table, so its grey has to stay.
    EXPECT_EQ(PaletteColours(picture, 8)[5], (Bgr{5, 5, 5}));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(picture.GetScanlineConst(0)[x], x) << "indices stay";
    // Drawn through its colour table, as the stretch and the JPEG writer draw it.
    TImage drawn;
    ASSERT_TRUE(drawn.Create(8, 1, 24));
    ASSERT_TRUE(picture.DrawAt(drawn.GetDC(), 0, 0, SRCCOPY));
    drawn.ReleaseDC();
    const std::vector<Bgr> pixels = Colours24(drawn);
    EXPECT_EQ(std::vector<Bgr>(pixels.begin(), pixels.begin() + 3), c.expected);
    // The picture is opaque now.
    EXPECT_FALSE(picture.HasProperty(u"color_key"));
    EXPECT_FALSE(picture.HasProperty(u"color_key_table"));
  }
  {
    SCOPED_TRACE("an RGB key");
    TImage picture;
    ASSERT_TRUE(picture.Create(3, 1, 24));
    // The middle pixel differs from the key by one in red, so only an exact match may turn white.
    const uint8_t row[9] = {10, 20, 30, 10, 20, 31, 10, 20, 30};
    std::memcpy(picture.GetScanline(0), row, sizeof row);
    // The key holds red in its lowest byte and blue in its highest, the reverse of the B, G, R
    // order in the row.
    picture.SetPropertyInt(u"color_key_rgb", 30 + 20 * 256 + 10 * 65536);
    CompositeOverWhite(picture);
    EXPECT_EQ(Colours24(picture), (std::vector<Bgr>{{255, 255, 255}, {10, 20, 31}, {255, 255, 255}}));
    EXPECT_FALSE(picture.HasProperty(u"color_key_rgb"));
  }
}

// Without a key that applies, a picture keeps every byte: pixels, palette and properties.
TEST(PictureEncoding, PicturesWithoutAKeyAreUnchanged) {
  struct Case {
    const char* what;
    int bits;
    const char16_t* key;  // a property set, or none
    int32_t value;
  } cases[] = {
      {"8 bits, no key", 8, nullptr, 0},
      {"8 bits, index keys outside the palette", 8, u"color_key", 300},
      {"8 bits, an RGB key is for deeper pictures", 8, u"color_key_rgb", 0x000000},
      {"24 bits, no key", 24, nullptr, 0},
      {"24 bits, an index key is for palettes", 24, u"color_key", 0},
      {"24 bits, an RGB key no pixel has", 24, u"color_key_rgb", 0x123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImage picture;
    ASSERT_TRUE(picture.Create(8, 2, c.bits));
    // Bytes within a row rise by 7, so no 24-bit pixel can equal 0x123456, whose bytes are 34
    // apart.
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t i = 0; i < picture.GetStride(); ++i) picture.GetScanline(y)[i] = static_cast<uint8_t>(i * 7 + y);
    if (c.key) picture.SetPropertyInt(c.key, c.value);
    const std::vector<uint8_t> pixels(static_cast<const uint8_t*>(picture.GetBitsConst()),
                                      static_cast<const uint8_t*>(picture.GetBitsConst()) + picture.GetImageSize());
    const std::vector<RGBQUAD> palette(picture.GetPalette(), picture.GetPalette() + picture.GetPaletteSize());
    CompositeOverWhite(picture);
    EXPECT_EQ(std::memcmp(picture.GetBitsConst(), pixels.data(), pixels.size()), 0);
    ASSERT_EQ(picture.GetPaletteSize(), palette.size());
    // An empty palette may come with null pointers, which memcmp must not be given.
    if (!palette.empty()) {
      EXPECT_EQ(std::memcmp(picture.GetPalette(), palette.data(), 4 * palette.size()), 0);
    }
    if (c.key) {
      // A key that does not apply stays on the picture; the test above shows that one that was
      // used is removed.
      EXPECT_TRUE(picture.HasProperty(c.key));
    }
  }
}

TEST(PictureEncoding, Failures) {
  TImage source;
  PaintRedTop(source, 8, 8);
  TImage empty;
  TStreamMemory out;
  EXPECT_EQ(EncodeFitted(nullptr, {4, 4}, new RecordingEncoder, &out), E_INVALIDARG);
  EXPECT_EQ(EncodeFitted(&source, {4, 4}, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(EncodeFitted(&source, {4, 4}, new RecordingEncoder, nullptr), E_INVALIDARG);
  // The encoder's own error has to come back unchanged, both after a stretch to 4 x 4 and, in the
  // next check, at the picture's own size.
  EXPECT_EQ(EncodeFitted(&source, {4, 4}, new RecordingEncoder(E_OUTOFMEMORY), &out), E_OUTOFMEMORY);
  EXPECT_EQ(EncodeFitted(&source, {8, 8}, new RecordingEncoder(STG_E_MEDIUMFULL), &out), STG_E_MEDIUMFULL);
  EXPECT_EQ(EncodeFitted(&empty, {4, 4}, new RecordingEncoder, &out), E_FAIL);  // nothing to stretch
  // This size has only 280000 pixels but one very long side; the next has shorter sides but 400
  // million pixels. Both have to fail.
  EXPECT_EQ(EncodeFitted(&source, {70000, 4}, new RecordingEncoder, &out), E_FAIL);
  EXPECT_EQ(EncodeFitted(&source, {20000, 20000}, new RecordingEncoder, &out), E_FAIL);
}

}  // namespace
}  // namespace conversion
