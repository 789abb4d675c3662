// Header inspection of every kind of picture file, by content.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "compat/base/guid.h"
#include "compat/gdiplus/gdiplus.h"
#include "tests/compat/gdiplus/fixtures.h"
#include "tests/support/images/TiffFixture.h"

using namespace gdiptest;

namespace {

// Writes pictures built in memory to a private folder and checks the status, kind, pixel format
// and size that inspection reports for them. Tables of expected answers go through CheckAll, which
// starts the library, stores each file under a numbered name and questions it with Inspect; tests
// that expect refusals start the library themselves and compare the status. Three outcomes are
// told apart: a full answer, a picture whose size is known but whose pixel format is undefined
// because it could not be decoded, and a file that is no image at all. Depth takes the bits per
// pixel out of bits 8 to 15 of a format: 0x21808 gives 0x18, which is 24.
int Depth(Gdiplus::PixelFormat f) { return (f >> 8) & 0xFF; }

// One file and the answer expected for it. A row without a type expects a bitmap; the metafile
// rows name theirs.
struct Case {
  // Borrowed, not copied: text that is put together at run time has to outlive the row.
  const char* what;
  Bytes file;
  GUID format;
  Gdiplus::PixelFormat pixelFormat;
  UINT width, height;
  Gdiplus::ImageType type = Gdiplus::ImageTypeBitmap;
};

// Holds its own start-up and folder for the length of the call, so a test can call it several
// times without preparing anything.
void CheckAll(const std::vector<Case>& cases) {
  Started started;
  TempDir dir;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The names carry no extension, so the kind can be found from the content alone.
    const Inspected r = Inspect(dir.Write("f" + std::to_string(i++), c.file));
    // A failed assertion leaves this function, not the calling test: later rows of the table are
    // skipped, and the test goes on behind the call.
    ASSERT_EQ(r.status, Gdiplus::Ok);
    EXPECT_EQ(r.type, c.type);
    // Compared as text so that a mismatch prints readable identifiers.
    EXPECT_EQ(compat::GuidToStringA(r.format), compat::GuidToStringA(c.format));
    EXPECT_EQ(r.pixelFormat, c.pixelFormat) << std::hex << r.pixelFormat;
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

// TIFF field types: 16-bit and 32-bit unsigned values.
constexpr uint16_t kShort = 3, kLong = 4;
// Tiff() replaces this value with the offset of its extra values. A row can therefore not use
// 0xFFFFFFFF as a real value.
constexpr uint32_t kOut = 0xFFFFFFFFu;  // value stored behind the directory

// The last arguments of WholeBmp are the compression (1 and 2 are run-length coding, 3 means
// colour masks), the header size and the masks. An alpha mask counts only when masks are in use
// and the header is of 108 or 124 bytes; with compression 0, or in a 64-byte header, the same
// position must be ignored.
TEST(GdipInspection, Bmp) {
  // The whole rows are present because a file short of pixels would lose its pixel format. A
  // height of -480 means rows stored from the top and is reported as 480. Any 16-bit layout with a
  // non-zero alpha mask, 4-4-4-4 included, is reported as the 1-5-5-5 format.
  CheckAll({
      {"1-bit", WholeBmp(30, 20, 1), ImageFormatBMP, PixelFormat1bppIndexed, 30, 20},
      {"4-bit run-length", WholeBmp(30, 20, 4, 2), ImageFormatBMP, PixelFormat4bppIndexed, 30, 20},
      {"8-bit", WholeBmp(30, 20, 8), ImageFormatBMP, PixelFormat8bppIndexed, 30, 20},
      {"8-bit run-length", WholeBmp(30, 20, 8, 1), ImageFormatBMP, PixelFormat8bppIndexed, 30, 20},
      {"16-bit plain", WholeBmp(30, 20, 16), ImageFormatBMP, PixelFormat16bppRGB555, 30, 20},
      {"16-bit 5-6-5 masks", WholeBmp(30, 20, 16, 3, 40, {0xF800, 0x07E0, 0x001F}), ImageFormatBMP,
       PixelFormat16bppRGB565, 30, 20},
      {"16-bit 5-5-5 masks", WholeBmp(30, 20, 16, 3, 40, {0x7C00, 0x03E0, 0x001F}), ImageFormatBMP,
       PixelFormat16bppRGB555, 30, 20},
      {"16-bit with alpha mask", WholeBmp(30, 20, 16, 3, 124, {0x7C00, 0x03E0, 0x001F, 0x8000}), ImageFormatBMP,
       PixelFormat16bppARGB1555, 30, 20},
      // Decoded with their alpha, as the 32-bit one with an alpha mask is.
      {"16-bit V4 1-5-5-5", WholeBmp(30, 20, 16, 3, 108, {0x7C00, 0x03E0, 0x001F, 0x8000}), ImageFormatBMP,
       PixelFormat16bppARGB1555, 30, 20},
      {"16-bit V4 4-4-4-4", WholeBmp(30, 20, 16, 3, 108, {0x0F00, 0x00F0, 0x000F, 0xF000}), ImageFormatBMP,
       PixelFormat16bppARGB1555, 30, 20},
      {"16-bit V5 4-4-4-4", WholeBmp(30, 20, 16, 3, 124, {0x0F00, 0x00F0, 0x000F, 0xF000}), ImageFormatBMP,
       PixelFormat16bppARGB1555, 30, 20},
      {"16-bit V5, alpha mask 0", WholeBmp(30, 20, 16, 3, 124, {0x7C00, 0x03E0, 0x001F, 0}), ImageFormatBMP,
       PixelFormat16bppRGB555, 30, 20},
      {"16-bit V5 rgb, a stray alpha mask", WholeBmp(30, 20, 16, 0, 124, {0x7C00, 0x03E0, 0x001F, 0x8000}),
       ImageFormatBMP, PixelFormat16bppRGB555, 30, 20},
      {"16-bit OS/2 2.x header, no alpha there", WholeBmp(30, 20, 16, 3, 64, {0x7C00, 0x03E0, 0x001F, 5}),
       ImageFormatBMP, PixelFormat16bppRGB555, 30, 20},
      {"32-bit OS/2 2.x header, no alpha mask there", WholeBmp(8, 8, 32, 3, 64, {0xFF0000, 0xFF00, 0xFF, 5}),
       ImageFormatBMP, PixelFormat32bppRGB, 8, 8},
      {"24-bit", WholeBmp(640, 480, 24), ImageFormatBMP, PixelFormat24bppRGB, 640, 480},
      {"24-bit top-down", WholeBmp(640, -480, 24), ImageFormatBMP, PixelFormat24bppRGB, 640, 480},
      {"24-bit core header", WholeBmp(300, 200, 24, 0, 12), ImageFormatBMP, PixelFormat24bppRGB, 300, 200},
      {"32-bit", WholeBmp(5000, 3000, 32), ImageFormatBMP, PixelFormat32bppRGB, 5000, 3000},
      {"32-bit with alpha mask", WholeBmp(8, 8, 32, 3, 108, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), ImageFormatBMP,
       PixelFormat32bppARGB, 8, 8},
      {"32-bit masks without alpha", WholeBmp(8, 8, 32, 3, 40, {0xFF0000, 0xFF00, 0xFF}), ImageFormatBMP,
       PixelFormat32bppRGB, 8, 8},
      {"32-bit V4 masks, alpha mask 0", WholeBmp(8, 8, 32, 3, 108, {0xFF0000, 0xFF00, 0xFF, 0}), ImageFormatBMP,
       PixelFormat32bppRGB, 8, 8},
  });
}

// Png() takes the width, height, bit depth and colour type: 0 is grey, 2 RGB, 3 palette, 4 grey
// with alpha and 6 RGB with alpha.
TEST(GdipInspection, Png) {
  // A transparent value turns grey and RGB pictures into formats with alpha, 8-bit ones into 32
  // bits and 16-bit ones into 64, while a palette picture stays indexed. Depth 2 is rounded up to
  // 4-bit indexed, and 16-bit grey becomes 48-bit RGB, there being no indexed format of that
  // depth.
  CheckAll({
      {"gray 1", Png(10, 20, 1, 0), ImageFormatPNG, PixelFormat1bppIndexed, 10, 20},
      {"gray 2", Png(10, 20, 2, 0), ImageFormatPNG, PixelFormat4bppIndexed, 10, 20},
      {"gray 8", Png(10, 20, 8, 0), ImageFormatPNG, PixelFormat8bppIndexed, 10, 20},
      {"gray 16", Png(10, 20, 16, 0), ImageFormatPNG, PixelFormat48bppRGB, 10, 20},
      {"gray 8 with a transparent value", Png(10, 20, 8, 0, {"tRNS"}), ImageFormatPNG, PixelFormat32bppARGB, 10,
       20},
      {"gray 16 with a transparent value", Png(10, 20, 16, 0, {"tRNS"}), ImageFormatPNG, PixelFormat64bppARGB, 10,
       20},
      {"rgb 8", Png(640, 480, 8, 2), ImageFormatPNG, PixelFormat24bppRGB, 640, 480},
      {"rgb 16", Png(640, 480, 16, 2), ImageFormatPNG, PixelFormat48bppRGB, 640, 480},
      {"rgb 8 with a transparent value", Png(4, 4, 8, 2, {"tRNS"}), ImageFormatPNG, PixelFormat32bppARGB, 4, 4},
      {"rgb 16 with a transparent value", Png(4, 4, 16, 2, {"tRNS"}), ImageFormatPNG, PixelFormat64bppARGB, 4, 4},
      {"palette 1", Png(4, 4, 1, 3, {"PLTE"}), ImageFormatPNG, PixelFormat1bppIndexed, 4, 4},
      {"palette 2", Png(4, 4, 2, 3, {"PLTE"}), ImageFormatPNG, PixelFormat4bppIndexed, 4, 4},
      {"palette 4", Png(4, 4, 4, 3, {"PLTE"}), ImageFormatPNG, PixelFormat4bppIndexed, 4, 4},
      {"palette 8 with transparency", Png(4, 4, 8, 3, {"PLTE", "tRNS"}), ImageFormatPNG, PixelFormat8bppIndexed, 4,
       4},
      {"gray and alpha 8", Png(4, 4, 8, 4), ImageFormatPNG, PixelFormat32bppARGB, 4, 4},
      {"gray and alpha 16", Png(4, 4, 16, 4), ImageFormatPNG, PixelFormat64bppARGB, 4, 4},
      {"rgba 8", Png(4, 4, 8, 6), ImageFormatPNG, PixelFormat32bppARGB, 4, 4},
      {"rgba 16", Png(4, 4, 16, 6), ImageFormatPNG, PixelFormat64bppARGB, 4, 4},
      {"text chunks before the data", Png(4, 4, 8, 2, {"tEXt", "gAMA", "pHYs"}), ImageFormatPNG,
       PixelFormat24bppRGB, 4, 4},
  });
}

TEST(GdipInspection, Jpeg) {
  // The number of components picks the format: one gives 8-bit indexed, three 24-bit RGB, four
  // CMYK. The frame markers 0xC1 and 0xC2 must not change that. Jpeg() writes a scan without any
  // data, so even the 5000 x 5000 picture is a tiny file.
  CheckAll({
      {"gray", Jpeg(640, 480, 1), ImageFormatJPEG, PixelFormat8bppIndexed, 640, 480},
      {"colour", Jpeg(1200, 800, 3), ImageFormatJPEG, PixelFormat24bppRGB, 1200, 800},
      {"four inks", Jpeg(300, 200, 4), ImageFormatJPEG, PixelFormat32bppCMYK, 300, 200},
      {"progressive", Jpeg(5000, 5000, 3, 0xC2), ImageFormatJPEG, PixelFormat24bppRGB, 5000, 5000},
      {"extended", Jpeg(9, 7, 3, 0xC1), ImageFormatJPEG, PixelFormat24bppRGB, 9, 7},
  });
}

// Gif() without a global table, given a local table of two colours on its frame.
Bytes WithLocalTable(Bytes gif) {
  // 13 bytes of signature and screen, 8 of graphic control, and 13 of comment (2 + 1 + 5 + 1 + 3 +
  // 1) put the descriptor at offset 34. The count holds only while Gif() writes no global table,
  // which the check on the next line guards.
  const size_t descriptor = 13 + 8 + 13;  // behind the graphic control block and the comment
  EXPECT_EQ(gif[descriptor], 0x2C);
  // The flag byte closes the ten-byte descriptor. 0x80 announces a local table with size field 0,
  // which means two colours.
  gif[descriptor + 9] = 0x80;
  // Two colours of three bytes each go directly behind the descriptor and in front of the image
  // data, where a reader expects the local table.
  gif.insert(gif.begin() + descriptor + 10, 6, 0x7F);
  return gif;
}

// Even a table of two colours gives 8-bit indexed, since the depth of a GIF is not taken from its
// tables.
TEST(GdipInspection, GifIsAlwaysEightBitIndexed) {
  Bytes noScreen = WithLocalTable(Gif(33, 44, false));
  // Bytes 6 to 9 are the screen's width and height. With both at zero the size has to come from
  // the frame, 33 x 44.
  noScreen[6] = noScreen[7] = noScreen[8] = noScreen[9] = 0;  // logical screen 0 x 0
  CheckAll({
      {"89a with a global table", Gif(320, 240), ImageFormatGIF, PixelFormat8bppIndexed, 320, 240},
      {"87a without a global table", WithLocalTable(Gif(1, 1, false, "GIF87a")), ImageFormatGIF,
       PixelFormat8bppIndexed, 1, 1},
      {"size of the first frame when the screen has none", noScreen, ImageFormatGIF, PixelFormat8bppIndexed, 33,
       44},
  });
}

TEST(GdipInspection, TiffInBothByteOrders) {
  // Each layout is written in both byte orders and must give the same answer.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // The tags are 256 width, 257 height, 258 bits per sample, 262 photometric kind, 277 samples
    // per pixel and 338 extra samples. Three or four bit counts do not fit in the four bytes of an
    // entry, so they are marked kOut and listed behind. Without tag 258 a sample has one bit,
    // which makes the black and white row 1-bit. Twelve bits match no pixel format, yet the size
    // is still announced.
    CheckAll({
        {"rgb", Tiff(big, {{256, kLong, 1, 1200}, {257, kShort, 1, 800}, {258, kShort, 3, kOut}, {262, kShort, 1, 2},
                           {277, kShort, 1, 3}},
                     {8, 8, 8}),
         ImageFormatTIFF, PixelFormat24bppRGB, 1200, 800},
        {"rgb 16", Tiff(big, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {258, kShort, 3, kOut}, {262, kShort, 1, 2},
                              {277, kShort, 1, 3}},
                        {16, 16, 16}),
         ImageFormatTIFF, PixelFormat48bppRGB, 10, 20},
        {"rgba", Tiff(big, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {258, kShort, 4, kOut}, {262, kShort, 1, 2},
                            {277, kShort, 1, 4}, {338, kShort, 1, 2}},
                      {8, 8, 8, 8}),
         ImageFormatTIFF, PixelFormat32bppARGB, 10, 20},
        {"black and white", Tiff(big, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {262, kShort, 1, 0}}),
         ImageFormatTIFF, PixelFormat1bppIndexed, 10, 20},
        {"gray 8", Tiff(big, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {258, kShort, 1, 8}, {262, kShort, 1, 1}}),
         ImageFormatTIFF, PixelFormat8bppIndexed, 10, 20},
        {"palette 4", Tiff(big, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {258, kShort, 1, 4}, {262, kShort, 1, 3}}),
         ImageFormatTIFF, PixelFormat4bppIndexed, 10, 20},
        {"inks", Tiff(big, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {258, kShort, 4, kOut}, {262, kShort, 1, 5},
                            {277, kShort, 1, 4}},
                      {8, 8, 8, 8}),
         ImageFormatTIFF, PixelFormat32bppCMYK, 10, 20},
        {"YCbCr", Tiff(big, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {258, kShort, 3, kOut}, {262, kShort, 1, 6},
                             {277, kShort, 1, 3}},
                       {8, 8, 8}),
         ImageFormatTIFF, PixelFormat24bppRGB, 10, 20},
        // The codec library takes it as grey and its other samples as extra ones.
        {"no photometric tag, three samples", Tiff(big, {{256, kShort, 1, 3}, {257, kShort, 1, 4},
                                                         {258, kShort, 3, kOut}, {277, kShort, 1, 3}},
                                                   {8, 8, 8}),
         ImageFormatTIFF, PixelFormat8bppIndexed, 3, 4},
        {"an unusual layout is still a picture", Tiff(big, {{256, kShort, 1, 3}, {257, kShort, 1, 4},
                                                            {258, kShort, 1, 12}, {262, kShort, 1, 1}}),
         ImageFormatTIFF, PixelFormatUndefined, 3, 4},
    });
  }
}

