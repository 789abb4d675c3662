/*
 * Checks TImageTIFF as a reader and as a writer. Fixtures are written by libtiff itself, laid out
 * byte by byte, or made from recipes whose directory entries can be altered afterwards. Decoded
 * pixels are compared with the formula that filled the fixture, or with a second decode of the
 * same picture in another layout; encoded files are opened with libtiff to look at their tags and
 * then decoded again. Several tests capture stderr and expect it to stay empty even for broken
 * files. The last group measures the scratch memory of a decode through an account installed for
 * the duration of a scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "imagelib/core/DecodeScratch.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/formats/TImageTIFF.h"
#include "imagelib/formats/TiffGlue.h"
#include "tests/imagelib/formats/FormatTestSupport.h"
#include "tests/support/images/TiffFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using haulserv::test::TempFolder;

// ---- fixtures written with libtiff ----

struct TiffSpec {
  // The defaults describe a 4 x 3 picture of uncompressed 8-bit RGB in one strip, so a test sets
  // only the fields it is about.
  uint32_t width = 4, height = 3;
  const char* mode = "w";  // "wl" little-endian, "wb" big-endian
  uint16_t compression = COMPRESSION_NONE;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t samples = 3;
  uint16_t bits = 8;
  uint32_t rowsPerStrip = 0;  // 0: all rows
  // Low and high bound of TIFFTAG_DOTRANGE; without a value the tag is not written at all.
  std::optional<std::pair<uint16_t, uint16_t>> dotRange;
  std::vector<std::pair<ttag_t, std::string>> texts;
  std::vector<uint16_t> colourMap;  // 3 x 2^bits entries for a palette
  std::vector<uint16_t> extraSamples;  // the kind of each sample beyond the colour ones
  // Gives the sample stored at a column, a row and a sample index. ExpectPicture calls the same
  // function for the value it expects, so fixture and check cannot drift apart. By default column
  // 3, row 2, sample 2 gives 150 + 40 + 140 = 330, which the mask turns into 74.
  std::function<unsigned(uint32_t x, uint32_t y, int sample)> value = [](uint32_t x, uint32_t y, int s) {
    return (x * 50 + y * 20 + s * 70) & 0xFF;
  };
};

// Writes the picture to a file in a temporary folder and returns the file's bytes, read while the
// folder object is still alive. Tags go first because libtiff needs the layout before the first
// row; then each row is filled from the spec's value function and written in order.
Bytes WriteTiff(const TiffSpec& s) {
  TempFolder folder;
  const std::string path = (folder.path() / "fixture.tif").string();
  TIFF* tif = TIFFOpen(path.c_str(), s.mode);
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  // The whole height as rows per strip puts the picture into one strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.height);
  // These two are pseudo-tags of the JPEG codec: libtiff knows them only once TIFFTAG_COMPRESSION
  // has selected it, so they must be set after it. JPEGCOLORMODE_RGB lets the rows be handed over
  // as RGB while the file holds YCbCr.
  if (s.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    if (s.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (!s.extraSamples.empty())
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(s.extraSamples.size()), s.extraSamples.data());
  if (s.dotRange) TIFFSetField(tif, TIFFTAG_DOTRANGE, s.dotRange->first, s.dotRange->second);
  for (const auto& [tag, text] : s.texts) TIFFSetField(tif, tag, text.c_str());
  if (!s.colourMap.empty()) {
    const size_t n = s.colourMap.size() / 3;
    // libtiff takes three separate arrays here. The vector holds all reds, then all greens, then
    // all blues, so for 8 bits per sample n is 256 and the arrays start at entries 0, 256 and 512.
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.colourMap.data(), s.colourMap.data() + n, s.colourMap.data() + 2 * n);
  }
  const int inputSamples = s.photometric == PHOTOMETRIC_YCBCR ? 3 : s.samples;
  // Only depths of 8 and 16 bits work here, since bits / 8 is 0 for anything smaller. A row 24
  // wide with three 16-bit samples takes 24 * 3 * 2 = 144 bytes.
  std::vector<uint8_t> row(size_t(s.width) * inputSamples * (s.bits / 8));
  for (uint32_t y = 0; y < s.height; ++y) {
    for (uint32_t x = 0; x < s.width; ++x)
      for (int k = 0; k < inputSamples; ++k) {
        const unsigned v = s.value(x, y, k);
        if (s.bits == 16) {
          // The value goes into the high byte over a fixed low byte, so 40 is stored as 0x2855.
          // The number is in the machine's own byte order; libtiff swaps it when the file's order
          // differs.
          const uint16_t wide = uint16_t(v << 8 | 0x55);
          std::memcpy(&row[(size_t(x) * inputSamples + k) * 2], &wide, 2);
        } else {
          row[size_t(x) * inputSamples + k] = uint8_t(v);
        }
      }
    // Rows are written strictly from top to bottom, as compressed strips require; libtiff returns
    // 1 for a row it has taken.
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  // Closing writes the directory and flushes the file, so it has to happen before the file is read
  // back.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- fixtures written by hand: a little-endian file with one directory ----

struct Entry {
  // Entries are written in the order given, and TIFF wants them in ascending tag order, so callers
  // list them that way.
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  uint32_t value;
};

// Lays out an 8-byte header that points to a directory at offset 8, then the directory, then the
// data. Being built without libtiff, it can hold combinations such as a picture without a length.
Bytes HandTiff(std::vector<Entry> entries, const Bytes& data) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  // The data follows the header (8 bytes), the entry count (2), the entries (12 each) and the
  // offset of the next directory (4). With 11 entries it starts at 8 + 2 + 132 + 4 = 146.
  const uint32_t dataAt = uint32_t(8 + 2 + 12 * entries.size() + 4);
  put16(uint32_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    // Each entry has a count of one, so a SHORT or LONG fits into the entry itself and needs no
    // offset.
    put32(1);
    // Four little-endian bytes serve both types: a SHORT is read from the first two, which hold
    // the low half of the number.
    put32(e.value == 0xFFFFFFFF ? dataAt : e.value);  // 0xFFFFFFFF: the data's offset
  }
  // A next-directory offset of zero ends the chain, so the file has a single picture.
  put32(0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Must stay equal to the number HandTiff compares with. That number can therefore not be used as
// an ordinary value of an entry.
constexpr uint32_t kDataOffset = 0xFFFFFFFF;

// ---- decoding ----

void ExpectPicture(const TImage& image, const TiffSpec& s, int tolerance = 0) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
  ASSERT_TRUE(image.IsValid());
  ASSERT_EQ(image.GetBitCount(), 24);
  ASSERT_EQ(image.GetWidth(), int(s.width));
  ASSERT_EQ(image.GetHeight(), int(s.height));
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      // The colour is packed as 0xRRGGBB, so sample 0 is found at shift 16, sample 1 at shift 8
      // and sample 2 at shift 0.
      const uint32_t c = Rgb(image, int(x), int(y));
      for (int k = 0; k < 3; ++k) {
        // A grey picture has one sample, expected in all three channels. The expected value is not
        // masked to a byte, so a spec's value function must stay within 0 to 255.
        const int expected = int(s.value(x, y, s.samples == 1 ? 0 : k));
        const int got = int((c >> (16 - 8 * k)) & 0xFF);
        ASSERT_LE(std::abs(got - expected), tolerance) << x << "," << y << " sample " << k;
      }
    }
}

TEST(ImageTIFF, LittleAndBigEndianFilesGiveTheSamePicture) {
  TiffSpec s;
  s.compression = COMPRESSION_LZW;
  s.mode = "wl";
  const Bytes little = WriteTiff(s);
  s.mode = "wb";
  const Bytes big = WriteTiff(s);
  // The first byte shows that the open mode really changed the byte order; otherwise the
  // comparison below would hold for two identical files.
  ASSERT_EQ(little[0], 'I');
  ASSERT_EQ(big[0], 'M');
  TImageTIFF a, b;
  ASSERT_EQ(LoadFromMemory(a, little), S_OK);
  ASSERT_EQ(LoadFromMemory(b, big), S_OK);
  ExpectPicture(a, s);
  // The whole bitmaps are compared at once. A row of 4 pixels takes 12 bytes, already a multiple
  // of 4, so no padding bytes enter the comparison.
  EXPECT_EQ(std::memcmp(a.GetBitsConst(), b.GetBitsConst(), a.GetImageSize()), 0);
}

TEST(ImageTIFF, CompressionsAndLayoutsDecodeToRgb) {
  struct Case {
    const char* what;
    uint16_t compression;
    uint16_t photometric;
    uint16_t samples;
    uint16_t bits;
    uint32_t rowsPerStrip;
    // Largest difference allowed per channel. Lossless 8-bit files must match exactly. For 16
    // bits, 237 is stored as 0xED55 = 60757, and 60757 / 257 is about 236.4, hence a tolerance of
    // 1. JPEG loses more, and most when the colours are also converted to YCbCr.
    int tolerance;
  } cases[] = {
      {"uncompressed", COMPRESSION_NONE, PHOTOMETRIC_RGB, 3, 8, 0, 0},
      {"LZW in strips", COMPRESSION_LZW, PHOTOMETRIC_RGB, 3, 8, 2, 0},
      {"PackBits", COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 3, 8, 0, 0},
      {"Deflate", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 3, 8, 0, 0},
      {"16 bits per sample", COMPRESSION_NONE, PHOTOMETRIC_RGB, 3, 16, 0, 1},  // rescaled, not cut
      {"grey", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 1, 8, 0, 0},
      {"JPEG, RGB", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 3, 8, 16, 12},
      {"JPEG, YCbCr", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 3, 8, 16, 24},
  };
  // At a height of 16, two rows per strip make eight strips for LZW, while the JPEG cases keep the
  // picture in one strip of 16 rows.
  for (const Case& c : cases) {
    TiffSpec s;
    s.width = 24;
    s.height = 16;
    s.compression = c.compression;
    s.photometric = c.photometric;
    s.samples = c.samples;
    s.bits = c.bits;
    s.rowsPerStrip = c.rowsPerStrip;
    // Smooth enough for JPEG to keep close.
    s.value = [](uint32_t x, uint32_t y, int k) { return 40 + x * 4 + y * 3 + k * 30; };
    TImageTIFF image;
    ASSERT_EQ(LoadFromMemory(image, WriteTiff(s)), S_OK) << c.what;
    ExpectPicture(image, s, c.tolerance);
  }
}

// An alpha sample is dropped unless the caller asks to keep it; kept, the colours are those
// of libtiff's RGBA reader, multiplied by their alpha.
TEST(ImageTIFF, AnAlphaSampleIsKeptOnlyWhenAsked) {
  struct Case {
    const char* what;
    uint16_t photometric, samples, extra;
    // Whether the reader is expected to treat the extra sample as alpha, and so to give 32 bits
    // when asked to keep it.
    bool alpha;
    bool multipliedOnReading;  // unassociated alpha
  } cases[] = {
      {"associated alpha", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA, true, false},
      {"unassociated alpha", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, true, true},
      {"grey with associated alpha", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_ASSOCALPHA, true, false},
      {"grey with unassociated alpha", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNASSALPHA, true, true},
      // libtiff's reader takes an unspecified extra sample as associated alpha beyond three samples.
      {"an unspecified fourth sample is associated alpha", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNSPECIFIED, true, false},
      {"an unspecified second sample of grey is no alpha", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNSPECIFIED, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiffSpec s;
    s.width = 6;
    s.height = 3;
    s.photometric = c.photometric;
    s.samples = c.samples;
    s.extraSamples = {c.extra};
    // The extra sample comes after the colour samples, so it is the last one: index 3 for RGB,
    // index 1 for grey.
    const int alphaSample = c.samples - 1;
    // Alpha runs from 0 to 255 over the six columns in steps of 51, so fully clear and fully
    // opaque pixels are both covered. Colours do not depend on alpha and may exceed it, which
    // shows whether associated colours are left as they are.
    s.value = [alphaSample](uint32_t x, uint32_t y, int k) {
      return k == alphaSample ? x * 51 : 20 + x * 20 + y * 10 + k * 40;
    };
    const Bytes file = WriteTiff(s);
    // B, G, R, A as libtiff hands the pixel out.
    auto expected = [&](uint32_t x, uint32_t y) {
      const unsigned a = s.value(x, y, alphaSample);
      std::array<unsigned, 4> p{};
      for (int k = 0; k < 3; ++k) {
        // Grey with alpha has two samples; sample 0 gives all three colour bytes and sample 1 is
        // the alpha.
        const unsigned v = s.value(x, y, c.samples == 2 ? 0 : k);
        // Adding 127 before dividing by 255 rounds to the nearest value. At column 2, row 0 the
        // red sample is 60 and alpha is 102: (60 * 102 + 127) / 255 = 24. Index 2 - k turns the
        // RGB order into B, G, R.
        p[2 - k] = c.multipliedOnReading ? (v * a + 127) / 255 : v;
      }
      p[3] = a;
      return p;
    };

    TImageTIFF plain;
    ASSERT_EQ(LoadFromMemory(plain, file), S_OK);
    ASSERT_EQ(plain.GetBitCount(), 24);
    TImageTIFF kept;
    // The wish to keep alpha is set before loading, because it decides the bitmap's depth.
    kept.SetKeepAlpha(true);
    ASSERT_EQ(LoadFromMemory(kept, file), S_OK);
    // Without an alpha sample the request changes nothing and the picture stays at 24 bits.
    ASSERT_EQ(kept.GetBitCount(), c.alpha ? 32 : 24);
    if (c.alpha) {
      EXPECT_EQ(kept.GetPixelFormat(), kPixelRgb32);
    }
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x) {
        const std::array<unsigned, 4> want = expected(x, y);
        const uint8_t* p24 = plain.GetScanlineConst(int(y)) + 3 * x;
        // Pixels are 4 bytes apart with alpha and 3 without, so the step follows the case.
        const uint8_t* p = kept.GetScanlineConst(int(y)) + (c.alpha ? 4 : 3) * x;
        // The colours may differ from the formula by 1 through rounding, but the two decodes must
        // agree exactly: dropping alpha must not change the colours, so they are multiplied by it
        // in both.
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(p24[k], want[k], 1) << x << "," << y << " byte " << k;
          EXPECT_EQ(p[k], p24[k]) << x << "," << y << " byte " << k;
        }
        if (c.alpha) {
          EXPECT_EQ(p[3], want[3]) << x << "," << y;
        }
      }
  }
}

TEST(ImageTIFF, PaletteFileDecodesToItsColours) {
  TiffSpec s;
  s.photometric = PHOTOMETRIC_PALETTE;
  s.samples = 1;
  // Only indices 0 to 3 occur, so neighbouring pixels differ and a wrong index shows as a wrong
  // colour.
  s.value = [](uint32_t x, uint32_t y, int) { return (x + y) % 4; };
  // All 256 entries of a channel are needed for 8-bit indices, the channels one after another as
  // WriteTiff splits them. Multiplying by 257 spreads a byte over 16 bits, 0xFF becoming 0xFFFF.
  // Index 1 is red 60, green 80, blue 100.
  for (int channel = 0; channel < 3; ++channel)
    for (int i = 0; i < 256; ++i) s.colourMap.push_back(uint16_t(((i * 60 + channel * 20) & 0xFF) * 257));
  TImageTIFF image;
  ASSERT_EQ(LoadFromMemory(image, WriteTiff(s)), S_OK);
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      const unsigned i = (x + y) % 4;
      const uint32_t expected = ((i * 60) & 0xFF) << 16 | ((i * 60 + 20) & 0xFF) << 8 | ((i * 60 + 40) & 0xFF);
      EXPECT_EQ(Rgb(image, int(x), int(y)), expected);
    }
}

// libtiff's RGBA reader refuses every uncompressed tile whose size is no multiple of 1 KiB,
// and misplaces the last column of tiles in some layouts when the picture's width is no
// multiple of the tile's; tiles give the picture the same rows in strips give. Grey with
// alpha gives in packed samples what it gives in separate planes.
TEST(ImageTIFF, TilesDecodeAsTheSameRowsInStrips) {
  using haulserv::fixture::MakeTiff;
  using haulserv::fixture::TiffRecipe;
  // The map covers 256 entries per channel, red first, scaled from 8 to 16 bits by 257. It is used
  // only by the palette cases.
  std::vector<uint16_t> map;
  for (int channel = 0; channel < 3; ++channel)
    for (int i = 0; i < 256; ++i) map.push_back(uint16_t(((i * 37 + channel * 80) & 0xFF) * 257));
  struct Case {
    const char* what;
    uint16_t photometric, samples, bits, planar = PLANARCONFIG_CONTIG;
    std::vector<uint16_t> extra = {};
    // 0 stands for no particular orientation; the cases that set it have rows or columns running
    // from another corner.
    uint16_t orientation = 0;
    uint32_t tileWidth = 16, tileLength = 16;
    uint16_t compression = COMPRESSION_NONE;
    std::pair<uint16_t, uint16_t> subsampling = {2, 2};  // YCbCr's, across and down
    uint16_t truthPlanar = 0;  // the strips compared with are in this layout; 0: the case's own
    // 40 is no multiple of the tile widths 16, 32 and 48, so the last column of tiles reaches
    // beyond the picture.
    uint32_t width = 40;
    uint32_t rowsPerStrip = 0;  // 0: one strip
  } cases[] = {
      {"rgb", PHOTOMETRIC_RGB, 3, 8},
      {"rgb, one tile larger than the picture", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 48, 32},
      {"rgb, tiles 32 wide and 16 long", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 32, 16},
      {"rgb 16 bits", PHOTOMETRIC_RGB, 3, 16},
      {"rgb in planes", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_SEPARATE},
      {"rgb with unassociated alpha", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_CONTIG, {EXTRASAMPLE_UNASSALPHA}},
      {"rgb with alpha in planes", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_SEPARATE, {EXTRASAMPLE_ASSOCALPHA}},
      {"grey", PHOTOMETRIC_MINISBLACK, 1, 8},
      {"grey, white is zero, 4 bits", PHOTOMETRIC_MINISWHITE, 1, 4},
      {"grey with alpha", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG, {EXTRASAMPLE_ASSOCALPHA}},
      {"palette", PHOTOMETRIC_PALETTE, 1, 8},
      {"inks", PHOTOMETRIC_SEPARATED, 4, 8},
      {"YCbCr, subsampled 2 x 2", PHOTOMETRIC_YCBCR, 3, 8},
      {"rgb, rows from the bottom right", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, {}, ORIENTATION_BOTRIGHT},
      {"rgb, rows from the top right", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, {}, ORIENTATION_TOPRIGHT},
      {"LZW, as the RGBA reader reads it", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 16, 16,
       COMPRESSION_LZW},
      {"grey 16 bits, Deflate", PHOTOMETRIC_MINISBLACK, 1, 16, PLANARCONFIG_CONTIG, {}, 0, 16, 16,
       COMPRESSION_ADOBE_DEFLATE},
      {"grey 16 bits, LZW, tiles 32 x 48", PHOTOMETRIC_MINISBLACK, 1, 16, PLANARCONFIG_CONTIG, {}, 0, 32, 48,
       COMPRESSION_LZW},
      {"grey 16 bits, white is zero, Deflate", PHOTOMETRIC_MINISWHITE, 1, 16, PLANARCONFIG_CONTIG, {}, 0, 16, 16,
       COMPRESSION_ADOBE_DEFLATE},
      {"palette with an extra sample, Deflate", PHOTOMETRIC_PALETTE, 2, 8, PLANARCONFIG_CONTIG,
       {EXTRASAMPLE_UNSPECIFIED}, 0, 16, 16, COMPRESSION_ADOBE_DEFLATE},
      {"YCbCr, subsampled 4 x 4", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 16, 16, COMPRESSION_NONE, {4, 4}},
      {"YCbCr, subsampled 4 x 4, tiles 32 x 48", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 32, 48,
       COMPRESSION_NONE, {4, 4}},
      {"YCbCr, subsampled 4 x 4, LZW", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 16, 16, COMPRESSION_LZW,
       {4, 4}},
      {"YCbCr, subsampled 4 x 2", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 16, 16, COMPRESSION_NONE, {4, 2}},
      {"YCbCr, subsampled 4 x 1, LZW", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 16, 16, COMPRESSION_LZW,
       {4, 1}},
      {"YCbCr, subsampled 2 x 1", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 16, 16, COMPRESSION_NONE, {2, 1}},
      {"YCbCr, not subsampled", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, 0, 16, 16, COMPRESSION_NONE, {1, 1}},
      {"YCbCr in planes", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_SEPARATE, {}, 0, 16, 16, COMPRESSION_NONE, {1, 1}},
      {"YCbCr, subsampled 4 x 4, rows from the bottom left", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {},
       ORIENTATION_BOTLEFT, 16, 16, COMPRESSION_NONE, {4, 4}},
      {"grey with unassociated alpha", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG, {EXTRASAMPLE_UNASSALPHA},
       0, 16, 16, COMPRESSION_NONE, {2, 2}, PLANARCONFIG_SEPARATE},
      {"grey with unassociated alpha, Deflate", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG,
       {EXTRASAMPLE_UNASSALPHA}, 0, 16, 16, COMPRESSION_ADOBE_DEFLATE, {2, 2}, PLANARCONFIG_SEPARATE},
      {"grey with associated alpha as in planes", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG,
       {EXTRASAMPLE_ASSOCALPHA}, 0, 16, 16, COMPRESSION_NONE, {2, 2}, PLANARCONFIG_SEPARATE},
      {"grey 16 bits with unassociated alpha", PHOTOMETRIC_MINISBLACK, 2, 16, PLANARCONFIG_CONTIG,
       {EXTRASAMPLE_UNASSALPHA}, 0, 16, 16, COMPRESSION_NONE, {2, 2}, PLANARCONFIG_SEPARATE},
      {"grey 16 bits with associated alpha, LZW", PHOTOMETRIC_MINISBLACK, 2, 16, PLANARCONFIG_CONTIG,
       {EXTRASAMPLE_ASSOCALPHA}, 0, 16, 16, COMPRESSION_LZW, {2, 2}, PLANARCONFIG_SEPARATE},
      {"grey with unassociated alpha in planes", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_SEPARATE,
       {EXTRASAMPLE_UNASSALPHA}},
      {"grey 16 bits with unassociated alpha in planes", PHOTOMETRIC_MINISBLACK, 2, 16, PLANARCONFIG_SEPARATE,
       {EXTRASAMPLE_UNASSALPHA}},
  };
  // The table is copied to a vector so that the loops below can add 6 subsamplings x 2 widths x 2
  // compressions = 24 cases, and one more after them.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Strips whose last blocks of YCbCr the right edge cuts, at every subsampling, with strips
  // whose rows the blocks' height does not divide.
  for (const std::pair<uint16_t, uint16_t>& subsampling :
       std::initializer_list<std::pair<uint16_t, uint16_t>>{{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}, {4, 4}})
    for (const uint32_t width : {41u, 43u})
      for (const uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_LZW)}) {
        // Blocks 4 wide leave 1 column over at a width of 41 and 3 columns at 43. With 30 rows in
        // strips of 8 the last strip has 6, which blocks 4 high do not divide.
        Case c{"YCbCr cut by the right edge, strips of 8 rows", PHOTOMETRIC_YCBCR, 3, 8};
        c.compression = compression;
        c.subsampling = subsampling;
        c.width = width;
        c.rowsPerStrip = 8;
        all.push_back(c);
      }
  // Here 30 rows make strips of 12, 12 and 6, and 45 columns leave one over after eleven blocks of
  // 4.
  Case longStrips{"YCbCr 4 x 4 cut by the right edge, strips of 12 rows", PHOTOMETRIC_YCBCR, 3, 8};
  longStrips.subsampling = {4, 4};
  longStrips.width = 45;
  longStrips.rowsPerStrip = 12;
  all.push_back(longStrips);
  for (const Case& c : all) {
    SCOPED_TRACE(testing::Message() << c.what << ", " << c.width << " wide, subsampled " << c.subsampling.first
                                    << " x " << c.subsampling.second << ", compression " << c.compression);
    // Three files come from one description: strips, tiles and the truth both are compared with.
    // The strips recipe must be complete before it is copied, so that the others differ from it
    // only in tile size or planar layout.
    TiffRecipe strips;
    strips.width = c.width;
    strips.height = 30;
    strips.rowsPerStrip = c.rowsPerStrip;
    strips.photometric = c.photometric;
    strips.samples = c.samples;
    strips.bits = c.bits;
    strips.planar = c.planar;
    strips.extraSamples = c.extra;
    strips.orientation = c.orientation;
    strips.compression = c.compression;
    strips.subsamplingX = c.subsampling.first;
    strips.subsamplingY = c.subsampling.second;
    if (c.photometric == PHOTOMETRIC_PALETTE) strips.colourMap = map;
    // Limits values to what the depth can hold: 15 for 4 bits, 255 for 8. For 16 bits the mask
    // stops at 255 as well.
    const unsigned mask = (1u << std::min<unsigned>(c.bits, 8)) - 1;
    strips.value = [mask](uint32_t x, uint32_t y, int k) { return (x * 13 + y * 7 + unsigned(k) * 60) & mask; };
    TiffRecipe tiles = strips;
    tiles.tileWidth = c.tileWidth;
    tiles.tileLength = c.tileLength;
    TiffRecipe truth = strips;
    // Where a truth layout is set, both files are compared with separate planes. Otherwise the
    // truth is the strips recipe itself, and the tiles are what is being tested.
    if (c.truthPlanar) truth.planar = c.truthPlanar;
    // Both settings run for each layout. The bit count is compared with the truth's, so layouts
    // without alpha need no case of their own.
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(alpha ? "alpha kept" : "alpha dropped");
      TImageTIFF fromTruth;
      fromTruth.SetKeepAlpha(alpha);
      ASSERT_EQ(LoadFromMemory(fromTruth, MakeTiff(truth)), S_OK);
      for (const TiffRecipe* recipe : {&tiles, &strips}) {
        SCOPED_TRACE(recipe == &tiles ? "tiles" : "strips");
        TImageTIFF image;
        image.SetKeepAlpha(alpha);
        ASSERT_EQ(LoadFromMemory(image, MakeTiff(*recipe)), S_OK);
        ASSERT_EQ(image.GetWidth(), int(c.width));
        ASSERT_EQ(image.GetHeight(), 30);
        ASSERT_EQ(image.GetBitCount(), fromTruth.GetBitCount());
        ASSERT_EQ(image.GetImageSize(), fromTruth.GetImageSize());
        const int bytes = image.GetBitCount() / 8;
        // Counts all differing pixels but names only the first three: the counter goes up only
        // where the bytes differ, and a message is added while it was still below 3.
        int wrong = 0;
        for (int y = 0; y < 30; ++y)
          for (int x = 0; x < int(c.width); ++x)
            if (std::memcmp(image.GetScanlineConst(y) + bytes * x, fromTruth.GetScanlineConst(y) + bytes * x,
                            size_t(bytes)) != 0 && wrong++ < 3)
              ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

// 4 x 4 YCbCr in strips, as wide pictures are cut: the right edge's blocks are the ones the
// same picture has in tiles.
TEST(ImageTIFF, YCbCrBlocksOfFourAtTheRightEdgeOfStrips) {
  // Widths leave part of a 4-wide block at the right edge: 907 = 226 * 4 + 3, 897 = 224 * 4 + 1,
  // 17 = 4 * 4 + 1. The last size puts 13 rows, also not a multiple of 4, into one strip.
  struct Size {
    uint32_t width, height, rowsPerStrip;
  } sizes[] = {{907, 24, 8}, {897, 48, 16}, {17, 13, 0}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", strips of " << size.rowsPerStrip);
    haulserv::fixture::TiffRecipe strips;
    strips.width = size.width;
    strips.height = size.height;
    strips.rowsPerStrip = size.rowsPerStrip;
    strips.photometric = PHOTOMETRIC_YCBCR;
    strips.subsamplingX = strips.subsamplingY = 4;
    // Luma changes from pixel to pixel, so a misplaced one shows at once. Chroma is constant at
    // 148 and 168, so the subsampled values are the same in every block.
    strips.value = [](uint32_t x, uint32_t y, int k) { return k == 0 ? (x * 5 + y * 3) & 0xFF : 128u + 20 * k; };
    haulserv::fixture::TiffRecipe tiles = strips;
    tiles.tileWidth = tiles.tileLength = 16;
    TImageTIFF fromStrips, fromTiles;
    ASSERT_EQ(LoadFromMemory(fromStrips, haulserv::fixture::MakeTiff(strips)), S_OK);
    ASSERT_EQ(LoadFromMemory(fromTiles, haulserv::fixture::MakeTiff(tiles)), S_OK);
    ASSERT_EQ(fromStrips.GetImageSize(), fromTiles.GetImageSize());
    int wrong = 0;
    // Looks only at the last 16 columns, where the cut blocks lie; a width of 907 starts at column
    // 891. Narrower pictures would start at 0.
    for (uint32_t y = 0; y < size.height; ++y)
      for (uint32_t x = size.width > 16 ? size.width - 16 : 0; x < size.width; ++x)
        if (Rgb(fromStrips, int(x), int(y)) != Rgb(fromTiles, int(x), int(y)) && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0);
  }
}

// Tiles that cannot be read whole: the first refuses the picture, a later one is passed over
// as the RGBA reader passes over it. libtiff reads an uncompressed tile whole from where it
// starts, whatever its byte count.
TEST(ImageTIFF, TilesThatAreNotThere) {
  using haulserv::fixture::MakeTiff;
  using haulserv::fixture::TiffRecipe;
  TiffRecipe r;
  r.width = 40;
  r.height = 30;
  r.tileWidth = 16;
  r.tileLength = 16;
  const Bytes good = MakeTiff(r);
  TiffClient client;
  TiffPtr tif(OpenTiffOnMemory(client, good.data(), good.size()));
  ASSERT_TRUE(tif);
  const uint32_t tiles = TIFFNumberOfTiles(tif.get());
  // 40 x 30 in tiles of 16 x 16 needs 3 across and 2 down. The patches below rely on index 5 being
  // the last tile.
  ASSERT_EQ(tiles, 6u);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t t = 0; t < tiles; ++t) {
    // The positions and lengths are taken from libtiff, so the damage below is worked out from the
    // file as it really is.
    offsets.push_back(uint32_t(TIFFGetStrileOffset(tif.get(), t)));
    counts.push_back(uint32_t(TIFFGetStrileByteCount(tif.get(), t)));
  }
  // The handle is closed before the same client serves another file further down.
  tif.reset();
  // The tiles' arrays hold more than four bytes: rewritten where they lie.
  uint32_t offsetsAt = 0, countsAt = 0;
  {
    // Walks the directory by hand, in little-endian order: the header's bytes 4 to 7 give its
    // offset, a 2-byte count follows, then entries of 12 bytes with the tag at 0 and the value or
    // offset at 8. Six LONGs take 24 bytes and cannot fit the value field, so the field holds the
    // array's offset.
    const uint32_t ifd = uint32_t(good[4] | good[5] << 8 | good[6] << 16 | good[7] << 24);
    const unsigned n = unsigned(good[ifd] | good[ifd + 1] << 8);
    for (unsigned i = 0; i < n; ++i) {
      const size_t e = ifd + 2 + 12 * size_t(i);
      const unsigned tag = unsigned(good[e] | good[e + 1] << 8);
      const uint32_t at = uint32_t(good[e + 8] | good[e + 9] << 8 | good[e + 10] << 16 | good[e + 11] << 24);
      if (tag == TIFFTAG_TILEOFFSETS) offsetsAt = at;
      if (tag == TIFFTAG_TILEBYTECOUNTS) countsAt = at;
    }
  }
  // Both arrays must have been found; at offset 0 the patches would overwrite the file's header
  // instead.
  ASSERT_NE(offsetsAt, 0u);
  ASSERT_NE(countsAt, 0u);
  auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  // Each copy gets exactly one altered number, so the result can be traced to that damage.
  Bytes firstShort = good, firstPastTheEnd = good, firstEndsPastTheEnd = good, lastPastTheEnd = good;
  // Only the count is one byte short; the tile's data is still in the file in full.
  put32(firstShort, countsAt, counts[0] - 1);
  put32(firstPastTheEnd, offsetsAt, uint32_t(good.size()));
  // The tile starts inside the file, but its last byte would lie one past the end. The copy before
  // it starts at the end and has no data at all.
  put32(firstEndsPastTheEnd, offsetsAt, uint32_t(good.size() - counts[0] + 1));
  // Entry 5 of the offset array, 20 bytes in, belongs to the last of the six tiles.
  put32(lastPastTheEnd, offsetsAt + 4 * 5, uint32_t(good.size() - counts[5] + 1));
  // Unlike one strip a byte short, which libtiff reads as strips of a row each.
  r.tileWidth = r.tileLength = 0;
  Bytes stripShort = MakeTiff(r);
  // The single strip needs 40 * 30 * 3 = 3600 bytes and is declared to have 3599.
  ASSERT_TRUE(haulserv::fixture::SetTiffEntry(stripShort, TIFFTAG_STRIPBYTECOUNTS, 1, 40 * 30 * 3 - 1));
  // A compressed first tile whose data does not decode is passed over, as libtiff's reader
  // passes it over, in a layout read by tiles one by one as in one it reads itself.
  std::vector<Bytes> undecodable;
  for (uint16_t bits : {8, 16}) {
    TiffRecipe deflate = r;
    deflate.photometric = PHOTOMETRIC_MINISBLACK;
    deflate.samples = 1;
    deflate.bits = bits;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    deflate.tileWidth = deflate.tileLength = 16;
    Bytes b = MakeTiff(deflate);
    TiffPtr t(OpenTiffOnMemory(client, b.data(), b.size()));
    ASSERT_TRUE(t);
    const uint64_t at = TIFFGetStrileOffset(t.get(), 0), n = TIFFGetStrileByteCount(t.get(), 0);
    t.reset();
    // The first two bytes, the zlib header, are left alone, so decoding starts normally and fails
    // in the data after it.
    for (uint64_t i = at + 2; i < at + n; ++i) b[i] ^= 0x5A;
    undecodable.push_back(std::move(b));
  }
  testing::internal::CaptureStderr();
  // With its first tile out of reach the picture is refused, whether the tile is missing entirely
  // or by a single byte.
  for (const Bytes* b : {&firstPastTheEnd, &firstEndsPastTheEnd}) {
    TImageTIFF image;
    EXPECT_EQ(LoadFromMemory(image, *b), E_FAIL);
  }
  // These still load: the pixels that could not be read do not make the decode fail. Only the
  // result code is checked, not the colours.
  for (const Bytes* b : {&firstShort, &lastPastTheEnd, &stripShort, &undecodable[0], &undecodable[1]}) {
    TImageTIFF image;
    EXPECT_EQ(LoadFromMemory(image, *b), S_OK);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ImageTIFF, OldStyleJpegIsRefused) {
  // A JPEG start marker followed at once by the end marker: there is data at the offset, but no
  // picture in it.
  const Bytes jpegish = {0xFF, 0xD8, 0xFF, 0xD9};
  const Bytes file = HandTiff(
      {
          {256, 3, 8},            // ImageWidth
          {257, 3, 8},            // ImageLength
          {258, 3, 8},            // BitsPerSample
          {259, 3, 6},            // Compression: old-style JPEG
          {262, 3, 6},            // YCbCr
          {273, 4, kDataOffset},  // StripOffsets
          {277, 3, 3},            // SamplesPerPixel
          {278, 3, 8},            // RowsPerStrip
          {279, 4, 4},            // StripByteCounts
          {513, 4, kDataOffset},  // JPEGInterchangeFormat
          {514, 4, 4},            // JPEGInterchangeFormatLength
      },
      jpegish);
  testing::internal::CaptureStderr();
  TImageTIFF image;
  EXPECT_EQ(LoadFromMemory(image, file), E_FAIL);
  EXPECT_FALSE(image.IsValid());
  int32_t w = 0, h = 0;
  // Reading only the header may succeed or fail for this file; if it succeeds, the width must be
  // the declared one.
  if (SUCCEEDED(InfoFromMemory(image, file, &w, &h))) {
    EXPECT_EQ(w, 8);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ImageTIFF, DotRangeRescalesSamples) {
  struct Case {
    uint16_t low, high;
    // One pair for each pixel of a picture one row high. For bounds 50 and 200 the slope is 255 /
    // 150 = 1.7: stored 100 and 200 lie 100 apart, their decoded values 77 and 247 lie 170 apart,
    // and 0 and 255 stay at the ends.
    std::vector<std::pair<unsigned, unsigned>> samples;  // stored -> decoded
  } cases[] = {
      {0, 255, {{0, 0}, {17, 17}, {200, 200}, {255, 255}}},
      {50, 200, {{0, 0}, {100, 77}, {200, 247}, {255, 255}}},
      {10, 10, {{0, 0}, {99, 99}, {255, 255}}},  // equal bounds map nothing
  };
  for (const Case& c : cases) {
    TiffSpec s;
    s.width = uint32_t(c.samples.size());
    s.height = 1;
    s.dotRange = std::make_pair(c.low, c.high);
    // The sample index is ignored, so all three channels store the same number and the result must
    // be a grey. The lambda refers to the current case and is used only within this pass of the
    // loop.
    s.value = [&](uint32_t x, uint32_t, int) { return c.samples[x].first; };
    TImageTIFF image;
    ASSERT_EQ(LoadFromMemory(image, WriteTiff(s)), S_OK) << c.low << "-" << c.high;
    for (size_t x = 0; x < c.samples.size(); ++x) {
      const uint32_t v = c.samples[x].second;
      EXPECT_EQ(Rgb(image, int(x), 0), v << 16 | v << 8 | v) << c.low << "-" << c.high << " at " << x;
    }
  }
}

TEST(ImageTIFF, TextTagsBecomeProperties) {
  TiffSpec s;
  // The artist holds the two UTF-8 bytes C3 A9, which must arrive as the single character U+00E9;
  // the other texts are plain ASCII.
  s.texts = {{TIFFTAG_ARTIST, "Ana \xC3\xA9"},          {TIFFTAG_DATETIME, "2024:01:02 03:04:05"},
             {TIFFTAG_MAKE, "Maker"},                   {TIFFTAG_MODEL, "Model"},
             {TIFFTAG_SOFTWARE, "Soft"},                {TIFFTAG_COPYRIGHT, "(c)"},
             {TIFFTAG_DOCUMENTNAME, "Doc"},             {TIFFTAG_IMAGEDESCRIPTION, "Desc"}};
  const Bytes file = WriteTiff(s);
  const std::pair<const char16_t*, const char16_t*> expected[] = {
      {u"artist", u"Ana \u00E9"}, {u"date_time", u"2024:01:02 03:04:05"}, {u"maker", u"Maker"},
      {u"model", u"Model"},       {u"software", u"Soft"},                 {u"copyright", u"(c)"},
      {u"document_name", u"Doc"}, {u"description", u"Desc"}};
  TImageTIFF info, decoded;
  int32_t w = 0, h = 0;
  // Properties must be there after reading only the header as well as after a full decode, so both
  // objects are checked against the same list.
  ASSERT_EQ(InfoFromMemory(info, file, &w, &h), S_OK);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  ASSERT_EQ(LoadFromMemory(decoded, file), S_OK);
  for (const auto& [key, text] : expected) {
    // Stops before a null pointer would be used to build a string. The key's first character is
    // printed as a number to tell which property was absent.
    ASSERT_NE(info.GetPropertyString(key), nullptr) << int(key[0]);
    EXPECT_EQ(std::u16string(info.GetPropertyString(key)), text);
    ASSERT_NE(decoded.GetPropertyString(key), nullptr);
    EXPECT_EQ(std::u16string(decoded.GetPropertyString(key)), text);
  }
  TImageTIFF plain;
  ASSERT_EQ(LoadFromMemory(plain, WriteTiff(TiffSpec{})), S_OK);
  // A file without the tag must leave the property out, not set it to an empty text.
  EXPECT_FALSE(plain.HasProperty(u"artist"));
}

TEST(ImageTIFF, TopDownRowsWhenAsked) {
  TiffSpec s;
  TImageTIFF image;
  ASSERT_EQ(LoadFromMemory(image, WriteTiff(s), 0, kSourceTopDown), S_OK);
  EXPECT_TRUE(image.IsTopDown());
  // ExpectPicture asks for pixels by their place in the picture, so the same check holds whichever
  // row comes first in memory.
  ExpectPicture(image, s);
}

TEST(ImageTIFF, RefusesFilesWithoutASizeOrWithAHugeOne) {
  const Bytes pixels(12, 0x40);
  // 20000 x 20000 would take 1.2 billion bytes at 24 bits although each side alone is moderate;
  // 70000 x 1 takes only 210000 bytes and must be refused all the same. None of the files has more
  // than 12 bytes of pixel data.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  } cases[] = {
      {"no length", {{256, 3, 2}, {258, 3, 8}, {262, 3, 1}, {273, 4, kDataOffset}, {279, 4, 4}}},
      {"no width", {{257, 3, 2}, {258, 3, 8}, {262, 3, 1}, {273, 4, kDataOffset}, {279, 4, 4}}},
      {"65535 x 65535", {{256, 4, 65535}, {257, 4, 65535}, {258, 3, 8}, {262, 3, 1}, {273, 4, kDataOffset}, {278, 4, 1}, {279, 4, 12}}},
      {"20000 x 20000", {{256, 4, 20000}, {257, 4, 20000}, {258, 3, 8}, {262, 3, 1}, {273, 4, kDataOffset}, {278, 4, 1}, {279, 4, 12}}},
      {"70000 x 1", {{256, 4, 70000}, {257, 4, 1}, {258, 3, 8}, {262, 3, 1}, {273, 4, kDataOffset}, {278, 4, 1}, {279, 4, 12}}},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    const Bytes file = HandTiff(c.entries, pixels);
    TImageTIFF image;
    EXPECT_EQ(LoadFromMemory(image, file), E_FAIL) << c.what;
    EXPECT_FALSE(image.IsValid()) << c.what;
  }
  TImageTIFF image;
  int32_t w, h;
  const Bytes noLength = HandTiff(cases[0].entries, pixels);
  // The header-only path must refuse the file too. The sizes are left without a value because
  // nothing reads them after a failure.
  EXPECT_EQ(image.ReadInfo(noLength.data(), noLength.size(), &w, &h, nullptr), E_FAIL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ImageTIFF, SignatureNeedsEitherByteOrderAndTheMagicNumber) {
  // The third case is the first one cut to four bytes: the right start alone is not enough, a
  // fifth byte must be there. The others put 42 in the wrong byte order or use another number.
  struct Case {
    Bytes bytes;
    bool expected;
  } cases[] = {
      {{'I', 'I', 42, 0, 8}, true},   {{'M', 'M', 0, 42, 0}, true}, {{'I', 'I', 42, 0}, false},
      {{'I', 'I', 0, 42, 8}, false}, {{'M', 'M', 42, 0, 0}, false}, {{'I', 'I', 43, 0, 8}, false},
  };
  for (const Case& c : cases) {
    TImageTIFF image;
    EXPECT_EQ(image.IsSignature(c.bytes.data(), c.bytes.size()), c.expected);
  }
  TImageTIFF image;
  EXPECT_EQ(std::u16string(image.GetExtension(0)), u"tif");
  EXPECT_EQ(std::u16string(image.GetExtension(1)), u"tiff");
  // A null pointer marks the end of the list of extensions.
  EXPECT_EQ(image.GetExtension(2), nullptr);
}

TEST(ImageTIFF, DamagedFilesFailCleanlyAndQuietly) {
  TiffSpec lzw;
  lzw.width = 9;
  lzw.height = 7;
  lzw.compression = COMPRESSION_LZW;
  lzw.rowsPerStrip = 3;
  lzw.texts = {{TIFFTAG_ARTIST, "A"}};
  TiffSpec jpeg;
  jpeg.width = 16;
  jpeg.height = 16;
  jpeg.compression = COMPRESSION_JPEG;
  jpeg.photometric = PHOTOMETRIC_YCBCR;
  jpeg.rowsPerStrip = 16;
  // 20 x 18 in tiles of 16 makes 2 x 2 tiles, and all but the first reach beyond the picture.
  haulserv::fixture::TiffRecipe tiled;
  tiled.width = 20;
  tiled.height = 18;
  tiled.tileWidth = 16;
  tiled.tileLength = 16;
  haulserv::fixture::TiffRecipe jpegTiles = tiled;
  jpegTiles.compression = COMPRESSION_JPEG;
  jpegTiles.photometric = PHOTOMETRIC_YCBCR;
  for (const Bytes& fixture : {WriteTiff(lzw), WriteTiff(jpeg), haulserv::fixture::MakeTiff(tiled),
                               haulserv::fixture::MakeTiff(jpegTiles)}) {
    TImageTIFF prototype;
    // The undamaged file must decode first; if it did not, failures of the damaged copies would
    // prove nothing.
    ASSERT_EQ(prototype.Decode(fixture.data(), fixture.size(), 0, nullptr), S_OK);
    testing::internal::CaptureStderr();
    SweepDamagedCopies(
        prototype, fixture,
        [](size_t length, HRESULT hr) {
          // The TIFF header alone takes 8 bytes, so anything shorter must fail. For longer copies
          // no result is demanded here, since some damage leaves a picture that can be read.
          if (length < 8) {
            EXPECT_EQ(hr, E_FAIL) << length;
          }
        },
        3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// ---- encoding ----

struct WrittenTiff {
  // The zeros remain where a tag is absent, because TIFFGetField then leaves the variable alone.
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t compression = 0, photometric = 0, samples = 0, bits = 0, unit = 0, planar = 0;
  float xres = 0, yres = 0;
  uint32_t strips = 0;
};

// Reads the tags of an encoded file through libtiff, independently of TImageTIFF's decoder.
// TIFFGetField takes untyped pointers, so each field's type must be the one libtiff writes: 32
// bits for sizes, 16 for most others, float for resolutions.
WrittenTiff Inspect(const Bytes& file) {
  WrittenTiff w;
  TiffClient client;
  TIFF* tif = OpenTiffOnMemory(client, file.data(), file.size());
  EXPECT_NE(tif, nullptr);
  // EXPECT does not stop the function, so this return keeps the null handle from the calls below;
  // the caller then sees zeros.
  if (!tif) return w;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &w.height);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &w.rowsPerStrip);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &w.compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &w.photometric);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &w.samples);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &w.bits);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &w.unit);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &w.planar);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &w.xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &w.yres);
  w.strips = TIFFNumberOfStrips(tif);
  TIFFClose(tif);
  return w;
}

TEST(ImageTIFF, PaletteImageIsWrittenAsOneLzwStripOfRgb) {
  TImage source;
  ASSERT_TRUE(source.Create(5, 3, 8));
  RGBQUAD palette[256];
  // RGBQUAD starts with blue, then green and red. Index 40 is therefore red 215, green 80, blue
  // 40, and swapped channels would show.
  for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(i * 2), uint8_t(255 - i), 0};
  source.SetPalette(palette);
  // Each pixel gets an index of its own, from 0 to 4 * 40 + 2 = 162, so any misplaced pixel is
  // noticed.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) source.GetScanline(y)[x] = uint8_t(x * 40 + y);
  TImageTIFF format;
  HRESULT hr;
  const Bytes file = EncodeToMemory(format, source, &hr);
  ASSERT_EQ(hr, S_OK);
  const WrittenTiff w = Inspect(file);
  EXPECT_EQ(w.width, 5u);
  EXPECT_EQ(w.height, 3u);
  // As many rows per strip as the picture has rows, which gives the single strip checked next.
  EXPECT_EQ(w.rowsPerStrip, 3u);
  EXPECT_EQ(w.strips, 1u);
  EXPECT_EQ(w.compression, COMPRESSION_LZW);
  EXPECT_EQ(w.photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(w.planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(w.samples, 3);
  EXPECT_EQ(w.bits, 8);
  EXPECT_EQ(w.unit, RESUNIT_INCH);
  EXPECT_FLOAT_EQ(w.xres, 72.0f);
  EXPECT_FLOAT_EQ(w.yres, 72.0f);
  TImageTIFF back;
  ASSERT_EQ(LoadFromMemory(back, file), S_OK);
  // The file no longer has a palette, so the decoded colours are compared with those the source's
  // palette gives for the same pixels.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Rgb(back, x, y), PaletteRgb(source, x, y)) << x << "," << y;
}

TEST(ImageTIFF, RoundTripsKeepThePixels) {
  struct Case {
    int bits;
    // Passed to the constructor: 1 must give an LZW file and 0 an uncompressed one.
    int32_t compress;
    uint16_t compression;
    // A negative height makes a source whose rows run from the top down; the picture read back
    // must not be upside down.
    int32_t height;
  } cases[] = {{24, 1, COMPRESSION_LZW, 6},  {24, 0, COMPRESSION_NONE, 6}, {24, 1, COMPRESSION_LZW, -6},
               {32, 1, COMPRESSION_LZW, 6},  {16, 0, COMPRESSION_NONE, 6}};
  for (const Case& c : cases) {
    TImage source;
    ASSERT_TRUE(source.Create(11, c.height, c.bits));
    uint8_t* bits = static_cast<uint8_t*>(source.GetBits());
    // Fills the raw bytes, any row padding included. Adding i >> 5 keeps the pattern from
    // repeating every 256 bytes: byte 32 is 224 + 1 = 225.
    for (uint32_t i = 0; i < source.GetImageSize(); ++i) bits[i] = uint8_t(i * 7 + (i >> 5));
    TImage reference;  // what GDI makes of the source in 24 bits
    // The reference has 6 rows with a positive height for all cases, so a top-down source is
    // compared in the ordinary row order.
    ASSERT_TRUE(reference.Create(11, 6, 24));
    ASSERT_TRUE(source.DrawAt(reference.GetDC(), 0, 0, SRCCOPY));
    // Drawing is finished and the context given back before the reference's pixels are read.
    reference.ReleaseDC();
    TImageTIFF format(c.compress);
    HRESULT hr;
    const Bytes file = EncodeToMemory(format, source, &hr);
    ASSERT_EQ(hr, S_OK) << c.bits;
    EXPECT_EQ(Inspect(file).compression, c.compression);
    TImageTIFF back;
    ASSERT_EQ(LoadFromMemory(back, file), S_OK);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 11; ++x) ASSERT_EQ(Rgb(back, x, y), Rgb(reference, x, y)) << c.bits << ":" << x << "," << y;
  }
}

TEST(ImageTIFF, WriteFailuresAreErrors) {
  TImage source;
  ASSERT_TRUE(source.Create(40, 30, 24));
  TImageTIFF format;
  // The size of a complete file sets the larger budgets. The fixed ones stop at the start, in the
  // middle and right at the end of the 8-byte TIFF header.
  const DWORD size = EncodedSize(format, source);
  testing::internal::CaptureStderr();
  // The last budget fails only the directory, which is written at the end.
  ExpectEncodingFailures(format, source, {0u, 4u, 8u, size / 2, size - 20});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace bombs {

using haulserv::fixture::MakeTiff;
using haulserv::fixture::SetTiffEntry;
using haulserv::fixture::TiffRecipe;

// What the decodes of this thread hold beyond their bitmaps, at most.
class PeakAccount : public DecodeScratch::Account {
 public:
  // Grants whatever is asked and records the highest total, so it measures a decode without
  // influencing it.
  bool Take(uint64_t bytes) noexcept override {
    held_ += bytes;
    peak_ = std::max(peak_, held_);
    return true;
  }
  // The total is unsigned, so this relies on each amount given back having been taken before.
  void Give(uint64_t bytes) noexcept override { held_ -= bytes; }
  uint64_t Peak() const { return peak_; }
  uint64_t Held() const { return held_; }

 private:
  uint64_t held_ = 0, peak_ = 0;
};

struct Declared {
  const char* what;
  TiffRecipe recipe;
};

// 1 x 1 pictures in every layout the piece loop reads, whose tiles the header declares
// 16384 x 16384 (8192 x 8192 for pixels of more than 2 bytes), or whose one strip it
// declares a million rows long.
std::vector<Declared> DeclaredFarBeyondThePicture() {
  struct Layout {
    const char* what;
    uint16_t photometric, samples, bits, planar = PLANARCONFIG_CONTIG;
    std::vector<uint16_t> extra = {};
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    std::pair<uint16_t, uint16_t> subsampling = {2, 2};
  } layouts[] = {
      {"grey 16 bits", PHOTOMETRIC_MINISBLACK, 1, 16},
      {"grey with alpha", PHOTOMETRIC_MINISBLACK, 2, 8, PLANARCONFIG_CONTIG, {EXTRASAMPLE_ASSOCALPHA}},
      {"grey 16 bits with alpha in planes", PHOTOMETRIC_MINISBLACK, 2, 16, PLANARCONFIG_SEPARATE,
       {EXTRASAMPLE_UNASSALPHA}},
      {"grey 1 bit, uncompressed", PHOTOMETRIC_MINISBLACK, 1, 1, PLANARCONFIG_CONTIG, {}, COMPRESSION_NONE},
      {"palette 4 bits", PHOTOMETRIC_PALETTE, 1, 4},
      {"rgb 16 bits", PHOTOMETRIC_RGB, 3, 16},
      {"rgb with alpha in planes, uncompressed", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_SEPARATE,
       {EXTRASAMPLE_ASSOCALPHA}, COMPRESSION_NONE},
      {"YCbCr 4 x 4", PHOTOMETRIC_YCBCR, 3, 8, PLANARCONFIG_CONTIG, {}, COMPRESSION_NONE, {4, 4}},
  };
  // Three channels of 16 entries, as 4-bit indices need. Larger products wrap to 16 bits, which
  // does no harm because the tests using this map do not compare colours.
  std::vector<uint16_t> map;
  for (int i = 0; i < 3 * 16; ++i) map.push_back(uint16_t(i * 4000));
  std::vector<Declared> out;
  for (const Layout& l : layouts)
    for (bool tiles : {true, false}) {
      TiffRecipe r;
      r.width = r.height = 1;
      r.photometric = l.photometric;
      r.samples = l.samples;
      r.bits = l.bits;
      r.planar = l.planar;
      r.extraSamples = l.extra;
      r.compression = l.compression;
      r.subsamplingX = l.subsampling.first;
      r.subsamplingY = l.subsampling.second;
      if (l.photometric == PHOTOMETRIC_PALETTE) r.colourMap = map;
      // 16 x 16 is the size really written; Declare replaces it in the header later. Without a
      // tile size the picture goes into a strip.
      if (tiles) r.tileWidth = r.tileLength = 16;
      out.push_back({l.what, r});
    }
  return out;
}

Bytes Declare(const TiffRecipe& r) {
  // First a sound small file is made, then only the declared sizes are changed, so the file stays
  // small whatever it claims.
  Bytes file = MakeTiff(r);
  if (r.tileWidth) {
    // As large as a tile may be declared: 512 MiB.
    const uint32_t side = r.samples * r.bits <= 16 ? 16384 : 8192;
    EXPECT_TRUE(SetTiffEntry(file, TIFFTAG_TILEWIDTH, 1, side));
    EXPECT_TRUE(SetTiffEntry(file, TIFFTAG_TILELENGTH, 1, side));
  } else {
    EXPECT_TRUE(SetTiffEntry(file, TIFFTAG_ROWSPERSTRIP, 1, 1000000));
  }
  return file;
}

// A piece declared far larger than the picture costs only the picture's rows of it, asked
// for before it is taken; an ordinary tiled picture asks for no more than a row of tiles.
TEST(ImageTIFF, DeclaredPiecesCostOnlyThePicturesRowsOfThem) {
  for (const Declared& d : DeclaredFarBeyondThePicture()) {
    SCOPED_TRACE(std::string(d.what) + (d.recipe.tileWidth ? ", tiles" : ", strips"));
    const Bytes file = Declare(d.recipe);
    // The account is declared before the scope that refers to it, so it is still alive when the
    // scope ends.
    PeakAccount account;
    const DecodeScratch::Scope scope(&account);
    TImageTIFF image;
    EXPECT_EQ(LoadFromMemory(image, file), S_OK);
    // The limit is 256 KiB. One row of a tile 16384 wide takes 32 KiB at 2 bytes a pixel, and one
    // of 8192 takes 48 KiB at 6 bytes, so a row or a few fit while a whole piece does not.
    EXPECT_LE(account.Peak(), uint64_t{256} << 10);
    // Scratch memory must be given back by the time the load returns, although the image still
    // exists.
    EXPECT_EQ(account.Held(), 0u);
  }
  TiffRecipe r;
  r.width = 300;
  r.height = 200;
  r.tileWidth = r.tileLength = 64;
  PeakAccount account;
  const DecodeScratch::Scope scope(&account);
  TImageTIFF image;
  ASSERT_EQ(LoadFromMemory(image, MakeTiff(r)), S_OK);
  // Shows that the account was asked at all; without this the upper limit would also hold for a
  // decoder that never reports.
  EXPECT_GT(account.Peak(), 0u);
  // 64 * 64 * 3 + 64 * 4 = 12544 bytes: the space of one RGB tile and 64 pixels of 4 bytes.
  EXPECT_LE(account.Peak(), uint64_t{64} * 64 * 3 + 64 * 4);
}

// A picture a pixel wide and as high as tiles 16384 wide are long would need 512 MiB of them
// for its 32 KiB of pixels: it is refused as a piece of that size is, before anything is taken.
TEST(ImageTIFF, APictureFarNarrowerThanItsTilesIsRefusedWhenItsRowsOfThemAreTooLarge) {
  TiffRecipe r;
  r.width = 1;
  r.photometric = PHOTOMETRIC_MINISBLACK;
  r.samples = 1;
  r.bits = 16;
  r.compression = COMPRESSION_ADOBE_DEFLATE;
  r.tileWidth = r.tileLength = 16;
  // Both heights use the same declared tile of 16384 x 16384. At 2 bytes a pixel a row of it takes
  // 32 KiB, so 16384 rows need 512 MiB and 4096 rows need 128 MiB.
  for (const uint32_t height : {16384u, 4096u}) {
    SCOPED_TRACE(height);
    r.height = height;
    Bytes file = Declare(r);
    PeakAccount account;
    const DecodeScratch::Scope scope(&account);
    // Watches for shortages during the load below, so it has to exist before it.
    const TImageShortage shortage;
    TImageTIFF image;
    if (height == 16384) {
      EXPECT_EQ(LoadFromMemory(image, file), E_FAIL);
      // The refusal must count as a fault of the file, not as a lack of memory, and a peak of 0
      // shows that the account was never asked for anything.
      EXPECT_FALSE(shortage.Happened());
      EXPECT_EQ(account.Peak(), 0u);
    } else {
      // 128 MiB of tiles' rows for it, counted before they are taken.
      EXPECT_EQ(LoadFromMemory(image, file), S_OK);
      EXPECT_GE(account.Peak(), uint64_t{128} << 20);
    }
  }
}

// What the account refuses is not taken: the decode fails as a shortage.
TEST(ImageTIFF, ScratchTheAccountRefusesIsAShortage) {
  // Refuses every request. Since nothing is ever granted, nothing may be given back, and a call to
  // Give fails the test.
  struct Refusing : DecodeScratch::Account {
    bool Take(uint64_t) noexcept override { return false; }
    void Give(uint64_t) noexcept override { ADD_FAILURE() << "nothing was taken"; }
  } refusing;
  TiffRecipe r;
  r.width = 30;
  r.height = 20;
  const DecodeScratch::Scope scope(&refusing);
  const TImageShortage shortage;
  TImageTIFF image;
  EXPECT_EQ(LoadFromMemory(image, MakeTiff(r)), E_FAIL);
  // Separates this failure from that of a damaged file, which returns the same E_FAIL: the file
  // here is sound and only the memory was refused.
  EXPECT_TRUE(shortage.Happened());
  EXPECT_FALSE(image.IsValid());
}

}  // namespace bombs

}  // namespace
