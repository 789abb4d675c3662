// The forms an inspected picture is offered in, and the attributes announced for each.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "compat/base/hresult.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/server/conversion/ConverterFixture.h"
#include "tests/support/images/GifFixture.h"
#include "tests/support/images/PngFixture.h"
#include "tests/support/images/TiffFixture.h"

namespace convtest {
namespace {

using gdiptest::Bmp;
using gdiptest::Gif;
using gdiptest::Jpeg;
using gdiptest::Png;
using gdiptest::WholeBmp;

// A marker, not a real value: the tests copy the expected attributes and swap this text for the
// length of the file just written, so the tables need no sizes worked out by hand.
constexpr const char16_t* kSize = u"<size>";  // stands for the file's own size

// One expected entry of the listing: profile, MIME type and whether it is a conversion, then its
// attributes. Both are compared as whole sequences, so order counts as well as content.
struct Offered {
  Output output;
  Attributes attributes;
};

// The entries of `offered` stand in the order the listing must give them, the unconverted file
// first.
struct Source {
  const char* name;
  Bytes file;
  std::vector<Offered> offered;
};

// The width and height are those stored in the frame header, before any turning; the orientation
// travels in an Exif APP1 segment (marker 0xE1), and the JFIF segment is left out.
Bytes TurnedJpeg(int width, int height, int orientation) {
  jpeg_test::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.jfif = false;
  recipe.markers = {{0xE1, jpeg_test::ExifPayload(orientation)}};
  return jpeg_test::MakeJpeg(recipe);
}

// Reduced forms keep the proportions and round down. 1000x860 must fit 640x480, so the height
// decides: 1000 * 480 / 860 gives 558x480. 6000x4000 within 4096 gives 4096 * 4000 / 6000 =
// 2730.67, listed as 2730. Nothing is enlarged: the 800x600 GIF stays 800x600 as JPEG_MED.
// Converted forms are listed as 24 bits deep, whatever the source, and carry no size attribute.
TEST_F(ConverterTest, OutputsAndTheirAttributes) {
  const std::u16string png = u"image/png", jpeg = u"image/jpeg";
  const std::nullopt_t none = std::nullopt;
  const Source sources[] = {
      {"png 1000x860",
       Png(1000, 860, 8, 2),
       {{{none, png, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1000x860"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"1000x860"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"558x480"}}}}},
      {"jpeg 600x400",
       Jpeg(600, 400, 3),
       {{{u"JPEG_SM", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"600x400"}}}}},
      // One side over 4096 makes a picture over large: it is offered reduced.
      {"bmp 5000x3000, 8 bits",
       WholeBmp(5000, 3000, 8),
       {{{none, u"image/bmp", false}, {{u"size", kSize}, {u"colorDepth", u"8"}, {u"resolution", u"5000x3000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"4096x2457"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x384"}}}}},
      {"bmp 2000x1000",
       WholeBmp(2000, 1000, 24),
       {{{none, u"image/bmp", false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"2000x1000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"2000x1000"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x320"}}}}},
      {"gif 800x600",
       Gif(800, 600),
       {{{none, u"image/gif", false}, {{u"size", kSize}, {u"colorDepth", u"8"}, {u"resolution", u"800x600"}}},
        {{u"JPEG_MED", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"800x600"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x480"}}}}},
      {"jpeg 1000x700",
       Jpeg(1000, 700, 3),
       {{{u"JPEG_MED", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1000x700"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x448"}}}}},
      {"cmyk jpeg 5000x5000",
       Jpeg(5000, 5000, 4),
       {{{none, jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"32"}, {u"resolution", u"5000x5000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"4096x4096"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"480x480"}}}}},
      {"jpeg 5000x3000",
       Jpeg(5000, 3000, 3),
       {{{none, jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"5000x3000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"4096x2457"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x384"}}}}},
      {"jpeg 6000x4000",
       Jpeg(6000, 4000, 3),
       {{{none, jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"6000x4000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"4096x2730"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x426"}}}}},
      {"jpeg 4000x6000",
       Jpeg(4000, 6000, 3),
       {{{none, jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"4000x6000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"2730x4096"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"320x480"}}}}},
      {"jpeg panorama 12000x300",
       Jpeg(12000, 300, 3),
       {{{none, jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"12000x300"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"4096x102"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x16"}}}}},
      {"png panorama 12000x300",
       Png(12000, 300, 8, 2),
       {{{none, png, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"12000x300"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"4096x102"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x16"}}}}},
      // A sliver keeps a column: its small form is 1x480, never 0x480.
      {"png 1x1000",
       Png(1, 1000, 8, 2),
       {{{none, png, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1x1000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"1x1000"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"1x480"}}}}},
      // Stored as 1200x800 and turned upright by its orientation: the profile and the
      // unconverted form keep the stored size; a conversion serves the turned one.
      {"jpeg 1200x800, orientation 6",
       TurnedJpeg(1200, 800, 6),
       {{{u"JPEG_LRG", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1200x800"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"320x480"}}}}},
      {"jpeg 1200x800, orientation 3",
       TurnedJpeg(1200, 800, 3),
       {{{u"JPEG_LRG", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1200x800"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x426"}}}}},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    // The case name serves as the file name and has no extension, so the type has to come from the
    // content.
    const auto path = Write(s.name, s.file);
    const std::u16string size = compat::ToWide(static_cast<int64_t>(std::filesystem::file_size(path)));
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    SAFEARRAY* list = nullptr;
    // The list is asked for after a Load with 0, which is enough to list the forms; the tests that
    // need the pixels load with 1.
    ASSERT_EQ(converter.GetConversionList(&list), S_OK);
    ASSERT_NE(list, nullptr);
    std::vector<Output> expected;
    for (const Offered& o : s.offered) expected.push_back(o.output);
    EXPECT_EQ(ReadOutputs(list), expected);

    // The formats are used after the array is gone, so they are collected into owning pointers
    // before it is destroyed.
    std::vector<CComPtr<IMediaFormat>> formats = Formats(list);
    SafeArrayDestroy(list);
    // This has to stop the test on a mismatch, because the loop below indexes `s.offered` by the
    // position in `formats`.
    ASSERT_EQ(formats.size(), s.offered.size());
    for (size_t i = 0; i < formats.size(); ++i) {
      Attributes want = s.offered[i].attributes;
      // The binding is by reference, so the marker is replaced in the copy `want` while the table
      // stays as it is.
      for (auto& [name, value] : want)
        if (value == kSize) value = size;
      SAFEARRAY* attributes = nullptr;
      // The call takes over one reference to the output. Detach gives it up without releasing it;
      // passing the pointer while still owning it would release the object twice.
      ASSERT_EQ(converter.GetResAttributes(formats[i].Detach(), &attributes), S_OK) << i;
      EXPECT_EQ(ReadAttributes(attributes), want) << i;
      SafeArrayDestroy(attributes);
    }
  }
}

// What the decode would refuse is offered only as the file, at its true size: converted
// forms of it could never be served.
TEST_F(ConverterTest, FormsTheDecodeWouldRefuseAreNotOffered) {
  // The TIFF field type for 16-bit values, the second number of each entry below.
  constexpr uint16_t kShort = 3;
  // Fills the value field of the one entry whose values do not fit there: five 16-bit depths take
  // ten bytes and the field has four, so they are passed to the Tiff call apart.
  constexpr uint32_t kOut = 0xFFFFFFFFu;
  Bytes twelveBit = Jpeg(2000, 1000, 3);
  // A baseline frame header is FF C0, two bytes of length, then the precision, hence the offset of
  // 4. The search can run over the whole file: within the coded data an FF byte is followed by a
  // stuffed 00 or a restart marker, so FF C0 does not turn up there by chance.
  for (size_t i = 2; i + 4 < twelveBit.size(); ++i) {
    if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) twelveBit[i + 4] = 12;  // the frame's precision
  }
  // Each case expects exactly one entry, the file itself. A depth of -1 goes with the pictures
  // whose format is not read at all; those that are merely too large keep their real depth. The
  // 12-bit JPEG still gets the profile JPEG_LRG, since 2000x1000 is within 4096x4096 and the file
  // is not being converted.
  const struct {
    const char* name;
    Bytes file;
    Output output;
    Attributes attributes;
  } cases[] = {
      {"png 11000x11000, over the pixel limit", Png(11000, 11000, 8, 2), {std::nullopt, u"image/png", false},
       {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"11000x11000"}}},
      {"bmp 70000x100, a side over the limit", WholeBmp(70000, 100, 24), {std::nullopt, u"image/bmp", false},
       {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"70000x100"}}},
      {"jpeg 20000x20000", Jpeg(20000, 20000, 3), {std::nullopt, u"image/jpeg", false},
       {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"20000x20000"}}},
      // Past the codec's own bound on a side: a picture no decoder here reads, of no depth.
      {"jpeg 65535x65535", Jpeg(65535, 65535, 3), {std::nullopt, u"image/jpeg", false},
       {{u"size", kSize}, {u"colorDepth", u"-1"}, {u"resolution", u"65535x65535"}}},
      {"tiff of 16-bit inks and alpha",
       gdiptest::Tiff(false, {{256, kShort, 1, 300}, {257, kShort, 1, 200}, {258, kShort, 5, kOut},
                              {262, kShort, 1, 5}, {277, kShort, 1, 5}, {338, kShort, 1, 2}},
                      {16, 16, 16, 16, 16}),
       {std::nullopt, u"image/tiff", false},
       {{u"size", kSize}, {u"colorDepth", u"-1"}, {u"resolution", u"300x200"}}},
      {"bmp of alpha bit fields", Bmp(300, 200, 32, 6, 40, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
       {std::nullopt, u"image/bmp", false},
       {{u"size", kSize}, {u"colorDepth", u"-1"}, {u"resolution", u"300x200"}}},
      {"bmp with a 44-byte header", Bmp(300, 200, 24, 0, 44), {std::nullopt, u"image/bmp", false},
       {{u"size", kSize}, {u"colorDepth", u"-1"}, {u"resolution", u"300x200"}}},
      {"tiff in the old JPEG form",
       gdiptest::Tiff(false, {{256, kShort, 1, 300}, {257, kShort, 1, 200}, {258, kShort, 1, 8},
                              {259, kShort, 1, 6}, {262, kShort, 1, 6}, {277, kShort, 1, 3}}),
       {std::nullopt, u"image/tiff", false},
       {{u"size", kSize}, {u"colorDepth", u"-1"}, {u"resolution", u"300x200"}}},
      {"jpeg of 12-bit samples", twelveBit, {u"JPEG_LRG", u"image/jpeg", false},
       {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"2000x1000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Write("refused", c.file);
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(converter.GetConversionList(&list), S_OK);
    // Comparing with a list of one also fails when a converted form follows the right first entry.
    EXPECT_EQ(ReadOutputs(list), std::vector<Output>{c.output});
    std::vector<CComPtr<IMediaFormat>> formats = Formats(list);
    SafeArrayDestroy(list);
    ASSERT_EQ(formats.size(), 1u);
    Attributes want = c.attributes;
    for (auto& [name, value] : want)
      if (value == kSize) value = compat::ToWide(static_cast<int64_t>(std::filesystem::file_size(path)));
    SAFEARRAY* attributes = nullptr;
    ASSERT_EQ(converter.GetResAttributes(formats[0].Detach(), &attributes), S_OK);
    EXPECT_EQ(ReadAttributes(attributes), want);
    SafeArrayDestroy(attributes);
  }
}

// A GIF of one frame of `width` x `height` at (left, top) on a screen of `screenWidth` x
// `screenHeight`, written by giflib, then given `comment` bytes of comment before the frame.
Bytes GifWithFrame(int screenWidth, int screenHeight, int left, int top, int width, int height,
                   size_t comment = 0, bool colours = true) {
  haulserv::fixture::GifRecipe r;
  // A screen side of 0 is not given to the recipe: it gets a screen that just holds the frame, and
  // the header is overwritten further down. For a frame of 800x600 at (5, 5) that is 805x605.
  r.width = screenWidth > 0 ? screenWidth : left + width;
  r.height = screenHeight > 0 ? screenHeight : top + height;
  r.globalMap = {{255, 0, 0}, {0, 0, 255}};
  haulserv::fixture::GifFrame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  // Each pixel is index 1, the second colour of the table, blue.
  f.pixels.assign(size_t(width) * size_t(height), 1);
  r.frames = {f};
  Bytes gif = haulserv::fixture::MakeGif(r);
  // The signature takes 6 bytes and the screen descriptor 7; the two colours of 3 bytes each
  // follow, so the first block starts at 19.
  const size_t afterTables = 13 + 3 * 2;
  // The top bit says that a global table is present, and the low three bits hold n for 2^(n+1)
  // colours, so 0 means two. With any other table the offsets used below would point at the wrong
  // bytes.
  EXPECT_EQ(gif[10] & 0x87, 0x80);  // a global table of two colours
  // The screen size is stored low byte first, the width at 6 and the height at 8. This is where a
  // side of 0 gets into the file.
  gif[6] = uint8_t(screenWidth);
  gif[7] = uint8_t(screenWidth >> 8);
  gif[8] = uint8_t(screenHeight);
  gif[9] = uint8_t(screenHeight >> 8);
  // The flag and the six bytes of the table must go together: with the flag cleared and the bytes
  // left, a reader would take the colours for blocks.
  if (!colours) {
    gif[10] &= 0x7F;
    gif.erase(gif.begin() + 13, gif.begin() + long(afterTables));
  }
  if (comment > 0) {
    // A comment extension is 21 FE, then sub-blocks of at most 255 bytes, each after its length
    // byte, then a zero. 70,000 bytes make 274 full sub-blocks and one of 130, so 70,278 bytes
    // stand before the frame.
    Bytes block = {0x21, 0xFE};
    // This `left` counts the comment bytes still to write and hides the frame's position of the
    // same name, which is no longer needed here.
    for (size_t left = comment; left > 0;) {
      const size_t n = std::min<size_t>(left, 255);
      block.push_back(uint8_t(n));
      block.resize(block.size() + n, 'c');
      left -= n;
    }
    block.push_back(0);
    // Without the colour table the blocks begin right after the 13 header bytes.
    const size_t at = colours ? afterTables : 13;
    gif.insert(gif.begin() + long(at), block.begin(), block.end());
  }
  return gif;
}

// A real picture file, its rows as the header promises, but `kept` bytes of them.
Bytes BmpWithPixels(int32_t width, int32_t height, size_t kept) {
  Bytes bmp = Bmp(width, height, 24);
  // Cuts the file back to its 14-byte file header and 40-byte info header, so that exactly `kept`
  // pixel bytes follow. A row of 1000 pixels is 3000 bytes and needs no padding: 3072 bytes are
  // one row and a bit, 3,000,000 are all the rows.
  bmp.resize(14 + 40);
  bmp.resize(bmp.size() + kept, 0x40);
  return bmp;
}

// The JPEG without the code tables given before its first scan.
Bytes WithoutFirstCodeTables(Bytes jpeg) {
  // Walks the segments from just after the start marker to the first scan (DA). Tables that a
  // progressive file gives between later scans are therefore kept. It relies on each segment
  // before the scan having a length field.
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA;) {
    // The length is stored high byte first and counts its own two bytes but not the marker, so a
    // segment takes 2 + length bytes: a length of 31 means 33 bytes.
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xC4) {
      // `at` does not move after an erase, because the next segment has slid into its place;
      // stepping on would skip one of two tables in a row.
      jpeg.erase(jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    } else {
      at += 2 + length;
    }
  }
  return jpeg;
}

// What the listing promises, the decode gives: a converted form is listed only for a picture
// the decode reads at the listed size; one whose header already shows the decode failing is
// offered only as it is. The header read steps over what comes before the size, however much.
TEST_F(ConverterTest, TheListingAgreesWithTheDecode) {
  jpeg_test::Recipe manyXmp;
  manyXmp.width = 900;
  manyXmp.height = 700;
  // The most one segment can carry: with its two length bytes it reaches 65535, the largest 16-bit
  // length. With the markers, 270 of them put about 17.7 million bytes before the frame header.
  Bytes xmp(65533, ' ');
  const std::string xmpName = "http://ns.adobe.com/xap/1.0/";
  std::copy(xmpName.begin(), xmpName.end(), xmp.begin());
  for (int i = 0; i < 270; ++i) manyXmp.markers.push_back({0xE1, xmp});

  haulserv::fixture::PngRecipe longText;
  longText.width = 900;
  longText.height = 700;
  longText.texts = {{"Comment", std::string(17u << 20, 'x')}};

  // Neither side is a multiple of 16, so the last column and row of the 19 by 13 tiles are only
  // partly covered by the picture.
  haulserv::fixture::TiffRecipe tiles;
  tiles.width = 300;
  tiles.height = 200;
  tiles.tileWidth = 16;
  tiles.tileLength = 16;
  haulserv::fixture::TiffRecipe jpegTiles = tiles;
  jpegTiles.compression = COMPRESSION_JPEG;
  jpegTiles.photometric = PHOTOMETRIC_YCBCR;
  const Bytes jpegTiled = haulserv::fixture::MakeTiff(jpegTiles);
  Bytes tablesPastTheEnd = jpegTiled;
  // The entry now claims 300 bytes of tables starting 100 bytes before the end of the file, so the
  // last 200 lie outside it.
  EXPECT_TRUE(haulserv::fixture::SetTiffEntry(tablesPastTheEnd, TIFFTAG_JPEGTABLES, 300,
                                              uint32_t(jpegTiled.size() - 100)));
  // Written with a valid predictor first, so that the file has a predictor entry to overwrite with
  // a value that means nothing.
  haulserv::fixture::TiffRecipe predicted = tiles;
  predicted.compression = COMPRESSION_LZW;
  predicted.predictor = PREDICTOR_HORIZONTAL;
  Bytes unknownPredictor = haulserv::fixture::MakeTiff(predicted);
  EXPECT_TRUE(haulserv::fixture::SetTiffEntry(unknownPredictor, TIFFTAG_PREDICTOR, 1, 65535));

  jpeg_test::Recipe progressive;
  progressive.width = 900;  // larger than the smallest JPEG profile: converted forms are offered
  progressive.height = 700;
  progressive.progressive = true;
  jpeg_test::Recipe sequential = progressive;
  sequential.progressive = false;

  haulserv::fixture::TiffRecipe fax = tiles;
  fax.compression = COMPRESSION_CCITTFAX4;
  fax.photometric = PHOTOMETRIC_MINISWHITE;
  fax.samples = 1;
  fax.bits = 1;
  // Group 4 codes one-bit rows, so the alpha gets a plane of its own instead of being interleaved
  // with the grey.
  haulserv::fixture::TiffRecipe faxWithAlpha = fax;
  faxWithAlpha.photometric = PHOTOMETRIC_MINISBLACK;
  faxWithAlpha.samples = 2;
  faxWithAlpha.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  faxWithAlpha.planar = PLANARCONFIG_SEPARATE;
  const Bytes faxAlphaPlanes = haulserv::fixture::MakeTiff(faxWithAlpha);
  Bytes faxEightBits = faxAlphaPlanes;
  // Only the header changes: the planes are still one-bit fax data while the entry says 8 bits, a
  // pairing that Group 4 cannot have.
  EXPECT_TRUE(haulserv::fixture::SetTiffEntry(faxEightBits, TIFFTAG_BITSPERSAMPLE, 1, 8));

  // The size is checked for the refused files as well, since it comes from the header. The frame
  // of 40x30 at +10+10 ends at 50x40, outside its 20x20 screen, while the 10x10 one ends exactly
  // at the edge. A 0x0 screen takes its size from the frame: 5 + 800 by 5 + 600. Losing the first
  // code tables ruins a progressive JPEG but not a sequential one.
  const struct {
    const char* name;
    Bytes file;
    bool converted;  // converted forms listed, and the decode gives them
    int32_t width, height;
  } cases[] = {
      {"bmp of 1000x1000 with 3 KB of rows", BmpWithPixels(1000, 1000, 3072), false, 1000, 1000},
      {"bmp of 1000x1000 with all its rows", BmpWithPixels(1000, 1000, 3000u * 1000u), true, 1000, 1000},
      {"gif, a 40x30 frame at +10+10 on a 20x20 screen", GifWithFrame(20, 20, 10, 10, 40, 30), false, 20, 20},
      {"gif, a 10x10 frame at +10+10 on a 20x20 screen", GifWithFrame(20, 20, 10, 10, 10, 10), true, 20, 20},
      {"gif without any colour table", GifWithFrame(20, 20, 0, 0, 20, 20, 0, false), false, 20, 20},
      {"gif of a 0x0 screen after a 70,000-byte comment", GifWithFrame(0, 0, 5, 5, 800, 600, 70000), true, 805,
       605},
      {"jpeg after 270 APP1 segments of 64 KiB", jpeg_test::MakeJpeg(manyXmp), true, 900, 700},
      {"png after a 17 MiB text chunk", haulserv::fixture::MakePng(longText), true, 900, 700},
      {"tiff of uncompressed 16x16 tiles", haulserv::fixture::MakeTiff(tiles), true, 300, 200},
      {"tiff of JPEG tiles", jpegTiled, true, 300, 200},
      {"tiff of JPEG tiles whose tables lie past the end", tablesPastTheEnd, false, 300, 200},
      {"tiff of LZW tiles of predictor 65535", unknownPredictor, false, 300, 200},
      {"tiff of CCITT Group 4 tiles of 1-bit grey", haulserv::fixture::MakeTiff(fax), true, 300, 200},
      {"tiff of CCITT Group 4 tiles of 8-bit grey and alpha planes", faxEightBits, false, 300, 200},
      {"jpeg progressive", jpeg_test::MakeJpeg(progressive), true, 900, 700},
      {"jpeg progressive without code tables", WithoutFirstCodeTables(jpeg_test::MakeJpeg(progressive)), false,
       900, 700},
      {"jpeg sequential without code tables", WithoutFirstCodeTables(jpeg_test::MakeJpeg(sequential)), true, 900,
       700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Write("listed", c.file);
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    int32_t width = 0, height = 0;
    ASSERT_EQ(converter.GetResolution(&width, &height), S_OK);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(converter.GetConversionList(&list), S_OK);
    const std::vector<Output> outputs = ReadOutputs(list);
    SafeArrayDestroy(list);
    ASSERT_FALSE(outputs.empty());
    EXPECT_FALSE(outputs[0].converted);
    // The first entry is the file itself, so a second one means that conversions are offered.
    EXPECT_EQ(outputs.size() > 1, c.converted);

    // A separate object does the decoding, so nothing the listing left behind can affect its
    // outcome.
    CImageConverter decoder;
    const HRESULT decoded = decoder.Load(PathVariant(path), 1);
    // The heart of the test: the decode must succeed exactly when conversions were listed. Listing
    // too little fails here just as listing too much does.
    EXPECT_EQ(SUCCEEDED(decoded), c.converted) << std::hex << decoded;
    if (SUCCEEDED(decoded)) {
      ASSERT_EQ(decoder.GetResolution(&width, &height), S_OK);
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
}

// Crafted headers: a size that cannot be stated is no picture; every other one is published
// as it is, never negative.
TEST_F(ConverterTest, CraftedHeaderSizes) {
  constexpr uint16_t kShort = 3, kLong = 4;
  // The sizes sit on both sides of what a signed 32-bit number holds. A BMP height of INT_MIN has
  // no positive counterpart, while -INT_MAX has one. A TIFF height of 2^32-2 would read as -2 if
  // it were merely cast. `outputs` is 1 where only the file itself is offered, 2 where a
  // conversion joins it, and 0 where the load fails.
  const struct {
    const char* name;
    Bytes file;
    HRESULT load;
    int32_t width, height;
    size_t outputs;
  } cases[] = {
      {"bmp height INT_MIN", Bmp(10, INT32_MIN, 24), E_FAIL, 0, 0, 0},
      {"bmp top-down, height -100", WholeBmp(200, -100, 24), S_OK, 200, 100, 2},
      {"bmp top-down, height -INT_MAX", Bmp(10, -INT32_MAX, 24), S_OK, 10, INT32_MAX, 1},
      {"bmp width 0", Bmp(0, 10, 24), E_FAIL, 0, 0, 0},
      {"tiff width 2^31", gdiptest::Tiff(false, {{256, kLong, 1, 0x80000000u}, {257, kShort, 1, 4}}), E_FAIL, 0, 0, 0},
      {"tiff height 2^32-2", gdiptest::Tiff(true, {{256, kShort, 1, 4}, {257, kLong, 1, 0xFFFFFFFEu}}), E_FAIL, 0, 0,
       0},
      {"tiff width 2^31-1", gdiptest::Tiff(false, {{256, kLong, 1, 0x7FFFFFFFu}, {257, kShort, 1, 4}}), S_OK,
       INT32_MAX, 4, 1},
      {"png width 2^31", Png(0x80000000u, 4, 8, 2), E_FAIL, 0, 0, 0},
      {"png height 2^31-1", Png(4, 0x7FFFFFFFu, 8, 2), S_OK, 4, INT32_MAX, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Write("crafted", c.file);
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(path), 0), c.load);
    if (FAILED(c.load)) {
      SAFEARRAY* list = nullptr;
      // A failed load leaves the converter answering as one that has loaded nothing.
      EXPECT_EQ(converter.GetConversionList(&list), E_INVALIDARG);
      continue;
    }
    // Starting from -1 shows up a call that succeeds without setting the size.
    int32_t width = -1, height = -1;
    ASSERT_EQ(converter.GetResolution(&width, &height), S_OK);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(converter.GetConversionList(&list), S_OK);
    std::vector<CComPtr<IMediaFormat>> formats = Formats(list);
    SafeArrayDestroy(list);
    EXPECT_EQ(formats.size(), c.outputs);
    for (CComPtr<IMediaFormat>& format : formats) {
      SAFEARRAY* attributes = nullptr;
      ASSERT_EQ(converter.GetResAttributes(format.Detach(), &attributes), S_OK);
      // The published text is checked apart from GetResolution, because a size could still turn
      // negative while being written out.
      for (const auto& [name, value] : ReadAttributes(attributes))
        if (name == u"resolution") {
          EXPECT_EQ(value.find(u'-'), std::u16string::npos);
        }
      SafeArrayDestroy(attributes);
    }
  }
}

// An icon loads, but no form of it is offered: the listing fails with E_FAIL, which sets it apart
// from the E_INVALIDARG for nothing loaded or no out-argument.
TEST_F(ConverterTest, ASourceOfNoOfferedTypeHasNoList) {
  const auto icon = Write("a.ico", gdiptest::Icon(16, 16));
  CImageConverter converter;
  // A non-null start value, never dereferenced, so that the null check below shows the
  // out-argument was cleared and not merely left alone.
  SAFEARRAY* list = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(converter.GetConversionList(&list), E_INVALIDARG);  // nothing loaded
  ASSERT_EQ(converter.Load(PathVariant(icon), 0), S_OK);
  EXPECT_EQ(converter.GetConversionList(&list), E_FAIL);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(converter.GetConversionList(nullptr), E_INVALIDARG);
}

// A failure to create a format object leaves the listing as a _com_error exception, not as a
// returned code, and the caller's pointer stays null, so there is nothing to free.
TEST_F(ConverterTest, AnOutsideObjectThatCannotBeMadeReachesTheCaller) {
  const auto path = Write("a.png", Png(1000, 860, 8, 2));
  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
  // Set after the load, so the failure can only arise while the list is being built.
  components.formats->failWith = E_OUTOFMEMORY;
  SAFEARRAY* list = nullptr;
  try {
    converter.GetConversionList(&list);
    ADD_FAILURE() << "no error raised";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
  }
  EXPECT_EQ(list, nullptr);
}

TEST_F(ConverterTest, TheAttributeCallReleasesTheOutputOnEveryPath) {
  const auto path = Write("a.png", Png(100, 80, 8, 2));
  auto output = doubles::New<doubles::MediaFormat>();
  output->mimeType = u"image/png";
  // The count before any call. Each case adds one reference and expects the call to bring the
  // count back to this, whether it succeeds or fails.
  const ULONG held = output->Refs();

  struct Case {
    const char* name;
    bool loaded;
    bool withOut;
    HRESULT nameValueFailure;
    HRESULT result;
  } cases[] = {
      {"nothing loaded", false, true, S_OK, E_INVALIDARG},
      {"no out-argument", true, false, S_OK, E_INVALIDARG},
      {"no name/value object", true, true, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {"success", true, true, S_OK, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh converter for each case, so that "nothing loaded" does not inherit a picture.
    CImageConverter converter;
    if (c.loaded) {
      ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    }
    // Set in every round, which also clears the failure of the round before. The last case leaves
    // it at S_OK, so the null-output check after the loop meets no injected error.
    nameValues->failWith = c.nameValueFailure;
    SAFEARRAY* attributes = nullptr;
    output->AddRef();  // the reference the call takes over
    EXPECT_EQ(converter.GetResAttributes(output, c.withOut ? &attributes : nullptr), c.result);
    EXPECT_EQ(output->Refs(), held);
    // An array is handed out exactly on success; on failure the caller has nothing to destroy.
    EXPECT_EQ(attributes != nullptr, SUCCEEDED(c.result));
    if (attributes) SafeArrayDestroy(attributes);
  }

  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
  SAFEARRAY* attributes = nullptr;
  EXPECT_EQ(converter.GetResAttributes(nullptr, &attributes), E_POINTER);
  EXPECT_EQ(attributes, nullptr);
}

// A 16-bit BMP with an alpha mask in its header is listed with its converted forms and keeps
// its alpha in them as a 32-bit one does: the transparent half comes out white, stretched or
// not, and the opaque half keeps its colour. Without an alpha mask the picture is opaque.
TEST_F(ConverterTest, SixteenBitBmpAlphaIsSeenOverWhite) {
  // The masks are in the order red, green, blue, alpha. In the first layout 0x8000 is the single
  // alpha bit; in the last the same bit belongs to no channel.
  const uint32_t argb1555[4] = {0x7C00, 0x03E0, 0x001F, 0x8000};
  const uint32_t argb4444[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
  const uint32_t rgb555[4] = {0x7C00, 0x03E0, 0x001F, 0};
  // With ARGB1555, 0x7C00 is full red with alpha 0, and 0x83E0 is full green with the alpha bit
  // set. Under RGB555 the same 0x7C00 is plain opaque red, so the left half must stay red instead
  // of turning white.
  const struct {
    const char* what;
    uint32_t headerSize;
    const uint32_t* masks;
    uint16_t left, right;  // stored pixels: red (transparent where there is alpha), opaque green
    uint32_t leftSeen;     // 0xRRGGBB in the JPEG
  } cases[] = {
      {"V4 ARGB1555", 108, argb1555, 0x7C00, 0x83E0, 0xFFFFFF},
      {"V5 ARGB1555", 124, argb1555, 0x7C00, 0x83E0, 0xFFFFFF},
      {"V4 ARGB4444", 108, argb4444, 0x0F00, 0xF0F0, 0xFFFFFF},
      {"V5 ARGB4444", 124, argb4444, 0x0F00, 0xF0F0, 0xFFFFFF},
      {"V5 RGB555 without alpha mask", 124, rgb555, 0x7C00, 0x83E0, 0xFF0000},
  };
  for (const auto& c : cases) {
    // 800x800 exceeds 640x480 and is reduced to 480x480; 400x400 fits and keeps its size. The two
    // go through the stretched and the unstretched path.
    for (const int32_t size : {800, 400}) {
      SCOPED_TRACE(std::string(c.what) + (size == 800 ? ", stretched" : ", encoded as it is"));
      const uint32_t* m = c.masks;
      // Compression 3 means that the header's masks say where the channels lie.
      Bytes file = Bmp(size, size, 16, 3, c.headerSize, {m[0], m[1], m[2], m[3]});
      // Makes the pixels start right after the header, whatever its length. The rows take 1600 or
      // 800 bytes, multiples of four, so the loops add no padding, and as the rows are all alike
      // their order does not matter.
      file.resize(14 + c.headerSize);
      for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
          const uint16_t v = x < size / 2 ? c.left : c.right;
          file.push_back(uint8_t(v));
          file.push_back(uint8_t(v >> 8));
        }
      }
      const auto path = Write("alpha16.bmp", file);

      CImageConverter lister;
      ASSERT_EQ(lister.Load(PathVariant(path), 0), S_OK);
      SAFEARRAY* list = nullptr;
      ASSERT_EQ(lister.GetConversionList(&list), S_OK);
      const std::vector<Output> outputs = ReadOutputs(list);
      SafeArrayDestroy(list);
      EXPECT_NE(std::find(outputs.begin(), outputs.end(), Output{u"JPEG_SM", u"image/jpeg", true}),
                outputs.end());

      CImageConverter converter;
      // The conversion needs the decoded pixels, hence the load with 1; Convert then prepares the
      // bytes that Read hands out piece by piece.
      ASSERT_EQ(converter.Load(PathVariant(path), 1), S_OK);
      ASSERT_EQ(converter.Convert(u"image/jpeg", u"JPEG_SM"), S_OK);
      Bytes served;
      uint8_t buffer[4096];
      // Read gives the number of bytes copied, and the loop ends at zero or a negative result.
      for (int32_t n; (n = converter.Read(buffer, sizeof buffer)) > 0;)
        served.insert(served.end(), buffer, buffer + n);
      const auto result = Write("served.jpg", served);
      TImage* loaded = nullptr;
      ASSERT_EQ(LoadImageFile(gdiptest::Wide(result).c_str(), &loaded, kAllImageFormats), S_OK);
      // Takes ownership of the raw pointer, so the picture is freed even when a later check ends
      // the test.
      const std::unique_ptr<TImage> decoded(loaded);
      const int32_t middle = decoded->GetHeight() / 2;
      const uint8_t* row = decoded->GetScanlineConst(middle);
      const int32_t step = decoded->GetBitCount() / 8;
      // A quarter and three quarters of the way across, columns 120 and 360 of 480, lie well away
      // from the border at 240, where JPEG coding and stretching mix the colours.
      const uint8_t* left = row + step * (decoded->GetWidth() / 4);
      const uint8_t* right = row + step * (decoded->GetWidth() * 3 / 4);
      // The bytes of a pixel run blue, green, red, so byte k matches bits 8k and up of 0xRRGGBB:
      // for 0xFF0000 only byte 2 is 255. The right half is green, byte 1. The margin of 8 allows
      // for the loss in JPEG coding.
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(left[k], (c.leftSeen >> (8 * k)) & 0xFF, 8) << "left, byte " << k;
        EXPECT_NEAR(right[k], k == 1 ? 255 : 0, 8) << "right, byte " << k;
      }
    }
  }
}

}  // namespace
}  // namespace convtest
