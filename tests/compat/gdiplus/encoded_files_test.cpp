// Files written by the codec libraries, with the segments and chunks real encoders add.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/gdiplus/gdiplus.h"
#include "tests/compat/gdiplus/fixtures.h"
#include "tests/support/images/JpegFixture.h"
#include "tests/support/images/PngFixture.h"

using namespace gdiptest;

namespace {

// The segments an encoder leaves in front of the frame: JFIF, or Adobe for CMYK, as libjpeg
// chooses; optionally an Exif block that inspection must step over.
Bytes EncodedJpeg(int width, int height, int components, bool progressive, bool exif) {
  haulserv::fixture::JpegRecipe r;
  r.width = width;
  r.height = height;
  r.components = components;
  r.progressive = progressive;
  // Four components means CMYK, for which the JFIF header is left out and the Adobe segment marks
  // the colours instead.
  r.jfif = components != 4;
  r.quality = 75;
  // Flat grey is enough, since only headers are inspected. Four bytes are set whatever the
  // component count.
  r.pixel = [](int, int, uint8_t* out) { std::memset(out, 128, 4); };
  if (exif) {
    // The length of 20 is given because the text contains zero bytes; without it the string would
    // end after "Exif". The padding makes a segment long enough that it must be skipped by its
    // length.
    const std::string app1 = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20) + std::string(3000, 'x');
    r.markers = {{0xE1, Bytes(app1.begin(), app1.end())}};
  }
  return haulserv::fixture::MakeJpeg(r);
}

// A comment as encoders add one, and a four-colour palette with its transparency when asked.
Bytes EncodedPng(int width, int height, int depth, int colorType, bool transparency) {
  haulserv::fixture::PngRecipe r;
  r.width = static_cast<uint32_t>(width);
  r.height = static_cast<uint32_t>(height);
  r.depth = depth;
  r.colourType = colorType;
  r.texts = {{"Comment", "made by a test"}};
  // A palette is mandatory for this colour type. Four entries are as many as 2-bit pixels can
  // address, and fewer than 8-bit ones could, which PNG allows.
  if (colorType == PNG_COLOR_TYPE_PALETTE) r.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Covers the first two palette entries; PNG treats entries without a value as opaque.
  if (transparency) r.alphas = {0, 128};
  return haulserv::fixture::MakePng(r);
}

TEST(GdipEncodedFiles, Jpeg) {
  // The component count alone decides the expected format. Exif data and progressive coding must
  // not change it, hence the repeated colour rows.
  const struct {
    const char* what;
    int components;
    bool progressive, exif;
    Gdiplus::PixelFormat expected;
  } cases[] = {
      {"colour", 3, false, false, PixelFormat24bppRGB},
      {"colour with Exif", 3, false, true, PixelFormat24bppRGB},
      {"progressive colour", 3, true, true, PixelFormat24bppRGB},
      {"gray", 1, false, false, PixelFormat8bppIndexed},
      {"CMYK with an Adobe segment", 4, false, false, PixelFormat32bppCMYK},
  };
  Started started;
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One name is reused, so each round replaces the previous file; the trace names the row that
    // failed.
    const auto path = dir.Write("p.jpg", EncodedJpeg(37, 21, c.components, c.progressive, c.exif));
    const Inspected r = Inspect(path);
    ASSERT_EQ(r.status, Gdiplus::Ok);
    EXPECT_EQ(r.format, ImageFormatJPEG);
    EXPECT_EQ(r.pixelFormat, c.expected);
    EXPECT_EQ(r.width, 37u);
    EXPECT_EQ(r.height, 21u);
  }
}

TEST(GdipEncodedFiles, Png) {
  // GDI+ has no 2-bit format, so a 2-bit palette is reported as 4-bit. Transparency in a palette
  // leaves the picture indexed, because the alpha belongs to the entries and not to the pixels.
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
    const auto path = dir.Write("p.png", EncodedPng(13, 11, c.depth, c.colorType, c.transparency));
    const Inspected r = Inspect(path);
    ASSERT_EQ(r.status, Gdiplus::Ok);
    EXPECT_EQ(r.format, ImageFormatPNG);
    EXPECT_EQ(r.pixelFormat, c.expected);
    EXPECT_EQ(r.width, 13u);
    EXPECT_EQ(r.height, 11u);
  }
}

}  // namespace
