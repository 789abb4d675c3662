// The road of a requested picture, as the image reader drives it: inspect, decide, decode,
// fit, stretch, encode, serve. Results are decoded again and checked for size and content.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <tiffio.h>

#include "compat/base/hresult.h"
#include "imagelib/core/PixelFormat.h"
#include "server/base/HttpError.h"
#include "server/conversion/JpegOrientation.h"
#include "tests/server/conversion/ConverterFixture.h"
#include "tests/support/images/GifFixture.h"
#include "tests/support/images/PngFixture.h"

namespace convtest {
namespace {

using jpeg_test::CornerAt;
using jpeg_test::kBlue;
using jpeg_test::kGreen;
using jpeg_test::kRed;
using jpeg_test::kWhite;

Bytes FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes ReadAll(CImageConverter& converter, int32_t chunk = 1000) {
  Bytes out;
  Bytes buffer(chunk);
  for (;;) {
    const int32_t n = converter.Read(buffer.data(), chunk);
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

// What the image reader does before the first byte: Load (0), Load (1) when a conversion is
// needed, Convert.
struct Served {
  bool needed = false;
  HRESULT result = E_UNEXPECTED;
};

Served Prepare(CImageConverter& converter, const std::filesystem::path& path, std::u16string_view mime,
               std::u16string_view profile) {
  Served s;
  s.result = converter.Load(PathVariant(path), 0);
  if (FAILED(s.result)) return s;
  s.needed = converter.NeedsConversion(mime, profile);
  if (s.needed) {
    s.result = converter.Load(PathVariant(path), 1);
    if (FAILED(s.result)) return s;
  }
  s.result = converter.Convert(mime, profile);
  return s;
}

// Serves (mime, profile) of a file as the image reader does, writes what came out next to it
// as "served.jpg" and decodes that; null, with the failure noted, when nothing was served.
std::unique_ptr<TImage> ServeAndDecode(const std::filesystem::path& path, std::u16string_view mime,
                                       std::u16string_view profile, bool* needed = nullptr) {
  CImageConverter converter;
  const Served served = Prepare(converter, path, mime, profile);
  if (needed) *needed = served.needed;
  EXPECT_EQ(served.result, S_OK);
  if (FAILED(served.result)) return nullptr;
  const Bytes bytes = ReadAll(converter);
  EXPECT_EQ(converter.GetSize(), static_cast<int64_t>(bytes.size()));
  const auto result = path.parent_path() / "served.jpg";
  std::ofstream(result, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  TImage* decoded = nullptr;
  EXPECT_EQ(LoadImageFile(gdiptest::Wide(result).c_str(), &decoded, kAllImageFormats), S_OK);
  return std::unique_ptr<TImage>(decoded);
}

// The "resolution" announced for the converted output (mime, profile) of an inspected file;
// none when that output is not offered.
std::optional<std::u16string> AnnouncedResolution(const std::filesystem::path& path, std::u16string_view mime,
                                   std::u16string_view profile) {
  CImageConverter converter;
  EXPECT_EQ(converter.Load(PathVariant(path), 0), S_OK);
  SAFEARRAY* list = nullptr;
  EXPECT_EQ(converter.GetConversionList(&list), S_OK);
  std::vector<CComPtr<IMediaFormat>> formats = Formats(list);
  const std::vector<Output> outputs = ReadOutputs(list);
  SafeArrayDestroy(list);
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i].converted || outputs[i].mimeType != mime || outputs[i].profile != std::u16string(profile)) continue;
    SAFEARRAY* attributes = nullptr;
    EXPECT_EQ(converter.GetResAttributes(formats[i].Detach(), &attributes), S_OK);
    Attributes read = ReadAttributes(attributes);
    SafeArrayDestroy(attributes);
    for (const auto& [name, value] : read)
      if (name == u"resolution") return value;
  }
  return std::nullopt;
}

struct Conversion {
  const char* name;
  int32_t width, height;
  int orientation;  // 0: a PNG source; else a JPEG with this Exif orientation
  std::u16string mime, profile;
  int32_t servedWidth, servedHeight;
  int corners[4];  // top-left, top-right, bottom-left, bottom-right as served
  bool offered = true;  // among the outputs the export announces
};

TEST_F(ConverterTest, ConvertedPicturesComeOutFittedAndUpright) {
  const Conversion cases[] = {
      {"png 1000x860 to small", 1000, 860, 0, u"image/jpeg", u"JPEG_SM", 558, 480, {kRed, kGreen, kBlue, kWhite}},
      // Not offered to a JPEG_LRG picture, but in the built-in list: served when asked.
      {"png 2000x1000 to medium", 2000, 1000, 0, u"image/jpeg", u"JPEG_MED", 1024, 512,
       {kRed, kGreen, kBlue, kWhite}, false},
      {"png 1000x2000 to small", 1000, 2000, 0, u"image/jpeg", u"JPEG_SM", 240, 480, {kRed, kGreen, kBlue, kWhite}},
      // Other MIME type, own size: encoded without a stretch.
      {"png 600x400 to small", 600, 400, 0, u"image/jpeg", u"JPEG_SM", 600, 400, {kRed, kGreen, kBlue, kWhite}},
      // One side kept is not the own size: still shrunk.
      {"png 1x1000 to small", 1, 1000, 0, u"image/jpeg", u"JPEG_SM", 1, 480, {kGreen, kGreen, kWhite, kWhite}},
      {"jpeg 1200x800, orientation 6, to small", 1200, 800, 6, u"image/jpeg", u"JPEG_SM", 320, 480,
       {kBlue, kRed, kWhite, kGreen}},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path path;
    if (c.orientation == 0) {
      TImage picture;
      PaintQuadrants(picture, c.width, c.height);
      path = Save("source.png", picture, new TImagePNG);
    } else {
      jpeg_test::Recipe recipe;
      recipe.width = c.width;
      recipe.height = c.height;
      recipe.jfif = false;
      recipe.markers = {{0xE1, jpeg_test::ExifPayload(c.orientation)}};
      path = Write("source.jpg", jpeg_test::MakeJpeg(recipe));
    }

    bool needed = false;
    const std::unique_ptr<TImage> decoded = ServeAndDecode(path, c.mime, c.profile, &needed);
    EXPECT_TRUE(needed);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->GetFormatId(), kImageFormatJPEG);
    EXPECT_EQ(decoded->GetWidth(), c.servedWidth);
    EXPECT_EQ(decoded->GetHeight(), c.servedHeight);
    EXPECT_EQ(CornerAt(*decoded, false, false), c.corners[0]);
    EXPECT_EQ(CornerAt(*decoded, true, false), c.corners[1]);
    EXPECT_EQ(CornerAt(*decoded, false, true), c.corners[2]);
    EXPECT_EQ(CornerAt(*decoded, true, true), c.corners[3]);
    // Upright already: nothing tells a viewer to turn it again.
    EXPECT_EQ(conversion::ReadJpegOrientation(gdiptest::Wide(path.parent_path() / "served.jpg").c_str()), 1);

    const std::u16string size = compat::ToWide(c.servedWidth) + u"x" + compat::ToWide(c.servedHeight);
    // What the export announced is what is served.
    const std::optional<std::u16string> announced = AnnouncedResolution(path, c.mime, c.profile);
    EXPECT_EQ(announced.has_value(), c.offered);
    if (announced) {
      EXPECT_EQ(*announced, size);
    }
  }
}

// An Exif block with a flaw the decoder's reader stops at (an IFD0 entry of a type outside
// the eight) must not turn the announced size when the decode serves the picture unturned.
TEST_F(ConverterTest, TheAnnouncedSizeFollowsTheDecodersReadingOfExif) {
  const auto flawed = [](Bytes payload) {
    const bool big = payload[6] == 'M';
    auto at = [&](size_t i, int n) {
      uint32_t v = 0;
      for (int k = 0; k < n; ++k) v |= uint32_t{payload[i + (big ? n - 1 - k : k)]} << (8 * k);
      return v;
    };
    const size_t firstEntry = 6 + at(10, 4) + 2;
    payload[firstEntry + 2] = big ? 0 : 59;
    payload[firstEntry + 3] = big ? 59 : 0;
    return payload;
  };
  const struct {
    const char* name;
    Bytes exif;
    int32_t servedWidth, servedHeight;
  } cases[] = {
      {"orientation 6", jpeg_test::ExifPayload(6), 320, 480},
      {"orientation 6 after an entry of an unknown type", flawed(jpeg_test::ExifPayload(6)), 640, 426},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jpeg_test::Recipe recipe;
    recipe.width = 1200;
    recipe.height = 800;
    recipe.jfif = false;
    recipe.markers = {{0xE1, c.exif}};
    const auto path = Write("source.jpg", jpeg_test::MakeJpeg(recipe));

    const std::unique_ptr<TImage> decoded = ServeAndDecode(path, u"image/jpeg", u"JPEG_SM");
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->GetWidth(), c.servedWidth);
    EXPECT_EQ(decoded->GetHeight(), c.servedHeight);
    EXPECT_EQ(AnnouncedResolution(path, u"image/jpeg", u"JPEG_SM"),
              compat::ToWide(c.servedWidth) + u"x" + compat::ToWide(c.servedHeight));
  }
}

