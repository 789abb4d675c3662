// Loading a converter's source and what inspection answers about it.
#include <filesystem>

#include "compat/base/hresult.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/server/conversion/ConverterFixture.h"

namespace convtest {
namespace {

using gdiptest::Bmp;
using gdiptest::Gif;
using gdiptest::Icon;
using gdiptest::Jpeg;
using gdiptest::Png;
using gdiptest::WholeBmp;

// Keeps the first size bytes of a file. In a standard PNG, 20 bytes cover the signature (8), the
// length and type of the header chunk (4 + 4) and the width (4), so the truncated case below stops
// just before the height.
Bytes Cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// One file and the answers expected from Load in mode 0. Rows that fail to load give only the
// first three fields; the defaults of the rest are not compared, because the loop leaves such a
// row early.
struct Inspection {
  const char* name;
  Bytes file;
  HRESULT load;
  std::u16string mime = {}, profile = {};
  int depth = 0;
  int32_t width = 0, height = 0;
};

TEST_F(ConverterTest, InspectionByTheFilesHeader) {
  // Sizes sit at the profile borders. 640 x 480 is still JPEG_SM and one more column makes it
  // JPEG_MED. 480 x 640 has just as many pixels but is JPEG_MED too, so the area alone does not
  // decide. The negative height of the top-down BMP has to come back as a positive 480.
  const Inspection cases[] = {
      {"bmp 24", WholeBmp(640, 480, 24), S_OK, u"image/bmp", u"JPEG_SM", 24, 640, 480},
      {"bmp 8 top-down", WholeBmp(641, -480, 8), S_OK, u"image/bmp", u"JPEG_MED", 8, 641, 480},
      {"png grey 16", Png(480, 640, 16, 0), S_OK, u"image/png", u"JPEG_MED", 48, 480, 640},
      {"png rgb 16", Png(1025, 700, 16, 2), S_OK, u"image/png", u"JPEG_LRG", 48, 1025, 700},
      {"png palette", Png(4096, 4096, 8, 3, {"PLTE"}), S_OK, u"image/png", u"JPEG_LRG", 8, 4096, 4096},
      {"jpeg cmyk", Jpeg(5000, 5000, 4), S_OK, u"image/jpeg", u"JPEG_OVER_LRG", 32, 5000, 5000},
      // One side over 4096 is over large, as both sides over are.
      {"jpeg colour", Jpeg(5000, 3000, 3), S_OK, u"image/jpeg", u"JPEG_OVER_LRG", 24, 5000, 3000},
      {"gif", Gif(320, 200), S_OK, u"image/gif", u"JPEG_SM", 8, 320, 200},
      // A known kind the server does not offer: loaded, but without a MIME type.
      {"icon", Icon(32, 32), S_OK, u"", u"JPEG_SM", 32, 32, 32},
      {"truncated png", Cut(Png(10, 10, 8, 2), 20), E_FAIL},
      {"truncated jpeg", Cut(Jpeg(10, 10, 3), 30), E_FAIL},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, E_FAIL},
      {"empty", Bytes{}, E_FAIL},
  };
  for (const Inspection& c : cases) {
    SCOPED_TRACE(c.name);
    // The names have no extension, so the kind has to be found in the bytes.
    const auto path = Write(c.name, c.file);
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(path), 0), c.load);
    if (FAILED(c.load)) {
      EXPECT_EQ(converter.GetMode(), CImageConverter::LoadModeNone);
      EXPECT_EQ(converter.GetMimeType(), u"");
      EXPECT_EQ(converter.GetSize(), -1);
      continue;
    }
    EXPECT_EQ(converter.GetMode(), CImageConverter::LoadModeInspected);
    EXPECT_EQ(converter.GetMimeType(), c.mime);
    EXPECT_EQ(converter.GetProfileName(), c.profile);
    EXPECT_EQ(converter.GetColorDepth(), c.depth);
    int32_t w = 0, h = 0;
    EXPECT_EQ(converter.GetResolution(&w, &h), S_OK);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // An inspected file reports its own length in bytes; a decoded picture reports its rows
    // instead, as the decoding test below shows.
    EXPECT_EQ(converter.GetSize(), static_cast<int64_t>(c.file.size()));
    EXPECT_EQ(converter.GetResolution(&w, nullptr), E_INVALIDARG);
  }
}

