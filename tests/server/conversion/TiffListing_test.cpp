// Which TIFF layouts are listed with converted forms: exactly those whose decode makes them.
#include <algorithm>
#include <string>
#include <vector>

#include <tiffio.h>

#include "compat/base/hresult.h"
#include "tests/server/conversion/ConverterFixture.h"
#include "tests/support/images/TiffFixture.h"

namespace convtest {
namespace {

using haulserv::fixture::MakeTiff;
using haulserv::fixture::TiffRecipe;

constexpr uint32_t kWidth = 700, kHeight = 500;

TiffRecipe Layout(uint16_t photometric, uint16_t samples, std::vector<uint16_t> extra, bool tiles) {
  TiffRecipe r;
  r.width = kWidth;
  r.height = kHeight;
  r.photometric = photometric;
  r.samples = samples;
  r.extraSamples = std::move(extra);
  if (tiles) {
    r.tileWidth = r.tileLength = 64;
  } else {
    r.rowsPerStrip = 16;
  }
  if (photometric == PHOTOMETRIC_PALETTE)
    for (int c = 0; c < 3; ++c)
      for (unsigned i = 0; i < 256; ++i) r.colourMap.push_back(uint16_t((i * (c + 1) * 97) & 0xFFFF));
  return r;
}

// A directory of three samples a pixel, of the picture's size, for pixels written by hand.
TIFF* OpenThreeSamples(haulserv::fixture::TiffMemoryFile& file, uint16_t bits, uint16_t planar,
                       uint16_t compression, uint16_t photometric) {
  TIFF* tif = haulserv::fixture::OpenTiffForWriting(file, false);
  EXPECT_NE(tif, nullptr);
  if (!tif) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  return tif;
}

Bytes Close(TIFF* tif, haulserv::fixture::TiffMemoryFile& file, bool written) {
  EXPECT_TRUE(written);
  EXPECT_EQ(TIFFWriteDirectory(tif), 1);
  TIFFClose(tif);
  return std::move(file.bytes);
}

// Light as floating-point XYZ, stored by libtiff's SGI log codec.
Bytes LogLuv(uint16_t compression) {
  haulserv::fixture::TiffMemoryFile file;
  TIFF* tif = OpenThreeSamples(file, 32, PLANARCONFIG_CONTIG, compression, PHOTOMETRIC_LOGLUV);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<float> row(3 * kWidth);
  bool written = true;
  for (uint32_t y = 0; y < kHeight && written; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      row[3 * x] = 0.2f + 0.6f * float(x) / kWidth;
      row[3 * x + 1] = 0.3f + 0.5f * float(y) / kHeight;
      row[3 * x + 2] = 0.25f;
    }
    written = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
  }
  return Close(tif, file, written);
}

// JPEG of YCbCr in separate planes, as libtiff writes it, the colour planes subsampled by
// `down` each way.
Bytes JpegPlanes(bool tiles, uint16_t down) {
  haulserv::fixture::TiffMemoryFile file;
  TIFF* tif = OpenThreeSamples(file, 8, PLANARCONFIG_SEPARATE, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, down, down);
  constexpr uint32_t kPiece = 64;
  if (tiles) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kPiece);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kPiece);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kPiece);
  }
  bool written = true;
  for (uint16_t plane = 0; plane < 3; ++plane) {
    const uint32_t by = plane == 0 ? 1 : down;
    for (uint32_t y = 0; y < kHeight; y += kPiece)
      for (uint32_t x = 0; x < (tiles ? kWidth : 1); x += kPiece) {
        // The codec steps through a colour plane's rows at the stride of a whole row.
        const uint32_t w = tiles ? kPiece : kWidth;
        const uint32_t h = ((tiles ? kPiece : std::min(kPiece, kHeight - y)) + by - 1) / by;
        Bytes block(size_t(w) * h, uint8_t(plane == 0 ? 120 : 128 + 20 * plane));
        const tmsize_t n = tmsize_t(block.size());
        written = written && (tiles ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, plane), block.data(), n)
                                    : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, plane), block.data(), n)) >= 0;
      }
  }
  return Close(tif, file, written);
}

struct Row {
  std::string what;
  Bytes file;
  bool converted;  // listed with converted forms, which are served
  int colorDepth;  // announced for the file as it is
};