// The decoder is the class of what the content was inspected as, whatever the file is
// called; the name decides only when the content is of no known kind.
TEST_F(ConverterTest, MisnamedPicturesConvert) {
  TImage picture;
  PaintQuadrants(picture, 900, 700);
  const auto png = Save("made.png", picture, new TImagePNG);
  const auto bmp = Save("made.bmp", picture, new TImageBMP);
  const auto tiff = Save("made.tif", picture, new TImageTIFF);
  jpeg_test::Recipe recipe;
  recipe.width = 900;
  recipe.height = 700;
  const Bytes jfif = jpeg_test::MakeJpeg(recipe);
  recipe.jfif = false;  // neither JFIF nor Exif: a form the JPEG class's own signature test refuses
  const Bytes bare = jpeg_test::MakeJpeg(recipe);
  const struct {
    const char* name;
    Bytes file;
    const char16_t* mime;
  } cases[] = {
      {"png.jpg", FileBytes(png), u"image/png"},
      {"jpeg.png", jfif, u"image/jpeg"},
      {"photo.jfif", jfif, u"image/jpeg"},
      {"bare.jpg", bare, u"image/jpeg"},
      {"bare.gif", bare, u"image/jpeg"},
      {"picture.dib", FileBytes(bmp), u"image/bmp"},
      {"tiff.bmp", FileBytes(tiff), u"image/tiff"},
      {"no extension", FileBytes(png), u"image/png"},
      {"no extension either", jfif, u"image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Write(c.name, c.file);
    CImageConverter converter;
    const Served served = Prepare(converter, path, u"image/jpeg", u"JPEG_SM");
    EXPECT_TRUE(served.needed);
    ASSERT_EQ(served.result, S_OK);
    EXPECT_EQ(converter.GetMimeType(), c.mime);
    const auto result = Write("served.jpg", ReadAll(converter));
    TImage* decoded = nullptr;
    ASSERT_EQ(LoadImageFile(gdiptest::Wide(result).c_str(), &decoded, kAllImageFormats), S_OK);
    std::unique_ptr<TImage> held(decoded);
    EXPECT_EQ(decoded->GetWidth(), 617);
    EXPECT_EQ(decoded->GetHeight(), 480);
    EXPECT_EQ(CornerAt(*decoded, false, false), kRed);
    EXPECT_EQ(CornerAt(*decoded, true, true), kWhite);

    // Decoded without an inspection first, the content decides all the same.
    CImageConverter direct;
    ASSERT_EQ(direct.Load(PathVariant(path), 1), S_OK);
    EXPECT_EQ(direct.GetMimeType(), c.mime);
  }
}

// Some writers leave the logical screen at 0x0: the picture is the canvas that holds the
// first frame, as announced, and it converts.
TEST_F(ConverterTest, AGifWithAnEmptyScreenIsItsFirstFrame) {
  const Bytes gif = {
      'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 1, 0,  // screen 0x0, two colours, background 1
      0xFF, 0, 0, 0xFF, 0xFF, 0xFF,                         // red, white
      0x2C, 1, 0, 0, 0, 1, 0, 1, 0, 0,                      // a 1x1 frame at (1, 0)
      2, 2, 0x44, 0x01, 0,                                  // its one pixel: red
      0x3B};
  const auto path = Write("empty screen.gif", gif);
  EXPECT_EQ(AnnouncedResolution(path, u"image/jpeg", u"JPEG_SM"), u"2x1");
  bool needed = false;
  const std::unique_ptr<TImage> decoded = ServeAndDecode(path, u"image/jpeg", u"JPEG_SM", &needed);
  EXPECT_TRUE(needed);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->GetWidth(), 2);
  EXPECT_EQ(decoded->GetHeight(), 1);
}

