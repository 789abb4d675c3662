// Files written by the codec libraries, with the segments and chunks real encoders add.
#include <gtest/gtest.h>

#include <cstdio>
#include <csetjmp>
#include <string>
#include <vector>

// The platform headers first: the codec headers define TRUE and FALSE as macros.
#include "compat/gdiplus/gdiplus.h"
#include "tests/compat/gdiplus/fixtures.h"

#include <jpeglib.h>
#include <png.h>

using namespace gdiptest;

namespace {

void WriteJpeg(const std::filesystem::path& path, int width, int height, J_COLOR_SPACE space, int components,
               bool progressive, bool exif) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  c.write_Adobe_marker = space == JCS_CMYK ? TRUE : c.write_Adobe_marker;
  jpeg_start_compress(&c, TRUE);
  if (exif) {
    std::string app1("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
    app1 += std::string(3000, 'x');
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * components, 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

void WritePng(const std::filesystem::path& path, int width, int height, int depth, int colorType, bool transparency) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<char*>("Comment");
  text.text = const_cast<char*>("made by a test");
  png_set_text(png, info, &text, 1);
  png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  png_byte alpha[2] = {0, 128};
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 4);
  if (transparency) png_set_tRNS(png, info, alpha, 2, nullptr);
  png_write_info(png, info);
  const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  std::vector<png_byte> row(static_cast<size_t>(width) * channels * (depth == 16 ? 2 : 1) + 8, 0);
  for (int y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST(GdipEncodedFiles, Jpeg) {
  const struct {
    const char* what;
    J_COLOR_SPACE space;
    int components;
    bool progressive, exif;
    Gdiplus::PixelFormat expected;
  } cases[] = {
      {"colour", JCS_RGB, 3, false, false, PixelFormat24bppRGB},
      {"colour with Exif", JCS_RGB, 3, false, true, PixelFormat24bppRGB},
      {"progressive colour", JCS_RGB, 3, true, true, PixelFormat24bppRGB},
      {"gray", JCS_GRAYSCALE, 1, false, false, PixelFormat8bppIndexed},
      {"CMYK with an Adobe segment", JCS_CMYK, 4, false, false, PixelFormat32bppCMYK},
  };
  Started started;
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.path() / "p.jpg";
    WriteJpeg(path, 37, 21, c.space, c.components, c.progressive, c.exif);
    const Inspected r = Inspect(path);
    ASSERT_EQ(r.status, Gdiplus::Ok);
    EXPECT_EQ(r.format, ImageFormatJPEG);
    EXPECT_EQ(r.pixelFormat, c.expected);
    EXPECT_EQ(r.width, 37u);
    EXPECT_EQ(r.height, 21u);
  }
}

TEST(GdipEncodedFiles, Png) {
  const struct {
    const char* what;
    int depth, colorType;
    bool transparency;
    Gdiplus::PixelFormat expected;
  } cases[] = {
      {"48-bit colour", 16, PNG_COLOR_TYPE_RGB, false, PixelFormat48bppRGB},
      {"24-bit colour", 8, PNG_COLOR_TYPE_RGB, false, PixelFormat24bppRGB},
      {"colour and alpha", 8, PNG_COLOR_TYPE_RGBA, false, PixelFormat32bppARGB},
      {"palette", 2, PNG_COLOR_TYPE_PALETTE, false, PixelFormat4bppIndexed},
      {"palette with transparency", 8, PNG_COLOR_TYPE_PALETTE, true, PixelFormat8bppIndexed},
      {"gray", 8, PNG_COLOR_TYPE_GRAY, false, PixelFormat8bppIndexed},
  };
  Started started;
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.path() / "p.png";
    WritePng(path, 13, 11, c.depth, c.colorType, c.transparency);
    const Inspected r = Inspect(path);
    ASSERT_EQ(r.status, Gdiplus::Ok);
    EXPECT_EQ(r.format, ImageFormatPNG);
    EXPECT_EQ(r.pixelFormat, c.expected);
    EXPECT_EQ(r.width, 13u);
    EXPECT_EQ(r.height, 11u);
  }
}

}  // namespace