// Of two entries with one tag the first counts, as the decoder's library reads them: the
// size announced is the size decoded.
TEST(GdipInspection, TiffDuplicateEntriesKeepTheFirst) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // In each row the two values disagree in a way that shows: taking the last width would give 1
    // instead of 4, and the last bit count would give a 1-bit format instead of an 8-bit one. The
    // entries stay in tag order, with the duplicates side by side.
    CheckAll({
        {"width 4 then width 1", Tiff(big, {{256, kShort, 1, 4}, {256, kShort, 1, 1}, {257, kShort, 1, 4},
                                            {258, kShort, 1, 8}, {262, kShort, 1, 1}}),
         ImageFormatTIFF, PixelFormat8bppIndexed, 4, 4},
        {"height 4 then height 9", Tiff(big, {{256, kShort, 1, 3}, {257, kShort, 1, 4}, {257, kShort, 1, 9},
                                              {258, kShort, 1, 8}, {262, kShort, 1, 1}}),
         ImageFormatTIFF, PixelFormat8bppIndexed, 3, 4},
        {"bits 8 then bits 1", Tiff(big, {{256, kShort, 1, 3}, {257, kShort, 1, 4}, {258, kShort, 1, 8},
                                          {258, kShort, 1, 1}, {262, kShort, 1, 1}}),
         ImageFormatTIFF, PixelFormat8bppIndexed, 3, 4},
        {"samples 3 then 1, photometric rgb then gray",
         Tiff(big, {{256, kShort, 1, 3}, {257, kShort, 1, 4}, {258, kShort, 3, kOut}, {262, kShort, 1, 2},
                    {262, kShort, 1, 1}, {277, kShort, 1, 3}, {277, kShort, 1, 1}},
              {8, 8, 8}),
         ImageFormatTIFF, PixelFormat24bppRGB, 3, 4},
        {"extra samples alpha then unspecified",
         Tiff(big, {{256, kShort, 1, 3}, {257, kShort, 1, 4}, {258, kShort, 4, kOut}, {262, kShort, 1, 2},
                    {277, kShort, 1, 4}, {338, kShort, 1, 2}, {338, kShort, 1, 0}},
              {8, 8, 8, 8}),
         ImageFormatTIFF, PixelFormat32bppARGB, 3, 4},
    });
  }
}

