/*
 * Pins the conversion rules down as plain lookups and arithmetic, mostly through tables of inputs
 * beside expected results; no picture file is opened. A size gives a profile, a size and a profile
 * give a fitted size, and a source type with its profile gives the list of outputs to offer.
 * Further tests tie MIME types, GDI+ raw formats and format ids together, and settle which
 * pictures may be decoded at all. The tests share no state, and a failing row does not stop the
 * rows after it.
 */
#include "server/conversion/ConversionRules.h"

#include <gtest/gtest.h>

#include <string>

namespace conversion {
namespace {

// The answer is the smallest profile whose bounds hold both sides, bounds included. Width and
// height are compared as they stand, without turning the box: 640x480 is small, but 480x640 is
// medium because its height passes 480. Likewise 1000x860 is large, since 860 exceeds the medium
// height of 768.
TEST(ConversionRules, ProfileBySize) {
  struct Case {
    int32_t w, h;
    std::u16string_view profile;
  } cases[] = {
      {640, 480, kProfileSmall},      {1, 1, kProfileSmall},          {641, 480, kProfileMedium},
      {480, 640, kProfileMedium},     {1024, 768, kProfileMedium},    {1025, 700, kProfileLarge},
      {1000, 860, kProfileLarge},     {4096, 4096, kProfileLarge},    {4097, 4097, kProfileOverLarge},
      {5000, 5000, kProfileOverLarge},
      // One side over 4096 is enough: such a picture is offered reduced too.
      {5000, 3000, kProfileOverLarge}, {3000, 5000, kProfileOverLarge}, {4097, 1, kProfileOverLarge},
      {6000, 4000, kProfileOverLarge}, {4000, 6000, kProfileOverLarge}, {12000, 300, kProfileOverLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileForSize(c.w, c.h), c.profile) << c.w << "x" << c.h;
  }
}

// Fitting keeps the aspect ratio, drops the fraction and never enlarges. 1200x800 to small has
// ratio 1.5, and 640 / 1.5 = 426.67 gives 426. For 1000x860 a width of 640 would need a height of
// 550, over 480, so the height is fixed and the width becomes 480 * 1000 / 860 = 558. An empty,
// over-large or unknown profile sets no bounds and leaves the size alone.
TEST(ConversionRules, FitToProfile) {
  struct Case {
    int32_t w, h;
    std::u16string_view profile;
    FittedSize fitted;
  } cases[] = {
      {2000, 1000, kProfileSmall, {640, 320}},
      {2000, 1000, kProfileMedium, {1024, 512}},
      {1000, 2000, kProfileSmall, {240, 480}},
      {1000, 1000, kProfileSmall, {480, 480}},
      {1000, 1000, kProfileMedium, {768, 768}},
      {5000, 5000, kProfileLarge, {4096, 4096}},
      {1000, 860, kProfileSmall, {558, 480}},   // height bound wins, width from H / r
      {1000, 860, kProfileLarge, {1000, 860}},  // already fits
      {600, 400, kProfileSmall, {600, 400}},
      {5000, 3000, u"", {5000, 3000}},
      {5000, 3000, kProfileOverLarge, {5000, 3000}},
      {5000, 3000, u"JPEG_HUGE", {5000, 3000}},
      {1200, 800, kProfileSmall, {640, 426}},
      {800, 1200, kProfileSmall, {320, 480}},
      // A side never shrinks to nothing.
      {1, 1000, kProfileSmall, {1, 480}},
      {1000, 1, kProfileSmall, {640, 1}},
      {60000, 1, kProfileLarge, {4096, 1}},
      {6000, 4000, kProfileLarge, {4096, 2730}},
      {6000, 4000, kProfileSmall, {640, 426}},
      {4000, 6000, kProfileLarge, {2730, 4096}},
      {4000, 6000, kProfileSmall, {320, 480}},
      {12000, 300, kProfileLarge, {4096, 102}},
      {12000, 300, kProfileSmall, {640, 16}},
  };
  for (const Case& c : cases) {
    // Narrowed only for the failure message; the profile names are ASCII, so no character is lost.
    const std::string profile(c.profile.begin(), c.profile.end());
    EXPECT_EQ(FitSizeToProfile(c.w, c.h, c.profile), c.fitted) << c.w << "x" << c.h << " " << profile;
  }
}

TEST(ConversionRules, MimeTypesAndFormatCodes) {
  EXPECT_EQ(MimeToFormatCode(u"image/jpeg"), kImageFormatJPEG);
  EXPECT_EQ(MimeToFormatCode(u"image/bmp"), kImageFormatBMP);
  EXPECT_EQ(MimeToFormatCode(u"image/tiff"), kImageFormatTIFF);
  EXPECT_EQ(MimeToFormatCode(u"image/gif"), kImageFormatGIF);
  EXPECT_EQ(MimeToFormatCode(u"image/png"), kImageFormatPNG);
  // Matching is case-sensitive, so a caller has to pass the type in lower case.
  EXPECT_EQ(MimeToFormatCode(u"IMAGE/JPEG"), kImageFormatNone);
  EXPECT_EQ(MimeToFormatCode(u""), kImageFormatNone);
  EXPECT_EQ(MimeToFormatCode(u"video/mp4"), kImageFormatNone);

  // The two lookups must stay inverses for these ids: a format added to only one of them would not
  // survive the round trip.
  for (ImageFormatId id : {kImageFormatPNG, kImageFormatGIF, kImageFormatTIFF, kImageFormatJPEG, kImageFormatBMP}) {
    EXPECT_EQ(MimeToFormatCode(MimeForFormatId(id)), id);
  }
  // Ids without a picture MIME type give an empty string, which callers can test for.
  EXPECT_EQ(MimeForFormatId(kImageFormatMovie), u"");
  EXPECT_EQ(MimeForFormatId(kImageFormatNone), u"");

  EXPECT_EQ(MimeForRawFormat(ImageFormatBMP), kMimeBmp);
  // GDI+ has a separate GUID for bitmaps that exist in memory; both BMP GUIDs share one MIME type.
  EXPECT_EQ(MimeForRawFormat(ImageFormatMemoryBMP), kMimeBmp);
  EXPECT_EQ(MimeForRawFormat(ImageFormatJPEG), kMimeJpeg);
  EXPECT_EQ(MimeForRawFormat(ImageFormatPNG), kMimePng);
  EXPECT_EQ(MimeForRawFormat(ImageFormatGIF), kMimeGif);
  EXPECT_EQ(MimeForRawFormat(ImageFormatTIFF), kMimeTiff);
  // These are valid GDI+ formats, yet they have no MIME type here, EXIF included.
  for (const GUID& other : {ImageFormatUndefined, ImageFormatIcon, ImageFormatWMF, ImageFormatEMF, ImageFormatEXIF}) {
    EXPECT_EQ(MimeForRawFormat(other), u"");
  }
}

// The depth counts all stored bits of a pixel, alpha included, so ARGB1555 is 16. An undefined or
// unknown format gives -1, never 0 or a guess.
TEST(ConversionRules, ColorDepthByPixelFormat) {
  struct Case {
    Gdiplus::PixelFormat format;
    int bits;
  } cases[] = {
      {PixelFormat1bppIndexed, 1},    {PixelFormat4bppIndexed, 4},   {PixelFormat8bppIndexed, 8},
      {PixelFormat16bppGrayScale, 16}, {PixelFormat16bppRGB565, 16}, {PixelFormat16bppARGB1555, 16},
      {PixelFormat24bppRGB, 24},      {PixelFormat32bppCMYK, 32},    {PixelFormat32bppPARGB, 32},
      {PixelFormat48bppRGB, 48},      {PixelFormat64bppPARGB, 64},   {PixelFormatUndefined, -1},
      {0x12345, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorDepthForPixelFormat(c.format), c.bits) << std::hex << c.format;
}

// The source itself comes first, unconverted, then the reduced JPEGs from larger to smaller. A
// JPEG within a profile carries that profile on its own entry, so only small is added below it; a
// large one gets no medium. Other types have no profile of their own and get a JPEG at their size
// class plus a small one, listed once when the two coincide. An over-large source is offered as
// large instead.
TEST(ConversionRules, OutputsBySourceTypeAndProfile) {
  using O = ConversionOutput;
  const O smConverted{kProfileSmall, kMimeJpeg, true};
  const O medConverted{kProfileMedium, kMimeJpeg, true};
  const O lrgConverted{kProfileLarge, kMimeJpeg, true};
  struct Case {
    std::u16string_view mime, profile;
    // Compared as a vector, so order and duplicates count as well as content.
    std::vector<O> outputs;
  } cases[] = {
      {kMimeJpeg, kProfileOverLarge, {{u"", kMimeJpeg, false}, lrgConverted, smConverted}},
      {kMimeJpeg, kProfileLarge, {{kProfileLarge, kMimeJpeg, false}, smConverted}},
      {kMimeJpeg, kProfileMedium, {{kProfileMedium, kMimeJpeg, false}, smConverted}},
      {kMimeJpeg, kProfileSmall, {{kProfileSmall, kMimeJpeg, false}}},
      {kMimeJpeg, u"", {{u"", kMimeJpeg, false}}},
      {kMimePng, kProfileOverLarge, {{u"", kMimePng, false}, lrgConverted, smConverted}},
      {kMimePng, kProfileLarge, {{u"", kMimePng, false}, lrgConverted, smConverted}},
      {kMimeBmp, kProfileMedium, {{u"", kMimeBmp, false}, medConverted, smConverted}},
      {kMimeGif, kProfileSmall, {{u"", kMimeGif, false}, smConverted}},
      {kMimeTiff, u"", {{u"", kMimeTiff, false}}},
      {u"", kProfileSmall, {}},
      {u"image/x-icon", kProfileSmall, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputsFor(c.mime, c.profile), c.outputs)
        << std::string(c.mime.begin(), c.mime.end()) << " " << std::string(c.profile.begin(), c.profile.end());
  }
}

// Each refused row breaks a single rule. 12000x10000 is 120,000,000 pixels and passes, while
// 11000x11000 is 121,000,000 and fails with both sides well within 65535. 65536x10 is tiny in area
// and fails on its side alone.
TEST(ConversionRules, WhatTheDecodeAccepts) {
  struct Case {
    const char* what;
    GUID raw;
    Gdiplus::PixelFormat format;
    int64_t w, h;
    bool decodable;
  } cases[] = {
      {"a photo", ImageFormatJPEG, PixelFormat24bppRGB, 6000, 4000, true},
      {"at the pixel limit", ImageFormatPNG, PixelFormat24bppRGB, 12000, 10000, true},
      {"over the pixel limit", ImageFormatPNG, PixelFormat24bppRGB, 11000, 11000, false},
      {"a side over 65535", ImageFormatBMP, PixelFormat24bppRGB, 65536, 10, false},
      {"a side of 65535", ImageFormatBMP, PixelFormat24bppRGB, 65535, 10, true},
      {"a layout no decoder reads", ImageFormatTIFF, PixelFormatUndefined, 10, 10, false},
      {"no format class", ImageFormatIcon, PixelFormat32bppARGB, 16, 16, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDecodable(c.raw, c.format, c.w, c.h), c.decodable) << c.what;
  // The id lookup folds the in-memory BMP into plain BMP, as the MIME lookup does.
  EXPECT_EQ(FormatIdForRawFormat(ImageFormatMemoryBMP), kImageFormatBMP);
  EXPECT_EQ(FormatIdForRawFormat(ImageFormatTIFF), kImageFormatTIFF);
  EXPECT_EQ(FormatIdForRawFormat(ImageFormatEMF), kImageFormatNone);
}

}  // namespace
}  // namespace conversion