TEST_F(ConverterTest, WhatCannotBeLoaded) {
  const auto path = Write("a.bmp", Bmp(64, 48, 24));
  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);

  // A source that holds no path gives E_INVALIDARG. A path that cannot be read as a file, or a
  // mode other than 0 and 1, gives E_FAIL.
  struct Case {
    const char* name;
    _variant_t source;
    int mode;
    HRESULT result;
  } cases[] = {
      {"a number", _variant_t(LONG(5)), 0, E_INVALIDARG},
      {"nothing", _variant_t(), 1, E_INVALIDARG},
      {"an unknown mode", PathVariant(path), 2, E_FAIL},
      {"a negative mode", PathVariant(path), -1, E_FAIL},
      {"a missing file", PathVariant(dir.path() / "missing.png"), 0, E_FAIL},
      {"a missing file decoded", PathVariant(dir.path() / "missing.png"), 1, E_FAIL},
      {"a folder", PathVariant(dir.path()), 0, E_FAIL},
      {"a folder decoded", PathVariant(dir.path()), 1, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each failure discards what the earlier Load made.
    ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    EXPECT_EQ(converter.Load(c.source, c.mode), c.result);
    EXPECT_EQ(converter.GetMode(), CImageConverter::LoadModeNone);
    EXPECT_EQ(converter.GetMimeType(), u"");
    EXPECT_EQ(converter.GetProfileName(), u"");
    // Without a picture the numbers are -1 rather than 0, and GetResolution answers E_INVALIDARG
    // although both pointers are valid.
    EXPECT_EQ(converter.GetColorDepth(), -1);
    EXPECT_EQ(converter.GetSize(), -1);
    int32_t w = 0, h = 0;
    EXPECT_EQ(converter.GetResolution(&w, &h), E_INVALIDARG);
  }
}

TEST_F(ConverterTest, DecodingLoadsThePictureAtItsOwnSize) {
  struct Case {
    const char* name;
    TImage* format;
    const char16_t* mime;
    int depth;
  } cases[] = {
      {"b.png", new TImagePNG, u"image/png", 24},
      {"b.bmp", new TImageBMP, u"image/bmp", 24},
      {"b.tif", new TImageTIFF, u"image/tiff", 24},
      {"b.jpg", new TImageJPEG, u"image/jpeg", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImage picture;
    PaintQuadrants(picture, 90, 70);
    const auto path = Save(c.name, picture, c.format);
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(path), 1), S_OK);
    EXPECT_EQ(converter.GetMode(), CImageConverter::LoadModeDecoded);
    EXPECT_EQ(converter.GetMimeType(), c.mime);
    EXPECT_EQ(converter.GetProfileName(), u"JPEG_SM");
    EXPECT_EQ(converter.GetColorDepth(), c.depth);
    int32_t w = 0, h = 0;
    EXPECT_EQ(converter.GetResolution(&w, &h), S_OK);
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, 70);
    // Nothing converted yet: the decoded rows.
    EXPECT_EQ(converter.GetSize(), int64_t{(90 * 3 + 2) * 70});
  }
}

TEST_F(ConverterTest, AnExifOrientationTurnsOnlyTheDecodedPicture) {
  jpeg_test::Recipe recipe;
  recipe.width = 640;
  recipe.height = 480;
  recipe.jfif = false;
  recipe.markers = {{0xE1, jpeg_test::ExifPayload(6)}};
  const auto path = Write("turned.jpg", jpeg_test::MakeJpeg(recipe));

  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
  int32_t w = 0, h = 0;
  converter.GetResolution(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(converter.GetProfileName(), u"JPEG_SM");

  // The same converter loads the same file again, now in mode 1. The quarter turn makes 480 x 640
  // of 640 x 480, and with a height above 480 the profile moves from JPEG_SM to JPEG_MED.
  ASSERT_EQ(converter.Load(PathVariant(path), 1), S_OK);
  converter.GetResolution(&w, &h);
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 640);
  EXPECT_EQ(converter.GetProfileName(), u"JPEG_MED");
}

TEST_F(ConverterTest, APictureBeyondTheDecodeLimitsIsRefusedBeforeDecoding) {
  // Headers that promise more pixels than one request may decode.
  const std::pair<const char*, Bytes> files[] = {
      {"huge.png", Png(20000, 20000, 8, 2)},
      {"huge.bmp", Bmp(65535, 65535, 24)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto path = Write(name, bytes);
    CImageConverter converter;
    EXPECT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    // Only decoding refuses these files; inspecting them has just succeeded. 20000 x 20000 is 400
    // million pixels, 1.2 GB at 24 bits. FAILED accepts any error code, so the exact one is left
    // open here.
    EXPECT_TRUE(FAILED(converter.Load(PathVariant(path), 1)));
    EXPECT_EQ(converter.GetMode(), CImageConverter::LoadModeNone);
  }
}

TEST_F(ConverterTest, FileSizesOfTwoGigabytesAndMore) {
  const auto path = Write("big.png", Png(640, 480, 8, 2));
  // 3221225479 bytes, which a signed 32-bit number would turn into -1073741817. The shift is done
  // in uintmax_t because 3 << 30 does not fit an int.
  const uintmax_t size = (uintmax_t{3} << 30) + 7;
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);  // sparse: takes no disk space
  if (ec) GTEST_SKIP() << "the temporary folder cannot hold a 3 GiB file: " << ec.message();
  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
  EXPECT_EQ(converter.GetSize(), static_cast<int64_t>(size));
}

}  // namespace
}  // namespace convtest