// A size is refused only when no signed size could state it; anything else is announced as
// it is, however large, and a negative BMP height is a picture stored top-down.
TEST(GdipInspection, SizesAtTheEdgeOfWhatCanBeStated) {
  Started started;
  TempDir dir;
  // For a row that is not known the size is never compared, so its zeros mean nothing. INT_MIN is
  // refused because its positive form, 2147483648, is one more than a signed 32-bit size can hold;
  // -INT_MAX turns into 0x7FFFFFFF and passes. The TIFF height stops at 2^32-2 because Tiff()
  // reads the next value as a request for an offset.
  const struct {
    const char* what;
    Bytes file;
    bool known;
    UINT width, height;
  } cases[] = {
      {"BMP height INT_MIN", Bmp(10, INT32_MIN, 24), false, 0, 0},
      {"BMP height -INT_MAX", Bmp(10, -INT32_MAX, 24), true, 10, 0x7FFFFFFFu},
      {"BMP height -1", Bmp(10, -1, 24), true, 10, 1},
      {"BMP width INT_MAX", Bmp(INT32_MAX, 1, 24), true, 0x7FFFFFFFu, 1},
      {"BMP width negative", Bmp(-10, 10, 24), false, 0, 0},
      {"TIFF width 2^31", Tiff(false, {{256, kLong, 1, 0x80000000u}, {257, kShort, 1, 4}, {262, kShort, 1, 1}}), false,
       0, 0},
      {"TIFF height 2^32-2", Tiff(true, {{256, kShort, 1, 4}, {257, kLong, 1, 0xFFFFFFFEu}, {262, kShort, 1, 1}}),
       false, 0, 0},
      {"TIFF width 2^31-1", Tiff(false, {{256, kLong, 1, 0x7FFFFFFFu}, {257, kShort, 1, 4}, {262, kShort, 1, 1}}), true,
       0x7FFFFFFFu, 4},
      {"TIFF width 0", Tiff(false, {{256, kLong, 1, 0}, {257, kShort, 1, 4}, {262, kShort, 1, 1}}), false, 0, 0},
      {"PNG width 2^31", Png(0x80000000u, 4, 8, 2), false, 0, 0},
      {"PNG 100000 x 100000", Png(100000, 100000, 8, 2), true, 100000, 100000},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These files do not hold the pixels they announce, so the pixel format is left out of the
    // checks and only the status and size count.
    const Inspected r = Inspect(dir.Write("s" + std::to_string(i++), c.file));
    // Both sides are truth values, so a refusal may carry any error status.
    EXPECT_EQ(r.status == Gdiplus::Ok, c.known);
    if (!c.known) continue;
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

// Frames no 8-bit sequential or progressive decoder reads are pictures without a pixel
// format: known, but with nothing to offer beyond the file.
TEST(GdipInspection, JpegFramesTheDecoderCannotRead) {
  Bytes twelveBit = Jpeg(40, 30, 3);
  // Starts behind the start-of-image marker. The bound keeps the write at i + 4 inside the file:
  // marker and length take four bytes, and the sample precision follows.
  for (size_t i = 2; i + 4 < twelveBit.size(); ++i) {
    if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) twelveBit[i + 4] = 12;  // the frame's precision
  }
  // Jpeg() writes the given marker in place of the usual 0xC0. The arithmetic-coded progressive
  // frame, 0xCA, is the counterexample: it is unusual but decodable, and keeps its format.
  CheckAll({
      {"12-bit samples", twelveBit, ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"lossless", Jpeg(40, 30, 3, 0xC3), ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"hierarchical", Jpeg(40, 30, 3, 0xC5), ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"arithmetic progressive", Jpeg(40, 30, 3, 0xCA), ImageFormatJPEG, PixelFormat24bppRGB, 40, 30},
  });
}

// Headers that already show the decoder failing: pictures, at their size, without a pixel
// format, so that they are offered only as they are.
TEST(GdipInspection, PicturesTheDecoderWouldRefuseHaveNoPixelFormat) {
  Bytes shortRows = WholeBmp(100, 50, 24);
  // A row of 100 pixels at 24 bits is 300 bytes, already a multiple of four, so 50 rows need
  // 15,000 bytes behind the 54 bytes of headers. The file is cut to 15,053, one byte too few.
  shortRows.resize(14 + 40 + 300 * 50 - 1);
  Bytes shortRowsTopDown = WholeBmp(100, -50, 8);
  // 8-bit pixels bring a table of 256 colours at 4 bytes each, 1024 in all, then rows of 100
  // bytes. Room is left for 49 of the 50 rows, and the negative height must not hide that.
  shortRowsTopDown.resize(14 + 40 + 1024 + 100 * 49);
  Bytes padded = WholeBmp(100, 50, 24);  // rows behind 15 bytes of padding: all there
  // Offset 10 holds the position of the pixels, little-endian. 69 fits in its lowest byte, and the
  // other three bytes are zero.
  padded[10] = 14 + 40 + 15;
  Bytes paddedTooFar = Bmp(100, 50, 24);
  // One byte more padding than the picture before, with the file made long enough for the rows
  // whichever start is used.
  paddedTooFar.resize(14 + 40 + 300 * 50 + 16, 0);
  paddedTooFar[10] = 14 + 40 + 16;  // ignored: the rows are read right behind the header
  Bytes usedColours = Bmp(100, 50, 8);
  // Offset 32 of the information header is the number of colours used. Two colours shrink the
  // table to 8 bytes, so the whole file needs 14 + 40 + 8 + 5000 = 5062 bytes.
  usedColours[14 + 32] = 2;  // a table of two colours, then the rows
  usedColours.resize(14 + 40 + 8 + 100 * 50, 0);
  Bytes usedColoursShort = usedColours;
  // 5061 bytes: the smallest possible shortage, which is noticed only if the short table is
  // counted exactly.
  usedColoursShort.pop_back();

  Bytes runsPastTheFile = WholeBmp(30, 20, 8, 1);
  // The third byte of the same colour count, hence 1 x 65,536. At 4 bytes a colour the table would
  // take 262,144 bytes, far more than the file has.
  runsPastTheFile[14 + 34] = 1;  // 65,536 colours: the runs would start far behind the file's end
  Bytes noRuns = Bmp(30, 20, 8, 1);
  // A run-length item is a pair of bytes, so a single byte behind the full table of 256 colours
  // cannot hold one.
  noRuns.resize(14 + 40 + 1024 + 1, 0);  // one byte: not even one item

  // A sound description of a 4 x 4 grey picture. Tiff() adds the strip's offset and byte count,
  // which makes six entries; the variants below each break one thing.
  const std::vector<gdiptest::TiffEntry> gray = {{256, kShort, 1, 4}, {257, kShort, 1, 4}, {258, kShort, 1, 8},
                                                 {262, kShort, 1, 1}};
  Bytes directoryCut = Tiff(false, gray);
  // Header and entry count take 10 bytes, five entries 60, and two more bytes reach into the
  // sixth. Width and height come first, so the size is still readable.
  directoryCut.resize(8 + 2 + 12 * 5 + 2);  // the last entry's tag, and nothing more of it
  std::vector<gdiptest::TiffEntry> twoWidths = gray;
  // A width is a single number. The count of 2 leaves the first value readable, so the size is
  // announced although the entry is malformed.
  twoWidths[0].count = 2;
  std::vector<gdiptest::TiffEntry> stripPastTheEnd = gray;
  // One mebibyte lies well beyond a file of a little over 8 KB. Since the strip offset is given
  // here, Tiff() does not add its own.
  stripPastTheEnd.push_back({273, kLong, 1, 1u << 20});
  const std::vector<gdiptest::TiffEntry> mixedBits = {{256, kShort, 1, 4}, {257, kShort, 1, 4}, {258, kShort, 3, kOut},
                                                      {262, kShort, 1, 2}, {277, kShort, 1, 3}};

  Bytes noScan = Jpeg(40, 30, 3);
  // The scan marker, a scan header of 6 + 2 x 3 bytes, and the end marker: the last 16 bytes of
  // what Jpeg() writes for three components. The edits below count back from the end with it, so
  // it holds for that component count only.
  constexpr size_t kScanAndEnd = 2 + 12 + 2;
  noScan.resize(noScan.size() - kScanAndEnd);
  noScan.push_back(0xFF);
  noScan.push_back(0xD9);  // the frame, then the end: no scan at all
  Bytes badTable = Jpeg(40, 30, 3);
  // The length of 19 covers itself, the table number and the sixteen counts, so the 255 announced
  // symbols are not even in the segment. It goes in front of the scan, where a table is still read
  // before use.
  const Bytes table = Builder().u8(0xFF).u8(0xC4).be16(19).u8(0).u8(255).zeros(15).build();  // 255 codes of one bit
  badTable.insert(badTable.end() - kScanAndEnd, table.begin(), table.end());
  Bytes overfullTable = Jpeg(40, 30, 3);  // three codes of one bit
  // Here the three symbols are present and the length of 22 is right, so only the arithmetic is
  // wrong: one bit can tell two codes apart, not three.
  const Bytes overfull = Builder().u8(0xFF).u8(0xC4).be16(22).u8(0).u8(3).zeros(15).u8(0).u8(1).u8(2).build();
  overfullTable.insert(overfullTable.end() - kScanAndEnd, overfull.begin(), overfull.end());
  Bytes undefinedQuantisation = Jpeg(40, 30, 3);
  // Start marker 2, application segment 18, quantisation table 69, then the frame: 10 bytes up to
  // the first component, whose third byte names its quantisation table. Jpeg() defines table 0
  // only.
  undefinedQuantisation[2 + 18 + 69 + 10 + 2] = 1;  // the first component's table, never given
  Bytes undefinedCodes = Jpeg(40, 30, 3);
  // Marker, length, component count and component number take six bytes of the scan; the next one
  // names the code tables. 0x22 asks for DC table 2 and AC table 2.
  undefinedCodes[undefinedCodes.size() - kScanAndEnd + 6] = 0x22;  // the first component's code tables
  Bytes progressiveUndefinedCodes = Jpeg(40, 30, 3);  // the standard tables are for sequential frames only
  // Changing the marker after building matters: asked for 0xC2 directly, Jpeg() would add the DC
  // table whose absence is tested here.
  progressiveUndefinedCodes[2 + 18 + 69 + 1] = 0xC2;
  progressiveUndefinedCodes[progressiveUndefinedCodes.size() - 4] = 0;  // a DC scan: Se 0
  Bytes twoFrames = Jpeg(40, 30, 3);
  // The copy runs from the frame marker up to the scan and is taken before the insertion, which
  // may move the bytes it is read from.
  const Bytes frame2(twoFrames.begin() + 2 + 18 + 69, twoFrames.end() - kScanAndEnd);
  twoFrames.insert(twoFrames.end() - kScanAndEnd, frame2.begin(), frame2.end());

  Bytes outside = Gif(20, 20);
  // As for the smaller GIF above, with 768 bytes of global table in between. It fits pictures
  // built with that table and not the one without colours.
  const size_t descriptor = 13 + 768 + 8 + 13;
  // A frame of 20 x 20 placed at 10, 10 reaches to 30 on a screen of 20. The low bytes of the two
  // positions are enough.
  outside[descriptor + 1] = 10;  // left
  outside[descriptor + 3] = 10;  // top
  Bytes noColours = Gif(20, 20, false);
  Bytes wideCodes = Gif(20, 20);
  wideCodes[descriptor + 10] = 9;  // codes start wider than the decoder's library reads
  Bytes localTablePastTheEnd = Gif(20, 20);
  // Flag 0x80 with size field 7 means 2^8 = 256 colours, or 768 bytes, where six bytes are left in
  // the file.
  localTablePastTheEnd[descriptor + 9] = 0x87;  // a local table of 256 colours, not there

  Bytes noImageData = Png(4, 4, 8, 2);
  // The signature takes 8 bytes and the header chunk 25, so the file ends exactly behind a
  // complete header.
  noImageData.resize(33);
  Bytes headerCheckWrong = Png(4, 4, 8, 2);
  // The check value starts at 8 + 4 + 4 + 13 = 29, behind signature, length, type and data. One
  // changed bit leaves the size readable but spoils the match.
  headerCheckWrong[29] ^= 1;
  // A capital first letter marks a PNG chunk as critical, so a reader that does not know it may
  // not pass over it.
  Bytes unknownCritical = Png(4, 4, 8, 2, {"ABCD"});
  Bytes imageDataCut = Png(4, 4, 8, 2);
  // Keeps the length, type and four data bytes of the image data chunk, but three of the four
  // bytes of its check value.
  imageDataCut.resize(33 + 8 + 4 + 3);  // the first image data's check value cut short

  Builder manyExif;
  manyExif.u8(0xFF).u8(0xD8);
  // The length 0xFFFF counts itself and the six identifying bytes, which leaves 0xFFFF - 8 zeros.
  // With markers, 250 such segments come to 16,384,250 bytes.
  for (int i = 0; i < 250; ++i) manyExif.u8(0xFF).u8(0xE1).be16(0xFFFF).text("Exif").u8(0).u8(0).zeros(0xFFFF - 8);
  Builder manyXmp;
  manyXmp.u8(0xFF).u8(0xD8);
  // The same marker, count and total size with another identifier nine bytes long, hence 11 taken
  // off. The pair shows that it is the Exif kind, not the amount skipped, that costs the pixel
  // format.
  for (int i = 0; i < 250; ++i) manyXmp.u8(0xFF).u8(0xE1).be16(0xFFFF).text("http://ns").zeros(0xFFFF - 11);
  const Bytes frame = Jpeg(40, 30, 3);
  manyExif.bytes(Bytes(frame.begin() + 2, frame.end()));
  manyXmp.bytes(Bytes(frame.begin() + 2, frame.end()));

  // Each row must still succeed with the right kind and size; the damage may show in the pixel
  // format alone. The sound rows in between, such as the padded BMPs and the plain TIFF and JPEG,
  // guard against refusing too much.
  CheckAll({
      {"BMP a byte short of its rows", shortRows, ImageFormatBMP, PixelFormatUndefined, 100, 50},
      {"BMP top-down, a row short", shortRowsTopDown, ImageFormatBMP, PixelFormatUndefined, 100, 50},
      {"BMP of rows behind padding", padded, ImageFormatBMP, PixelFormat24bppRGB, 100, 50},
      {"BMP of a bits offset too far off", paddedTooFar, ImageFormatBMP, PixelFormat24bppRGB, 100, 50},
      {"BMP of two colours", usedColours, ImageFormatBMP, PixelFormat8bppIndexed, 100, 50},
      {"BMP of two colours, a byte short", usedColoursShort, ImageFormatBMP, PixelFormatUndefined, 100, 50},
      {"BMP of scattered mask bits", WholeBmp(10, 10, 32, 3, 40, {0xFF00FF, 0xFF00, 0xFF}), ImageFormatBMP,
       PixelFormatUndefined, 10, 10},
      {"BMP of a 16-bit mask wider than the pixel", WholeBmp(10, 10, 16, 3, 40, {0x1F0000, 0x07E0, 0x1F}),
       ImageFormatBMP, PixelFormatUndefined, 10, 10},
      {"BMP run-length, its colour table past the file", runsPastTheFile, ImageFormatBMP, PixelFormatUndefined, 30,
       20},
      {"BMP run-length without one item", noRuns, ImageFormatBMP, PixelFormatUndefined, 30, 20},
      {"TIFF of a good directory", Tiff(false, gray), ImageFormatTIFF, PixelFormat8bppIndexed, 4, 4},
      {"TIFF directory cut short", directoryCut, ImageFormatTIFF, PixelFormatUndefined, 4, 4},
      {"TIFF of two widths in one entry", Tiff(false, twoWidths), ImageFormatTIFF, PixelFormatUndefined, 4, 4},
      {"TIFF whose first strip lies past the end", Tiff(false, stripPastTheEnd), ImageFormatTIFF,
       PixelFormatUndefined, 4, 4},
      {"TIFF of samples of different sizes", Tiff(false, mixedBits, {8, 8, 16}), ImageFormatTIFF,
       PixelFormatUndefined, 4, 4},
      {"JPEG of a scan", Jpeg(40, 30, 3), ImageFormatJPEG, PixelFormat24bppRGB, 40, 30},
      {"JPEG frame without a scan", noScan, ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"JPEG of a code table that cannot be", badTable, ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"JPEG of a code table more codes than fit", overfullTable, ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"JPEG of a quantisation table never given", undefinedQuantisation, ImageFormatJPEG, PixelFormatUndefined, 40,
       30},
      {"JPEG of code tables never given", undefinedCodes, ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"JPEG progressive of code tables never given", progressiveUndefinedCodes, ImageFormatJPEG,
       PixelFormatUndefined, 40, 30},
      {"JPEG of two frames", twoFrames, ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"GIF frame partly outside the screen", outside, ImageFormatGIF, PixelFormatUndefined, 20, 20},
      {"GIF without any colour table", noColours, ImageFormatGIF, PixelFormatUndefined, 20, 20},
      {"GIF of codes too wide from the start", wideCodes, ImageFormatGIF, PixelFormatUndefined, 20, 20},
      {"GIF whose local table runs past the end", localTablePastTheEnd, ImageFormatGIF, PixelFormatUndefined, 20,
       20},
      {"PNG without image data", noImageData, ImageFormatPNG, PixelFormatUndefined, 4, 4},
      {"PNG of a header whose check value is wrong", headerCheckWrong, ImageFormatPNG, PixelFormatUndefined, 4, 4},
      {"PNG of a critical chunk the codec does not know", unknownCritical, ImageFormatPNG, PixelFormatUndefined, 4,
       4},
      {"PNG whose first image data runs past the end", imageDataCut, ImageFormatPNG, PixelFormatUndefined, 4, 4},
      {"JPEG after 16 MB of Exif blocks", manyExif.build(), ImageFormatJPEG, PixelFormatUndefined, 40, 30},
      {"JPEG after 16 MB of other APP1 segments", manyXmp.build(), ImageFormatJPEG, PixelFormat24bppRGB, 40, 30},
  });
}

// TIFF faults its directory shows, which the decoder's library finds only once it reads
// pixels; beside them, their sound forms.
TEST(GdipInspection, TiffFaultsTheDirectoryShows) {
  using haulserv::fixture::MakeTiff;
  using haulserv::fixture::SetTiffEntry;
  using haulserv::fixture::TiffRecipe;
  // The recipe the later ones are copied from, so each variant changes only what it is about. 30
  // rows in strips of 8 make four strips, the last of 6 rows.
  TiffRecipe lzw;
  lzw.width = 40;
  lzw.height = 30;
  lzw.compression = COMPRESSION_LZW;
  lzw.predictor = PREDICTOR_HORIZONTAL;
  lzw.rowsPerStrip = 8;
  const Bytes predicted = MakeTiff(lzw);
  Bytes unknownPredictor = predicted;
  // The entry is changed in the finished file, so the data stays as it was written and only the
  // directory is at fault. The assertion stops the test if the entry could not be set, which would
  // leave a sound file under a faulty name.
  ASSERT_TRUE(SetTiffEntry(unknownPredictor, TIFFTAG_PREDICTOR, 1, 65535));
  Bytes floatingPredictor = predicted;  // for floating-point samples only
  ASSERT_TRUE(SetTiffEntry(floatingPredictor, TIFFTAG_PREDICTOR, 1, PREDICTOR_FLOATINGPOINT));
  TiffRecipe deflate = lzw;
  deflate.compression = COMPRESSION_ADOBE_DEFLATE;
  Bytes deflateUnknownPredictor = MakeTiff(deflate);
  // The same kind of fault under another compression that uses a predictor, so that the check is
  // not tied to LZW.
  ASSERT_TRUE(SetTiffEntry(deflateUnknownPredictor, TIFFTAG_PREDICTOR, 1, 4));
  TiffRecipe packBits = lzw;  // a compression without a predictor: the tag means nothing
  packBits.compression = COMPRESSION_PACKBITS;
  packBits.predictor = 0;
  Bytes packBitsWithPredictor = MakeTiff(packBits);
  ASSERT_FALSE(SetTiffEntry(packBitsWithPredictor, TIFFTAG_PREDICTOR, 1, 65535));

  TiffRecipe jpeg = lzw;
  jpeg.compression = COMPRESSION_JPEG;
  jpeg.photometric = PHOTOMETRIC_YCBCR;
  jpeg.predictor = 0;
  // Tiles take the place of strips. At 16 x 16 they need three columns and two rows to cover 40 x
  // 30.
  jpeg.rowsPerStrip = 0;
  jpeg.tileWidth = 16;
  jpeg.tileLength = 16;
  const Bytes jpegTiles = MakeTiff(jpeg);
  Bytes tablesPastTheEnd = jpegTiles;
  // 300 bytes of tables starting 100 bytes before the end would run 200 bytes past it.
  ASSERT_TRUE(SetTiffEntry(tablesPastTheEnd, TIFFTAG_JPEGTABLES, 300, uint32_t(jpegTiles.size() - 100)));

  Bytes jpegOneBit = jpegTiles;  // the JPEG codec reads 8-bit samples only
  ASSERT_TRUE(SetTiffEntry(jpegOneBit, TIFFTAG_BITSPERSAMPLE, 1, 1));

  TiffRecipe tiles;
  tiles.width = 40;
  tiles.height = 30;
  // TIFF tile sides are multiples of 16, and 48 x 32 is the smallest such tile covering 40 x 30.
  // With a single tile, its offset and byte count sit in their entries and can be replaced
  // directly.
  tiles.tileWidth = 48;
  tiles.tileLength = 32;
  const Bytes oneTile = MakeTiff(tiles);
  Bytes tileShort = oneTile;
  // The tile is 48 x 32 x 3 = 4608 bytes and its entry now says 4607. The bytes themselves are all
  // still there.
  ASSERT_TRUE(SetTiffEntry(tileShort, TIFFTAG_TILEBYTECOUNTS, 1, 48 * 32 * 3 - 1));
  Bytes tilePastTheEnd = oneTile;
  // Moves the start on by one, so that a whole tile of 4608 bytes would end one byte behind the
  // file.
  ASSERT_TRUE(SetTiffEntry(tilePastTheEnd, TIFFTAG_TILEOFFSETS, 1, uint32_t(oneTile.size() - 48 * 32 * 3 + 1)));
  // With a count of 4607 the tile as announced ends exactly at the end of the file. A check of
  // offset plus count would pass it; only the size a tile must have shows the fault.
  ASSERT_TRUE(SetTiffEntry(tilePastTheEnd, TIFFTAG_TILEBYTECOUNTS, 1, 48 * 32 * 3 - 1));
  TiffRecipe strip = tiles;
  strip.tileWidth = strip.tileLength = 0;
  strip.compression = COMPRESSION_NONE;
  Bytes stripShort = MakeTiff(strip);
  // 40 x 30 x 3 = 3600 bytes are needed. At 120 bytes a row, 3599 still hold 29 whole rows and
  // most of the last.
  ASSERT_TRUE(SetTiffEntry(stripShort, TIFFTAG_STRIPBYTECOUNTS, 1, 40 * 30 * 3 - 1));

  // libtiff's fax codecs take 1-bit samples only.
  std::vector<Case> fax;
  // The rows keep bare pointers into these strings. A deque does not move its elements when it
  // grows at the end, whereas a growing vector would, and short strings keep their text inside the
  // object.
  std::deque<std::string> names;
  for (const auto& [name, compression] : {std::pair{"CCITT RLE", COMPRESSION_CCITTRLE},
                                          {"CCITT Group 3", COMPRESSION_CCITTFAX3},
                                          {"CCITT Group 4", COMPRESSION_CCITTFAX4}}) {
    // Each fax compression gives four files: sound 1-bit grey, the same with its bit count changed
    // to 8, and both again with an alpha plane. Only the first is expected to have a pixel format.
    TiffRecipe oneBit = lzw;
    oneBit.compression = compression;
    oneBit.predictor = 0;
    oneBit.photometric = PHOTOMETRIC_MINISWHITE;
    oneBit.samples = 1;
    oneBit.bits = 1;
    const Bytes sound = MakeTiff(oneBit);
    Bytes eightBits = sound;
    // The strips still hold fax data of 1-bit pixels; just the stated sample size is changed, and
    // that alone must cost the pixel format.
    ASSERT_TRUE(SetTiffEntry(eightBits, TIFFTAG_BITSPERSAMPLE, 1, 8));
    TiffRecipe withAlpha = oneBit;
    withAlpha.photometric = PHOTOMETRIC_MINISBLACK;
    withAlpha.samples = 2;
    withAlpha.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    // Separate planes keep each coded strip at one bit a pixel, so the codec's limit is met while
    // the picture has two samples.
    withAlpha.planar = PLANARCONFIG_SEPARATE;
    const Bytes oneBitAlpha = MakeTiff(withAlpha);
    Bytes eightBitAlpha = oneBitAlpha;
    ASSERT_TRUE(SetTiffEntry(eightBitAlpha, TIFFTAG_BITSPERSAMPLE, 1, 8));
    names.push_back(std::string(name) + " of 1-bit grey");
    fax.push_back({names.back().c_str(), sound, ImageFormatTIFF, PixelFormat1bppIndexed, 40, 30});
    names.push_back(std::string(name) + " of 8-bit grey");
    fax.push_back({names.back().c_str(), eightBits, ImageFormatTIFF, PixelFormatUndefined, 40, 30});
    names.push_back(std::string(name) + " of 1-bit grey and alpha planes");
    fax.push_back({names.back().c_str(), oneBitAlpha, ImageFormatTIFF, PixelFormatUndefined, 40, 30});
    names.push_back(std::string(name) + " of 8-bit grey and alpha planes");
    fax.push_back({names.back().c_str(), eightBitAlpha, ImageFormatTIFF, PixelFormatUndefined, 40, 30});
  }
  // Has to run while the names are alive, since the rows point into them.
  CheckAll(fax);

  // Other codecs of one sample size or layout, named on files of other data.
  TiffRecipe plain = lzw;
  plain.compression = COMPRESSION_NONE;
  plain.predictor = 0;
  plain.photometric = PHOTOMETRIC_MINISBLACK;
  plain.samples = 1;
  std::vector<Case> codecs;
  // NeXT coding goes with 2-bit samples and ThunderScan with 4-bit ones, so each appears once with
  // its own size and once with 8 bits. The other rows name codecs that do not take plain 8-bit
  // grey.
  const struct {
    const char* what;
    uint16_t compression, bits, samples;
    Gdiplus::PixelFormat pixelFormat;
  } named[] = {
      {"NeXT of 2-bit grey", COMPRESSION_NEXT, 2, 1, PixelFormat4bppIndexed},
      {"NeXT of 8-bit grey", COMPRESSION_NEXT, 8, 1, PixelFormatUndefined},
      {"ThunderScan of 4-bit grey", COMPRESSION_THUNDERSCAN, 4, 1, PixelFormat4bppIndexed},
      {"ThunderScan of 8-bit grey", COMPRESSION_THUNDERSCAN, 8, 1, PixelFormatUndefined},
      {"SGI log of 8-bit grey", COMPRESSION_SGILOG, 8, 1, PixelFormatUndefined},
      {"SGI log 24 of 8-bit grey", COMPRESSION_SGILOG24, 8, 1, PixelFormatUndefined},
      {"WebP of 8-bit grey", COMPRESSION_WEBP, 8, 1, PixelFormatUndefined},
  };
  for (const auto& n : named) {
    TiffRecipe r = plain;
    r.bits = n.bits;
    r.samples = n.samples;
    if (n.samples == 3) r.photometric = PHOTOMETRIC_RGB;
    // Written uncompressed and only then relabelled, so the strips do not hold what the new tag
    // claims. Rows that expect a format show that the answer rests on the directory and not on
    // decoding.
    Bytes file = MakeTiff(r);
    ASSERT_TRUE(SetTiffEntry(file, TIFFTAG_COMPRESSION, 1, n.compression));
    codecs.push_back({n.what, file, ImageFormatTIFF, n.pixelFormat, 40, 30});
  }
  // The codec reads the start of the first strip as the decode does: WebP data it is.
  TiffRecipe webp = plain;
  // Unlike the relabelled grey file above, this one is really encoded, from the three 8-bit
  // samples the codec takes.
  webp.compression = COMPRESSION_WEBP;
  webp.photometric = PHOTOMETRIC_RGB;
  webp.samples = 3;
  codecs.push_back({"WebP of 8-bit RGB", MakeTiff(webp), ImageFormatTIFF, PixelFormat24bppRGB, 40, 30});
  CheckAll(codecs);

  // Faulty files stand beside the sound ones they were made from, all of 40 x 30, so a wrong
  // answer points at the single changed entry. The three uncompressed rows with changed counts
  // part ways because a tile is needed whole, while a strip may lack its end.
  CheckAll({
      {"LZW of horizontal differences", predicted, ImageFormatTIFF, PixelFormat24bppRGB, 40, 30},
      {"LZW of predictor 65535", unknownPredictor, ImageFormatTIFF, PixelFormatUndefined, 40, 30},
      {"LZW of integers with the floating-point predictor", floatingPredictor, ImageFormatTIFF,
       PixelFormatUndefined, 40, 30},
      {"Deflate of predictor 4", deflateUnknownPredictor, ImageFormatTIFF, PixelFormatUndefined, 40, 30},
      {"JPEG tiles", jpegTiles, ImageFormatTIFF, PixelFormat24bppRGB, 40, 30},
      {"JPEG tables past the end", tablesPastTheEnd, ImageFormatTIFF, PixelFormatUndefined, 40, 30},
      {"JPEG of 1-bit samples", jpegOneBit, ImageFormatTIFF, PixelFormatUndefined, 40, 30},
      {"uncompressed tile", oneTile, ImageFormatTIFF, PixelFormat24bppRGB, 40, 30},
      // The codec library reads an uncompressed tile whole from where it starts.
      {"uncompressed tile of a count a byte short", tileShort, ImageFormatTIFF, PixelFormat24bppRGB, 40, 30},
      {"uncompressed tile whose last byte is past the end", tilePastTheEnd, ImageFormatTIFF, PixelFormatUndefined,
       40, 30},
      // libtiff cuts it into strips of a row each and passes over the last.
      {"uncompressed strip a byte short", stripShort, ImageFormatTIFF, PixelFormat24bppRGB, 40, 30},
  });
}

// The pixel format is that of the pixels libtiff's RGBA reader makes: its colour samples and the
// extra sample it takes as alpha; the samples it passes over are not counted.
TEST(GdipInspection, TiffLayoutsAsTheReaderMakesThem) {
  using haulserv::fixture::MakeTiff;
  using haulserv::fixture::TiffRecipe;
  // Builds a 40 x 30 file from its colour kind, samples per pixel and the meaning of the extra
  // ones; the bit count applies to every sample.
  const auto layout = [](uint16_t photometric, uint16_t samples, std::vector<uint16_t> extra, uint16_t bits = 8) {
    TiffRecipe r;
    r.width = 40;
    r.height = 30;
    r.photometric = photometric;
    r.samples = samples;
    r.bits = bits;
    r.extraSamples = std::move(extra);
    // A colour map holds red, green and blue for each possible pixel value: 3 x 256 = 768 numbers
    // at 8 bits, 3 x 16 = 48 at 4 bits. One mid value will do, as the colours are not looked at.
    if (photometric == PHOTOMETRIC_PALETTE) r.colourMap.assign(3u << bits, 0x8000);
    return MakeTiff(r);
  };
  constexpr uint16_t kAssociated = EXTRASAMPLE_ASSOCALPHA, kUnspecified = EXTRASAMPLE_UNSPECIFIED;
  // Beside RGB an unspecified extra sample is taken as alpha, giving 32 bits at 8 bits a sample
  // and 64 at 16; beside grey it is passed over and the format stays indexed. Five samples pass at
  // 8 bits but not at 16, where the pixel grows to 80 bits. Palette with alpha works at 8 bits,
  // not at 4, and ink pictures lose their format at 16 bits.
  CheckAll({
      {"rgb, alpha and an unspecified sample", layout(PHOTOMETRIC_RGB, 5, {kAssociated, kUnspecified}),
       ImageFormatTIFF, PixelFormat32bppARGB, 40, 30},
      {"rgb and an unspecified sample, taken as alpha", layout(PHOTOMETRIC_RGB, 4, {kUnspecified}), ImageFormatTIFF,
       PixelFormat32bppARGB, 40, 30},
      {"16-bit rgb and an unspecified sample", layout(PHOTOMETRIC_RGB, 4, {kUnspecified}, 16), ImageFormatTIFF,
       PixelFormat64bppARGB, 40, 30},
      {"16-bit rgb, alpha and an unspecified sample: 80 bits a pixel",
       layout(PHOTOMETRIC_RGB, 5, {kAssociated, kUnspecified}, 16), ImageFormatTIFF, PixelFormatUndefined, 40, 30},
      {"grey and an unspecified sample", layout(PHOTOMETRIC_MINISBLACK, 2, {kUnspecified}), ImageFormatTIFF,
       PixelFormat8bppIndexed, 40, 30},
      {"grey and two unspecified samples", layout(PHOTOMETRIC_MINISBLACK, 3, {kUnspecified, kUnspecified}),
       ImageFormatTIFF, PixelFormat8bppIndexed, 40, 30},
      {"palette and alpha", layout(PHOTOMETRIC_PALETTE, 2, {kAssociated}), ImageFormatTIFF, PixelFormat8bppIndexed,
       40, 30},
      {"4-bit palette and alpha in one plane", layout(PHOTOMETRIC_PALETTE, 2, {kAssociated}, 4), ImageFormatTIFF,
       PixelFormatUndefined, 40, 30},
      {"inks and alpha, put opaque", layout(PHOTOMETRIC_SEPARATED, 5, {kAssociated}), ImageFormatTIFF,
       PixelFormat32bppCMYK, 40, 30},
      {"16-bit inks", layout(PHOTOMETRIC_SEPARATED, 4, {}, 16), ImageFormatTIFF, PixelFormatUndefined, 40, 30},
      {"Lab", layout(PHOTOMETRIC_CIELAB, 3, {}), ImageFormatTIFF, PixelFormat24bppRGB, 40, 30},
      {"16-bit Lab", layout(PHOTOMETRIC_CIELAB, 3, {}, 16), ImageFormatTIFF, PixelFormat48bppRGB, 40, 30},
  });
}

TEST(GdipInspection, KnownKindsTheServerDoesNotOffer) {
  Builder emf;
  // The four numbers behind the record type and size are the bounds 0, 0, 99, 49. Both edges
  // belong to the picture, so it is 100 x 50 and not 99 x 49.
  emf.le32(1).le32(108).le32(0).le32(0).le32(99).le32(49).zeros(16).text(" EMF").zeros(64);
  Builder wmf;
  // The frame runs from 0, 0 to 1440, 720 at 1440 units an inch, which is one inch by a half. At
  // 96 dots an inch that gives 96 x 48.
  wmf.le32(0x9AC6CDD7u).le16(0).le16(0).le16(0).le16(1440).le16(720).le16(1440).le32(0).le16(0).zeros(32);
  // An icon states its sides in one byte each, where 0 stands for 256. The last two rows expect
  // the metafile type, which overrides the default of a row.
  CheckAll({
      {"icon", Icon(32, 32), ImageFormatIcon, PixelFormat32bppARGB, 32, 32},
      {"icon of 256", Icon(0, 0), ImageFormatIcon, PixelFormat32bppARGB, 256, 256},
      {"enhanced metafile", emf.build(), ImageFormatEMF, PixelFormat32bppRGB, 100, 50, Gdiplus::ImageTypeMetafile},
      {"placeable metafile", wmf.build(), ImageFormatWMF, PixelFormat32bppRGB, 96, 48, Gdiplus::ImageTypeMetafile},
  });
}

// The depths the picture conversion relies on.
TEST(GdipInspection, ColourDepths) {
  Started started;
  TempDir dir;
  // A depth is read out of the format value itself, so these checks hold only if the formats keep
  // their bits per pixel in the second byte: CMYK has to give 32 and 16-bit RGB 48.
  EXPECT_EQ(Depth(Inspect(dir.Write("a", Gif(20, 20))).pixelFormat), 8);
  EXPECT_EQ(Depth(Inspect(dir.Write("b", Jpeg(20, 20, 4))).pixelFormat), 32);
  EXPECT_EQ(Depth(Inspect(dir.Write("c", Png(20, 20, 16, 2))).pixelFormat), 48);
  EXPECT_EQ(Depth(Inspect(dir.Write("d", Jpeg(20, 20, 3))).pixelFormat), 24);
}

// What a file is called says nothing about what it holds.
TEST(GdipInspection, ContentNotName) {
  Started started;
  TempDir dir;
  // The name promises a JPEG, the bytes are a PNG, and the answer must follow the bytes.
  const Inspected png = Inspect(dir.Write("holiday.jpg", Png(7, 9, 8, 2)));
  ASSERT_EQ(png.status, Gdiplus::Ok);
  EXPECT_EQ(png.format, ImageFormatPNG);
  const Inspected jpeg = Inspect(dir.Write("noextension", Jpeg(7, 9, 3)));
  ASSERT_EQ(jpeg.status, Gdiplus::Ok);
  EXPECT_EQ(jpeg.format, ImageFormatJPEG);
  // The opposite case: a picture's extension on plain text must not be enough to make it an image.
  EXPECT_EQ(Inspect(dir.Write("clip.png", Builder().text("not a picture at all").build())).status,
            Gdiplus::UnknownImageFormat);
}

// Everything that is not a readable picture header: unknown kinds, videos, damage.
TEST(GdipInspection, NoImage) {
  // PNG knows the depths 1, 2, 4, 8 and 16, and RGB uses the last two only. The check values of
  // this file are right, so the depth itself has to be refused.
  Bytes badDepth = Png(4, 4, 3, 2);
  Bytes zeroWidth = Png(0, 4, 8, 2);
  // Colour type 3 without a PLTE chunk in front of the image data: the pixels would point into a
  // table that is not there.
  Bytes palettelessPalette = Png(4, 4, 8, 3);
  Bytes bmpBadBits = Bmp(4, 4, 7);
  Bytes bmpZeroHeight = Bmp(4, 0, 24);
  // Compression 1 is run-length coding of 8-bit pixels and contradicts 24 bits.
  Bytes bmpRleMismatch = Bmp(4, 4, 24, 1);
  // Bmp() still writes the usual 40 bytes of fields, so the stated header size of 20 is the only
  // fault.
  Bytes bmpHeaderSize = Bmp(4, 4, 24, 0, 20);
  // A scan follows directly on the start of the image. Once the scan is reached without a frame
  // header there is no size left to find.
  Bytes jpegNoFrame = Builder().u8(0xFF).u8(0xD8).u8(0xFF).u8(0xDA).be16(8).zeros(6).u8(0xFF).u8(0xD9).build();
  Bytes jpegZeroHeight = Jpeg(10, 0, 3);
  Bytes jpegTwoComponents = Jpeg(10, 10, 2);
  // A segment length includes its own two bytes, so 1 is impossible, and skipping by it would land
  // inside the length field.
  Bytes jpegBadLength = Builder().u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).be16(1).zeros(32).build();
  // Any number of 0xFF bytes may stand before a marker, but none comes here. The search has to end
  // with the file instead of running on.
  Bytes jpegAllFill = Builder().u8(0xFF).u8(0xD8).bytes(Bytes(5000, 0xFF)).build();
  // The end-of-file byte 0x3B follows the screen at once. A screen of 4 x 4 alone does not make a
  // picture.
  Bytes gifNoFrame = Builder().text("GIF89a").le16(4).le16(4).u8(0).u8(0).u8(0).u8(0x3B).build();
  Bytes tiffBadMagic = Tiff(false, {{256, kShort, 1, 10}, {257, kShort, 1, 20}});
  tiffBadMagic[2] = 43;  // the large-file variant
  // The width and photometric kind are there, tag 257 is not.
  Bytes tiffNoHeight = Tiff(false, {{256, kShort, 1, 10}, {262, kShort, 1, 1}});
  Bytes tiffDirectoryPastEnd = Tiff(true, {{256, kShort, 1, 10}, {257, kShort, 1, 20}});
  tiffDirectoryPastEnd[7] = 0xF0;
  Bytes iconBadOffset = Icon(16, 16);
  // Offset 18 holds the position of the icon's image. 0xFFFF puts it at 65,535 in a file of 62
  // bytes.
  iconBadOffset[18] = 0xFF;
  iconBadOffset[19] = 0xFF;

  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty file", {}},
      {"text", Builder().text("hello, world").build()},
      {"MPEG-4 video", Builder().be32(24).text("ftypisom").be32(0x200).text("isomiso2").zeros(64).build()},
      {"AVI video", Builder().text("RIFF").le32(1000).text("AVI LIST").zeros(64).build()},
      {"transport stream", Builder().u8(0x47).u8(0x40).u8(0x00).u8(0x10).zeros(184).u8(0x47).zeros(187).build()},
      {"Matroska video", Builder().u8(0x1A).u8(0x45).u8(0xDF).u8(0xA3).zeros(64).build()},
      {"program stream", Builder().be32(0x000001BA).zeros(64).build()},
      {"PNG with an impossible depth", badDepth},
      {"PNG of no width", zeroWidth},
      {"palette PNG without palette", palettelessPalette},
      {"BMP of 7 bits", bmpBadBits},
      {"BMP of no height", bmpZeroHeight},
      {"BMP run-length at 24 bits", bmpRleMismatch},
      {"BMP header of 20 bytes", bmpHeaderSize},
      {"JPEG without frame header", jpegNoFrame},
      {"JPEG of height 0", jpegZeroHeight},
      {"JPEG of two components", jpegTwoComponents},
      {"JPEG segment length 1", jpegBadLength},
      {"JPEG of fill bytes", jpegAllFill},
      {"GIF without frames", gifNoFrame},
      {"TIFF of the large-file variant", tiffBadMagic},
      {"TIFF without height", tiffNoHeight},
      {"TIFF directory past the end", tiffDirectoryPastEnd},
      {"icon pointing past the end", iconBadOffset},
  };
  Started started;
  TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The exact status matters: these files open and read well, so the answer must be an unknown
    // format and not a file error.
    EXPECT_EQ(Inspect(dir.Write("n" + std::to_string(i++), c.file)).status, Gdiplus::UnknownImageFormat);
  }
}