// 32-bit bit-field BMPs without an alpha mask come out in their colours, stretched or not:
// the byte no colour mask covers is neither colour nor alpha, whatever it holds, also where a
// V4 or V5 header puts the colours in the B, G, R bytes and says 0 for the alpha mask.
TEST_F(ConverterTest, BitFieldsWithoutAlphaMaskComeOutInTheirColours) {
  struct Case {
    const char* what;
    uint32_t headerSize;
    uint32_t masks[4];  // red, green, blue, alpha
    uint8_t first[4], others[4];  // the first pixel and all the others, as stored
    uint8_t bgr[3];
  } cases[] = {
      {"colour in the top three bytes", 40, {0xFF000000u, 0x00FF0000u, 0x0000FF00u}, {0, 200, 0, 0}, {0, 200, 0, 0},
       {200, 0, 0}},
      {"the same, one unused byte set", 40, {0xFF000000u, 0x00FF0000u, 0x0000FF00u}, {1, 200, 0, 0}, {0, 200, 0, 0},
       {200, 0, 0}},
      {"V4, B, G, R bytes, fourth bytes set", 108, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0}, {0, 0, 255, 0x80},
       {0, 0, 255, 0x80}, {0, 0, 255}},
      {"V5, B, G, R bytes, fourth bytes set", 124, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0}, {0, 0, 255, 0xFF},
       {0, 0, 255, 0x80}, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    for (const int32_t size : {1200, 400}) {
      SCOPED_TRACE(std::string(c.what) + (size == 1200 ? ", stretched" : ", encoded as it is"));
      const uint32_t* m = c.masks;
      Bytes file = gdiptest::Bmp(size, size, 32, 3, c.headerSize, {m[0], m[1], m[2], m[3]});
      file.resize(14 + c.headerSize + (c.headerSize == 40 ? 12 : 0));  // the masks behind a 40-byte header
      file.insert(file.end(), c.first, c.first + 4);
      for (int32_t i = 1; i < size * size; ++i) file.insert(file.end(), c.others, c.others + 4);
      const auto path = Write("fields.bmp", file);
      const std::unique_ptr<TImage> decoded = ServeAndDecode(path, u"image/jpeg", u"JPEG_SM");
      ASSERT_NE(decoded, nullptr);
      const uint8_t* centre = decoded->GetScanlineConst(decoded->GetHeight() / 2) + 3 * (decoded->GetWidth() / 2);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], c.bgr[k], 6) << "byte " << k;
    }
  }
}