// The rule, layout by layout: converted forms are listed exactly when the decode gives the
// picture, and each of them is served.
TEST_F(ConverterTest, TiffLayoutsListConvertedFormsExactlyWhenTheyDecode) {
  std::vector<Row> rows;
  for (const bool tiles : {false, true}) {
    const std::string in = tiles ? ", tiles" : ", strips";
    // libtiff's RGBA reader decodes these, whatever the extra samples beyond the first.
    rows.push_back({"rgb, alpha and an unspecified sample" + in,
                    MakeTiff(Layout(PHOTOMETRIC_RGB, 5, {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}, tiles)),
                    true, 32});
    // Taken as associated alpha.
    rows.push_back({"rgb and an unspecified sample" + in,
                    MakeTiff(Layout(PHOTOMETRIC_RGB, 4, {EXTRASAMPLE_UNSPECIFIED}, tiles)), true, 32});
    rows.push_back({"grey and an unspecified sample" + in,
                    MakeTiff(Layout(PHOTOMETRIC_MINISBLACK, 2, {EXTRASAMPLE_UNSPECIFIED}, tiles)), true, 8});
    rows.push_back({"palette and alpha" + in,
                    MakeTiff(Layout(PHOTOMETRIC_PALETTE, 2, {EXTRASAMPLE_ASSOCALPHA}, tiles)), true, 8});
    rows.push_back({"palette and an unspecified sample" + in,
                    MakeTiff(Layout(PHOTOMETRIC_PALETTE, 2, {EXTRASAMPLE_UNSPECIFIED}, tiles)), true, 8});
    // The reader's ink routines make opaque pixels.
    rows.push_back({"inks and alpha" + in,
                    MakeTiff(Layout(PHOTOMETRIC_SEPARATED, 5, {EXTRASAMPLE_ASSOCALPHA}, tiles)), true, 32});
    rows.push_back({"Lab" + in, MakeTiff(Layout(PHOTOMETRIC_CIELAB, 3, {}, tiles)), true, 24});
    // 80 bits a pixel: more than the decode reads a strip or tile of.
    TiffRecipe wide = Layout(PHOTOMETRIC_RGB, 5, {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED}, tiles);
    wide.bits = 16;
    rows.push_back({"16-bit rgb, alpha and an unspecified sample" + in, MakeTiff(wide), false, -1});
    // libtiff's reader has a routine for YCbCr in separate planes only when not subsampled.
    rows.push_back({"JPEG of YCbCr in separate planes" + in, JpegPlanes(tiles, 2), false, -1});
    rows.push_back({"JPEG of YCbCr in separate planes, not subsampled" + in, JpegPlanes(tiles, 1), true, 24});
    TiffRecipe jpeg = Layout(PHOTOMETRIC_YCBCR, 3, {}, tiles);
    jpeg.compression = COMPRESSION_JPEG;
    rows.push_back({"JPEG of YCbCr" + in, MakeTiff(jpeg), true, 24});
  }
  // Its codec gives no raw data to show it apart; one strip it decodes.
  if (TIFFIsCODECConfigured(COMPRESSION_JBIG)) {
    TiffRecipe jbig = Layout(PHOTOMETRIC_MINISWHITE, 1, {}, false);
    jbig.bits = 1;
    jbig.compression = COMPRESSION_JBIG;
    jbig.rowsPerStrip = 0;
    rows.push_back({"JBIG of 1-bit grey", MakeTiff(jbig), true, 1});
  }
  rows.push_back({"SGI log of XYZ light", LogLuv(COMPRESSION_SGILOG), true, 24});
  rows.push_back({"SGI log 24 of XYZ light", LogLuv(COMPRESSION_SGILOG24), true, 24});

  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    const auto path = Write("layout" + std::to_string(i) + ".tif", row.file);
    CImageConverter listing;
    ASSERT_EQ(listing.Load(PathVariant(path), 0), S_OK);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(listing.GetConversionList(&list), S_OK);
    const std::vector<Output> outputs = ReadOutputs(list);
    std::vector<CComPtr<IMediaFormat>> formats = Formats(list);
    SafeArrayDestroy(list);
    ASSERT_FALSE(outputs.empty());
    EXPECT_FALSE(outputs[0].converted);
    SAFEARRAY* attributes = nullptr;
    ASSERT_EQ(listing.GetResAttributes(formats[0].Detach(), &attributes), S_OK);
    const Attributes asItIs = ReadAttributes(attributes);
    SafeArrayDestroy(attributes);
    EXPECT_NE(std::find(asItIs.begin(), asItIs.end(),
                        std::pair<std::u16string, std::u16string>{u"colorDepth", compat::ToWide(row.colorDepth)}),
              asItIs.end());

    const bool listed = outputs.size() > 1;
    EXPECT_EQ(listed, row.converted);
    CImageConverter decoder;
    EXPECT_EQ(SUCCEEDED(decoder.Load(PathVariant(path), 1)), listed);

    // Every converted form listed is served; without one, the small form is refused.
    std::vector<Output> asked(outputs.begin() + 1, outputs.end());
    if (asked.empty()) asked.push_back({u"JPEG_SM", u"image/jpeg", true});
    for (const Output& o : asked) {
      SCOPED_TRACE(std::string(o.profile->begin(), o.profile->end()));
      CImageConverter server;
      ASSERT_EQ(server.Load(PathVariant(path), 0), S_OK);
      ASSERT_TRUE(server.NeedsConversion(o.mimeType, *o.profile));
      HRESULT hr = server.Load(PathVariant(path), 1);
      if (SUCCEEDED(hr)) hr = server.Convert(o.mimeType, *o.profile);
      EXPECT_EQ(SUCCEEDED(hr), listed) << std::hex << hr;
      if (FAILED(hr)) continue;
      uint8_t head[4] = {};
      EXPECT_EQ(server.Read(head, 4), 4);
      EXPECT_EQ(head[0], 0xFF);
      EXPECT_EQ(head[1], 0xD8);
    }
  }
}

}  // namespace
}  // namespace convtest