// Cut anywhere inside the part of the header that is read, a file is no image; whole, it
// is one.
TEST(GdipInspection, TruncatedHeaders) {
  // The needed length is the shortest beginning that still counts as an image. A plain BMP needs
  // its 14-byte header and 20 bytes more, up to the compression; masks must be there when the
  // compression calls for them. PNG needs its whole header chunk, JPEG the frame up to its
  // component count, and GIF everything through the frame's descriptor, 812 bytes. The TIFF row
  // gives its own strip entries, so that Tiff() adds none and the photometric entry stays last,
  // read for 8 + 2 of its bytes.
  const struct {
    const char* what;
    Bytes file;
    size_t needed;
  } cases[] = {
      {"BMP", Bmp(4, 4, 24), 14 + 20},
      {"BMP with masks", Bmp(4, 4, 16, 3, 40, {0xF800, 0x07E0, 0x001F}), 14 + 40 + 12},
      {"BMP core", Bmp(4, 4, 8, 0, 12), 14 + 12},
      {"PNG", Png(4, 4, 8, 2), 33},
      {"JPEG", Jpeg(4, 4, 3), 2 + 18 + 69 + 10},
      {"GIF", Gif(4, 4), 13 + 768 + 8 + 13 + 10},
      // The last entry is read up to its short value.
      {"TIFF",
       Tiff(false, {{256, kShort, 1, 10}, {257, kShort, 1, 20}, {273, kLong, 1, 200}, {279, kLong, 1, 1},
                    {262, kShort, 1, 1}}),
       8 + 2 + 12 * 4 + 10},
      {"icon", Icon(16, 16), 22 + 40},
  };
  Started started;
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the iterator arithmetic below, which would run past the end of a file shorter than
    // its stated need.
    ASSERT_LE(c.needed, c.file.size());
    // Only the needed bytes are written, not the whole picture. Success without any pixels behind
    // them shows that the length is sufficient, and the loop shows that nothing less is.
    EXPECT_EQ(Inspect(dir.Write("whole", Bytes(c.file.begin(), c.file.begin() + c.needed))).status, Gdiplus::Ok);
    // Tries every shorter length from the empty file up to one byte less than needed, so no single
    // missing byte can slip through.
    for (size_t n = 0; n < c.needed; ++n) {
      EXPECT_EQ(Inspect(dir.Write("cut", Bytes(c.file.begin(), c.file.begin() + n))).status,
                Gdiplus::UnknownImageFormat)
          << "cut at " << n;
    }
  }
}

}  // namespace