// Transparent pixels are seen over white, stretched or not; opaque ones keep their colour.
TEST_F(ConverterTest, TransparencyComesOutWhite) {
  for (const int32_t size : {1200, 400}) {
    SCOPED_TRACE(size == 1200 ? "stretched" : "encoded as it is");
    TImage picture;
    ASSERT_TRUE(picture.Create(size, size, 32));
    const bool inverted = picture.GetPixelFormat() == kPixelRgba32Inv;
    for (int32_t y = 0; y < size; ++y) {
      uint8_t* row = picture.GetScanline(y);
      for (int32_t x = 0; x < size; ++x) {
        // The left half transparent over black, the right half opaque blue.
        const bool clear = x < size / 2;
        row[4 * x] = clear ? 0 : 255;
        row[4 * x + 1] = 0;
        row[4 * x + 2] = 0;
        const uint8_t alpha = clear ? 0 : 255;
        row[4 * x + 3] = inverted ? 255 - alpha : alpha;
      }
    }
    const auto path = Save("alpha.png", picture, new TImagePNG);
    const std::unique_ptr<TImage> decoded = ServeAndDecode(path, u"image/jpeg", u"JPEG_SM");
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(CornerAt(*decoded, false, false), kWhite);
    EXPECT_EQ(CornerAt(*decoded, false, true), kWhite);
    EXPECT_EQ(CornerAt(*decoded, true, false), kBlue);
    EXPECT_EQ(CornerAt(*decoded, true, true), kBlue);
  }
}

// Index 0 (green) on the left half, index 1 (blue) on the right; index 0 transparent when
// asked.
Bytes TwoColourGif(int32_t size, bool transparent) {
  haulserv::fixture::GifRecipe r;
  r.width = r.height = size;
  r.globalMap = {{0, 255, 0}, {0, 0, 255}};
  haulserv::fixture::GifFrame f;
  f.width = f.height = size;
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) f.pixels.push_back(x < size / 2 ? 0 : 1);
  if (transparent) f.transparent = 0;
  r.frames = {f};
  return haulserv::fixture::MakeGif(r);
}

// An 8-bit TIFF of `left` samples on the left half and `right` on the right, with the extra
// sample (if any) declared as `extra`.
void WriteTiff(const std::filesystem::path& path, int32_t size, const std::vector<uint8_t>& left,
               const std::vector<uint8_t>& right, std::optional<uint16_t> extra) {
  TIFF* tif = TIFFOpen(path.string().c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const uint16_t samples = static_cast<uint16_t>(left.size());
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(size));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(size));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(size));
  if (extra) {
    const uint16_t kinds[1] = {*extra};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
  }
  std::vector<uint8_t> row;
  for (int32_t x = 0; x < size; ++x) {
    const std::vector<uint8_t>& pixel = x < size / 2 ? left : right;
    row.insert(row.end(), pixel.begin(), pixel.end());
  }
  for (int32_t y = 0; y < size; ++y) EXPECT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
  TIFFClose(tif);
}

// An 8-bit grey PNG, black on the left half and white on the right, whose black is its
// transparent colour when asked.
Bytes GreyPng(int32_t size, bool transparent) {
  haulserv::fixture::PngRecipe r;
  r.width = r.height = uint32_t(size);
  r.colourType = PNG_COLOR_TYPE_GRAY;
  if (transparent) r.key = png_color_16{};
  r.sample = [size](uint32_t x, uint32_t, int) { return int32_t(x) < size / 2 ? 0u : 255u; };
  return haulserv::fixture::MakePng(r);
}

// A colour key or a TIFF's alpha sample leaves white where the picture is transparent, stretched
// or not; the opaque twins keep the colour under it (green, or black where the corner matches
// none), and opaque pixels keep theirs.
TEST_F(ConverterTest, KeyedAndTiffTransparencyComesOutWhite) {
  enum Kind { kPalettePng, kRgbPng, kGreyPng, kGif, kTiff };
  constexpr int kBlack = -1;
  struct Case {
    const char* what;
    Kind kind;
    bool transparent;  // PNG and GIF: whether the left half's colour is keyed
    std::vector<uint8_t> left;  // TIFF samples, R, G, B and the extra one
    std::optional<uint16_t> extra;
    int leftCorner, rightCorner = kBlue;
  };
  const std::vector<uint8_t> blue = {0, 0, 255};
  const std::vector<uint8_t> opaqueBlue = {0, 0, 255, 255};
  const Case cases[] = {
      {"palette png with a transparency chunk", kPalettePng, true, {}, {}, kWhite},
      {"palette png without one", kPalettePng, false, {}, {}, kGreen},
      {"rgb png with a transparent colour", kRgbPng, true, {}, {}, kWhite},
      {"rgb png without one", kRgbPng, false, {}, {}, kGreen},
      {"grey png with a transparent grey", kGreyPng, true, {}, {}, kWhite, kWhite},
      {"grey png without one", kGreyPng, false, {}, {}, kBlack, kWhite},
      {"gif with a transparent index", kGif, true, {}, {}, kWhite},
      {"gif without one", kGif, false, {}, {}, kGreen},
      {"tiff, associated alpha", kTiff, true, {0, 0, 0, 0}, EXTRASAMPLE_ASSOCALPHA, kWhite},
      {"tiff, unassociated alpha over green", kTiff, true, {0, 255, 0, 0}, EXTRASAMPLE_UNASSALPHA, kWhite},
      {"tiff, associated alpha all opaque", kTiff, false, {0, 255, 0, 255}, EXTRASAMPLE_ASSOCALPHA, kGreen},
      // libtiff's reader takes an unspecified fourth sample as associated alpha.
      {"tiff, an unspecified extra sample", kTiff, true, {0, 255, 0, 0}, EXTRASAMPLE_UNSPECIFIED, kWhite},
      {"tiff without an extra sample", kTiff, false, {0, 255, 0}, {}, kGreen},
  };
  for (const Case& c : cases) {
    for (const int32_t size : {800, 400}) {
      SCOPED_TRACE(std::string(c.what) + (size == 800 ? ", stretched" : ", encoded as it is"));
      std::filesystem::path path;
      if (c.kind == kPalettePng) {
        TImage picture;
        ASSERT_TRUE(picture.Create(size, size, 8));
        RGBQUAD table[256] = {{0, 255, 0, 0}, {255, 0, 0, 0}};
        picture.SetPalette(table);
        for (int32_t y = 0; y < size; ++y)
          for (int32_t x = 0; x < size; ++x) picture.GetScanline(y)[x] = x < size / 2 ? 0 : 1;
        if (c.transparent) picture.SetPropertyInt(u"color_key", 0);
        path = Save("keyed.png", picture, new TImagePNG);
      } else if (c.kind == kRgbPng) {
        TImage picture;
        ASSERT_TRUE(picture.Create(size, size, 24));
        for (int32_t y = 0; y < size; ++y)
          for (int32_t x = 0; x < size; ++x) {
            uint8_t* p = picture.GetScanline(y) + 3 * x;
            p[0] = x < size / 2 ? 0 : 255;
            p[1] = x < size / 2 ? 255 : 0;
            p[2] = 0;
          }
        if (c.transparent) picture.SetPropertyInt(u"color_key_rgb", 255 * 256);
        path = Save("keyed.png", picture, new TImagePNG);
      } else if (c.kind == kGreyPng) {
        path = Write("grey.png", GreyPng(size, c.transparent));
      } else if (c.kind == kGif) {
        path = Write("keyed.gif", TwoColourGif(size, c.transparent));
      } else {
        path = dir.path() / "alpha.tif";
        WriteTiff(path, size, c.left, c.left.size() == 4 ? opaqueBlue : blue, c.extra);
      }
      bool needed = false;
      const std::unique_ptr<TImage> decoded = ServeAndDecode(path, u"image/jpeg", u"JPEG_SM", &needed);
      ASSERT_TRUE(needed);
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(decoded->GetWidth(), size == 800 ? 480 : 400);
      EXPECT_EQ(CornerAt(*decoded, false, false), c.leftCorner);
      EXPECT_EQ(CornerAt(*decoded, false, true), c.leftCorner);
      EXPECT_EQ(CornerAt(*decoded, true, false), c.rightCorner);
      EXPECT_EQ(CornerAt(*decoded, true, true), c.rightCorner);
    }
  }
}

TEST_F(ConverterTest, UnconvertedFormsServeTheFileItself) {
  jpeg_test::Recipe recipe;
  recipe.width = 640;
  recipe.height = 480;
  const auto jpeg = Write("a.jpg", jpeg_test::MakeJpeg(recipe));
  const auto png = Write("a.png", gdiptest::Png(300, 200, 8, 2));

  const struct {
    const char* name;
    std::filesystem::path path;
    std::u16string mime, profile;
  } cases[] = {
      {"a jpeg within its profile", jpeg, u"image/jpeg", u"JPEG_SM"},
      {"a jpeg without a profile", jpeg, u"image/jpeg", u""},
      {"a png as itself", png, u"image/png", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CImageConverter converter;
    const Served served = Prepare(converter, c.path, c.mime, c.profile);
    EXPECT_FALSE(served.needed);
    ASSERT_EQ(served.result, S_OK);
    EXPECT_EQ(converter.GetMode(), CImageConverter::LoadModeInspected);
    const Bytes file = FileBytes(c.path);
    EXPECT_EQ(converter.GetSize(), static_cast<int64_t>(file.size()));
    EXPECT_EQ(ReadAll(converter, 333), file);
  }
}

TEST_F(ConverterTest, TheFileIsNeverServedUnderAnotherType) {
  const auto png = Write("a.png", gdiptest::Png(300, 200, 8, 2));
  for (const char16_t* mime : {u"image/bmp", u"image/jpeg"}) {
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(png), 0), S_OK);
    EXPECT_FALSE(converter.NeedsConversion(mime, u""));
    try {
      converter.Convert(mime, u"");
      ADD_FAILURE() << "served under a false type";
    } catch (_HAULSERV_HTTP_ERROR e) {
      EXPECT_EQ(e, HTTP_ERROR_NOT_ACCEPTABLE);
    }
    uint8_t byte = 0;
    EXPECT_EQ(converter.Read(&byte, 1), 0);
  }
}

TEST_F(ConverterTest, RequestsOutsideTheBuiltInList) {
  TImage picture;
  PaintQuadrants(picture, 800, 600);
  const auto path = Save("a.png", picture, new TImagePNG);
  const struct {
    const char* name;
    std::u16string mime, profile;
    HRESULT result;
  } cases[] = {
      {"over large", u"image/jpeg", u"JPEG_OVER_LRG", E_FAIL},
      {"an unknown type", u"image/webp", u"JPEG_SM", E_FAIL},
      {"a profile in other case", u"image/jpeg", u"jpeg_sm", E_FAIL},
      {"no type", u"", u"JPEG_SM", E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int mode : {0, 1}) {
      CImageConverter converter;
      ASSERT_EQ(converter.Load(PathVariant(path), mode), S_OK);
      EXPECT_EQ(converter.Convert(c.mime, c.profile), c.result);
      uint8_t byte = 0;
      EXPECT_EQ(converter.Read(&byte, 1), 0);
    }
  }

  CImageConverter nothing;
  EXPECT_FALSE(nothing.NeedsConversion(u"image/jpeg", u"JPEG_SM"));
  EXPECT_EQ(nothing.Convert(u"image/jpeg", u"JPEG_SM"), E_INVALIDARG);

  // Without its built-in list a converter admits nothing.
  components.formats->failAfter = 4;
  components.formats->failWith = REGDB_E_CLASSNOTREG;
  CImageConverter listless;
  components.formats->failWith = S_OK;
  ASSERT_EQ(listless.Load(PathVariant(path), 1), S_OK);
  EXPECT_EQ(listless.Convert(u"image/jpeg", u"JPEG_SM"), E_FAIL);
}

TEST_F(ConverterTest, ASourceGoneBeforeItIsServed) {
  const auto png = Write("a.png", gdiptest::Png(300, 200, 8, 2));
  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(png), 0), S_OK);
  std::filesystem::remove(png);
  EXPECT_EQ(converter.Convert(u"image/png", u""), E_FAIL);
  EXPECT_EQ(converter.GetSize(), -1);
}

TEST_F(ConverterTest, ReadingAndSeeking) {
  TImage picture;
  PaintQuadrants(picture, 800, 600);
  const auto path = Save("a.png", picture, new TImagePNG);
  for (const char16_t* profile : {u"", u"JPEG_SM"}) {
    SCOPED_TRACE(profile[0] ? "converted" : "the file");
    const std::u16string mime = profile[0] ? u"image/jpeg" : u"image/png";
    CImageConverter converter;
    ASSERT_EQ(Prepare(converter, path, mime, profile).result, S_OK);
    const int64_t size = converter.GetSize();
    const Bytes whole = ReadAll(converter, 4096);
    ASSERT_EQ(static_cast<int64_t>(whole.size()), size);
    uint8_t byte = 0;
    EXPECT_EQ(converter.Read(&byte, 1), 0);  // after the end
    EXPECT_EQ(converter.Read(nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(converter.Read(&byte, 0), 0);

    converter.Seek(0);
    EXPECT_EQ(ReadAll(converter, 777), whole);
    converter.Seek(size - 10);
    EXPECT_EQ(ReadAll(converter), Bytes(whole.end() - 10, whole.end()));
    // Past the end: nothing more, and the size stays what was announced.
    converter.Seek(size + 100000);
    EXPECT_EQ(converter.Read(&byte, 1), 0);
    EXPECT_EQ(converter.GetSize(), size);
    converter.Seek(-5);
    EXPECT_EQ(converter.GetSize(), size);
  }

  CImageConverter nothing;
  uint8_t byte = 0;
  EXPECT_EQ(nothing.Read(&byte, 1), E_INVALIDARG);
  nothing.Seek(10);  // nothing to move
}

}  // namespace
}  // namespace convtest
