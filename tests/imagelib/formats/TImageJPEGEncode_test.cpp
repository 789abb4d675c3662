/*
 * Encodes pictures with TImageJPEG into memory and checks the result on two levels: the marker
 * segments byte by byte, and the picture after decoding it again. Most tests paint an image, pass
 * it to one helper that saves it with a given encoder, then split the bytes into segments or load
 * the Exif block from them. Quantisation tables are compared with those the JPEG library makes
 * itself, so a wrong quality shows exactly. Further tests cover Exif texts and their fallbacks,
 * thumbnails, reuse of an existing Exif block, other bit depths and streams that stop accepting
 * data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/JpegTestSupport.h"
#include "compat/base/hresult.h"
#include "compat/base/types.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/ExifDateTime.h"
#include "imagelib/formats/TImageJPEG.h"
#include "tests/imagelib/formats/FormatTestSupport.h"

#include <jpeglib.h>

using namespace jpeg_test;

namespace {

// The tests here make a new encoder for each call and do not delete it themselves. A failed save
// is recorded but does not stop the test, so the returned bytes may then be empty or cut short.
Bytes Encode(TImage& image, TImageJPEG* encoder, HRESULT* result = nullptr) {
  TStreamMemory s;
  HRESULT hr = image.SaveToStream(encoder, &s, true);
  if (result) *result = hr;
  EXPECT_EQ(hr, S_OK);
  return Bytes(s.GetData(), s.GetData() + s.GetSize());
}

// A 24-bit picture of four quadrants.
void Paint(TImage& image, int w, int h) {
  // ASSERT_TRUE leaves only this function; a calling test goes on after a failure here.
  ASSERT_TRUE(image.Create(w, h, 24));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      Quadrants(w, h, x, y, rgb);
      uint8_t* p = image.GetScanline(y) + 3 * x;
      // The quadrant colour comes as red, green, blue, while a scanline stores blue first.
      p[0] = rgb[2];
      p[1] = rgb[1];
      p[2] = rgb[0];
    }
  }
}

// The Exif block of a written file (empty when it has none).
std::unique_ptr<TExifTagManager> LoadedExif(const Bytes& jpeg) {
  // The checks here are EXPECT ones because ASSERT cannot be used in a function that returns a
  // value. Without an APP1 segment the caller gets a manager with nothing loaded, never a null
  // pointer.
  auto m = std::make_unique<TExifTagManager>();
  const auto app1 = Find(Segments(jpeg), 0xE1);
  EXPECT_TRUE(app1.has_value());
  if (app1) {
    EXPECT_TRUE(m->Load(app1->payload.data(), app1->payload.size()));
  }
  return m;
}

// A tag that cannot be found as text reads as <missing>, which keeps it apart from a tag that is
// present with an empty text.
std::string Ascii(const TExifTagIFD* dir, uint16_t tag) {
  const auto* e = ExifTagAs<TExifTagAscii>(dir ? dir->Find(tag, true) : nullptr);
  return e ? std::string(static_cast<const char*>(e->GetData())) : std::string("<missing>");
}

// The quantisation table the codec makes for a quality, in the order a file stores it.
std::vector<int> ExpectedTable(int quality, int which) {
  // Entry i is the row-by-row index of the i-th stored coefficient: the third one stored is index
  // 8, the start of the second row. The library keeps its tables row by row and a file stores them
  // in this zigzag order.
  static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before the compressor is created, since creation already
  // reports errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  // The colour space must be set before jpeg_set_defaults, which chooses its settings from it.
  c.input_components = 3;
  jpeg_set_defaults(&c);
  // TRUE caps the entries at 255, so each fits the single byte a baseline file gives it.
  jpeg_set_quality(&c, quality, TRUE);
  std::vector<int> table;
  for (int i = 0; i < 64; ++i) table.push_back(c.quant_tbl_ptrs[which]->quantval[kZigzag[i]]);
  jpeg_destroy_compress(&c);
  return table;
}

// The tables of all DQT segments of a file, by table number.
std::vector<std::vector<int>> FileTables(const Bytes& jpeg) {
  std::vector<std::vector<int>> tables(4);
  for (const Segment& s : Segments(jpeg)) {
    if (s.marker != 0xDB) continue;
    // One segment may carry several tables, each a number byte and 64 one-byte values, hence steps
    // of 65. A table the file does not define stays empty and so compares unequal to an expected
    // one.
    for (size_t at = 0; at + 65 <= s.payload.size(); at += 65) {
      const int number = s.payload[at] & 0x0F;
      tables[number].assign(s.payload.begin() + long(at) + 1, s.payload.begin() + long(at) + 65);
    }
  }
  return tables;
}

TEST(JpegEncode, DefaultWritesExifFirstWithTablesAndSampling) {
  TImage image;
  Paint(image, 400, 300);
  const Bytes jpeg = Encode(image, new TImageJPEG);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // Straight after the start marker FF D8 comes FF E1, the Exif segment, and no JFIF segment
  // appears anywhere.
  EXPECT_EQ(jpeg[2], 0xFF);
  EXPECT_EQ(jpeg[3], 0xE1);
  const auto segments = Segments(jpeg);
  EXPECT_FALSE(Find(segments, 0xE0));
  EXPECT_EQ(0, std::memcmp(segments[0].payload.data(), "Exif\0\0", 6));

  // Baseline frame, 4:2:2: component 1 sampled 2 x 1, the others 1 x 1.
  const auto sof = Find(segments, 0xC0);
  ASSERT_TRUE(sof.has_value());
  ASSERT_EQ(sof->payload.size(), 6u + 3 * 3);
  EXPECT_EQ(sof->payload[0], 8);
  // Sizes are stored high byte first: 300 is 0x01 0x2C.
  EXPECT_EQ((sof->payload[1] << 8) | sof->payload[2], 300);
  EXPECT_EQ((sof->payload[3] << 8) | sof->payload[4], 400);
  EXPECT_EQ(sof->payload[5], 3);
  // Six bytes of precision, size and component count come first, then three per component: id,
  // sampling, table number. The sampling bytes are therefore at 7, 10 and 13, with the horizontal
  // factor in the high half.
  EXPECT_EQ(sof->payload[7], 0x21);
  EXPECT_EQ(sof->payload[10], 0x11);
  EXPECT_EQ(sof->payload[13], 0x11);
  const auto tables = FileTables(jpeg);
  EXPECT_EQ(tables[0], ExpectedTable(84, 0));
  EXPECT_EQ(tables[1], ExpectedTable(84, 1));

  // The thumbnail: 160 x 120, quality 70, no header of its own.
  const auto exifBlock = LoadedExif(jpeg);
  TExifTagManager& exif = *exifBlock;
  ASSERT_NE(exif.GetThumbnailStream(), nullptr);
  TStreamMemory* thumbStream = exif.GetThumbnailStream();
  const Bytes thumb(thumbStream->GetData(), thumbStream->GetData() + thumbStream->GetSize());
  // A table segment directly after the start marker means that the thumbnail carries neither a
  // JFIF nor an Exif header.
  EXPECT_EQ(thumb[2], 0xFF);
  EXPECT_EQ(thumb[3], 0xDB);
  EXPECT_EQ(FileTables(thumb)[0], ExpectedTable(70, 0));
  TImageJPEG t;
  ASSERT_EQ(t.Decode(thumb.data(), thumb.size(), 0, nullptr), S_OK);
  EXPECT_EQ(t.GetWidth(), 160);
  EXPECT_EQ(t.GetHeight(), 120);
  // Two opposite corners are enough to notice a thumbnail that is mirrored, upside down or has red
  // and blue exchanged.
  EXPECT_EQ(CornerAt(t, true, true), kWhite);
  EXPECT_EQ(CornerAt(t, false, false), kRed);

  // The picture itself decodes to what was written.
  TImageJPEG back;
  ASSERT_EQ(back.Decode(jpeg.data(), jpeg.size(), 0, nullptr), S_OK);
  EXPECT_EQ(back.GetWidth(), 400);
  EXPECT_EQ(CornerAt(back, false, false), kRed);
  EXPECT_EQ(CornerAt(back, true, false), kGreen);
  EXPECT_EQ(CornerAt(back, false, true), kBlue);
  EXPECT_EQ(CornerAt(back, true, true), kWhite);
}

TEST(JpegEncode, ExifBlockOfAnImageWithoutProperties) {
  TImage image;
  Paint(image, 64, 48);
  const Bytes jpeg = Encode(image, new TImageJPEG);
  const auto exifBlock = LoadedExif(jpeg);
  TExifTagManager& exif = *exifBlock;
  const TExifTagIFD* ifd0 = exif.GetMainIFD();
  ASSERT_NE(ifd0, nullptr);
  EXPECT_EQ(Ascii(ifd0, kExifMake), "Kovo Corporation");
  EXPECT_EQ(Ascii(ifd0, kExifModel), "Wlib");
  // With no property set, these two tags are still written, with an empty text.
  EXPECT_EQ(Ascii(ifd0, kExifSoftware), "");
  EXPECT_EQ(Ascii(ifd0, kExifImageDescription), "");
  const std::string date = Ascii(ifd0, kExifDateTime);
  // The date is taken at the time of writing, so only its form can be checked; the two other dates
  // must then equal it.
  EXPECT_TRUE(IsExifDateTime(date.c_str())) << date;
  EXPECT_EQ(Ascii(ifd0, kExifDateTimeOriginal), date);
  EXPECT_EQ(Ascii(ifd0, kExifDateTimeDigitized), date);
  EXPECT_EQ(ifd0->FindShort(kExifOrientation, false, 0), 1);
  const auto* comment = ExifTagAs<TExifTagUndefined>(exif.GetExifIFD()->Find(kExifUserComment, false));
  ASSERT_NE(comment, nullptr);
  // Eight bytes of character code, ASCII padded with zeros, and one zero byte as the empty
  // comment.
  ASSERT_EQ(comment->GetCount(), 9u);
  EXPECT_EQ(0, std::memcmp(comment->GetData(), "ASCII\0\0\0\0", 9));
  EXPECT_EQ(exif.GetExifIFD()->FindLong(kExifPixelXDimension, false, 0), 64u);
  EXPECT_EQ(exif.GetExifIFD()->FindLong(kExifPixelYDimension, false, 0), 48u);
  // Compression 6 marks the thumbnail as JPEG data.
  EXPECT_EQ(exif.GetThumbnailIFD()->FindShort(kExifCompression, false, 0), 6);
}

TEST(JpegEncode, ExifTextsFromProperties) {
  struct Row {
    const char16_t* dateTime;
    const char16_t* original;
    std::string wantDate, wantOriginal;
  };
  // A date is taken only if the whole text is valid: month 13 is refused, and so is a good date
  // with more text behind it. An empty wantDate stands for such a refusal. An original date that
  // is absent or invalid takes the value of the main date.
  const Row rows[] = {
      {u"2020:05:06 07:08:09", nullptr, "2020:05:06 07:08:09", "2020:05:06 07:08:09"},
      {u"2020:05:06 07:08:09", u"2019:01:02 03:04:05", "2020:05:06 07:08:09", "2019:01:02 03:04:05"},
      {u"2007:13:01 10:00:00", nullptr, "", ""},
      {u"2020:05:06 07:08:09", u"not a date", "2020:05:06 07:08:09", "2020:05:06 07:08:09"},
      {u"2020:05:06 07:08:09 and more", nullptr, "", ""},
  };
  for (const Row& row : rows) {
    TImage image;
    Paint(image, 32, 16);
    image.SetPropertyString(u"maker", u"Caf\u00e9 Cameras");
    // Set as a number on purpose: the tag must still come out as the text 42.
    image.SetPropertyInt(u"model", 42);
    image.SetPropertyString(u"software", u"sw");
    // Longer than the encoder keeps: of the 600 characters 511 are expected in the file.
    image.SetPropertyString(u"description", std::u16string(600, u'd').c_str());
    image.SetPropertyString(u"date_time", row.dateTime);
    if (row.original) image.SetPropertyString(u"date_time_original", row.original);
    const Bytes jpeg = Encode(image, new TImageJPEG);
    const auto exifBlock = LoadedExif(jpeg);
  TExifTagManager& exif = *exifBlock;
    const TExifTagIFD* ifd0 = exif.GetMainIFD();
    EXPECT_EQ(Ascii(ifd0, kExifMake), "Caf\xc3\xa9 Cameras");
    EXPECT_EQ(Ascii(ifd0, kExifModel), "42");
    EXPECT_EQ(Ascii(ifd0, kExifSoftware), "sw");
    EXPECT_EQ(Ascii(ifd0, kExifImageDescription), std::string(511, 'd'));
    const std::string date = Ascii(ifd0, kExifDateTime);
    if (row.wantDate.empty()) {
      // The local time, not the refused text nor its first 19 characters.
      const std::string given(row.dateTime, row.dateTime + 19);
      EXPECT_TRUE(IsExifDateTime(date.c_str()));
      EXPECT_NE(date, given);
    } else {
      EXPECT_EQ(date, row.wantDate);
    }
    EXPECT_EQ(Ascii(ifd0, kExifDateTimeOriginal), row.wantOriginal.empty() ? date : row.wantOriginal);
    EXPECT_EQ(Ascii(ifd0, kExifDateTimeDigitized), date);
  }
}

TEST(JpegEncode, HeaderModesAndDensity) {
  struct Row {
    int mode;
    int xDensity, yDensity;
    int second;  // marker after SOI
    int unit, x, y;
  };
  // Mode 2 writes no header, even when a density is given; modes 3 and 7 write a JFIF one. Unit 1,
  // dots per inch, needs both densities: if either is 0 the header falls back to unit 0 with 1 x
  // 1. A unit of -1 in a row means that no header is expected.
  const Row rows[] = {
      {2, 0, 0, 0xDB, -1, 0, 0},    {3, 300, 300, 0xE0, 1, 300, 300}, {3, 0, 300, 0xE0, 0, 1, 1},
      {3, 300, 0, 0xE0, 0, 1, 1},   {7, 0, 0, 0xE0, 0, 1, 1},         {2, 300, 300, 0xDB, -1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " density " + std::to_string(row.xDensity));
    TImage image;
    Paint(image, 32, 16);
    const Bytes jpeg = Encode(image, new TImageJPEG(row.mode, 84, row.xDensity, row.yDensity));
    EXPECT_EQ(jpeg[3], row.second);
    const auto segments = Segments(jpeg);
    EXPECT_FALSE(Find(segments, 0xE1));
    const auto app0 = Find(segments, 0xE0);
    if (row.unit < 0) {
      EXPECT_FALSE(app0.has_value());
      continue;
    }
    ASSERT_TRUE(app0.has_value());
    EXPECT_EQ(0, std::memcmp(app0->payload.data(), "JFIF\0", 5));
    EXPECT_EQ(app0->payload[5], 1);
    // After the five signature bytes come the major and minor version, the unit and two densities
    // of two bytes each, high byte first. Mode 3 is written as version 1.02, mode 7 as 1.01.
    EXPECT_EQ(app0->payload[6], row.mode == 3 ? 2 : 1);
    EXPECT_EQ(app0->payload[7], row.unit);
    EXPECT_EQ((app0->payload[8] << 8) | app0->payload[9], row.x);
    EXPECT_EQ((app0->payload[10] << 8) | app0->payload[11], row.y);
  }
}

TEST(JpegEncode, OtherBitCountsAreWrittenAsColour) {
  struct Row {
    const char* name;
    int bits;
    bool topDown;
  };
  const Row rows[] = {{"1-bit", 1, false}, {"4-bit", 4, false},     {"8-bit palette", 8, false},
                      {"8-bit top-down", 8, true}, {"16-bit", 16, false}, {"32-bit", 32, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int w = 48, h = 32;
    TImage image;
    // A negative height asks for rows stored top first. The scanline index below counts from the
    // top either way, so the filling code is the same for both.
    ASSERT_TRUE(image.Create(w, row.topDown ? -h : h, row.bits));
    // Top half one colour, bottom half another, in each format's own terms.
    for (int y = 0; y < h; ++y) {
      uint8_t* p = image.GetScanline(y);
      const bool top = y < h / 2;
      switch (row.bits) {
        // No palette is set for one bit, so this row relies on a new image showing 0 as white and
        // 1 as black.
        case 1: std::memset(p, top ? 0x00 : 0xFF, (w + 7) / 8); break;  // white, then black
        // One byte holds two pixels, so 0x22 is index 2 twice; the palette below has red there as
        // well as at index 1, which the 8-bit rows use.
        case 4: std::memset(p, top ? 0x22 : 0x00, w / 2); break;
        case 8: std::memset(p, top ? 1 : 0, w); break;
        case 16:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = top ? 0x7C00 : 0x001F;  // red, blue in 5-5-5
            std::memcpy(p + 2 * x, &v, 2);
          }
          break;
        case 32:
          for (int x = 0; x < w; ++x) {
            // The fourth byte is not a colour, and its value 77 must not affect the result.
            const uint8_t px[4] = {uint8_t(top ? 0 : 255), 0, uint8_t(top ? 255 : 0), 77};
            std::memcpy(p + 4 * x, px, 4);
          }
          break;
      }
    }
    if (row.bits == 4 || row.bits == 8) {
      RGBQUAD palette[16] = {};
      palette[0] = RGBQUAD{255, 0, 0, 0};  // blue
      palette[1] = RGBQUAD{0, 0, 255, 0};  // red
      palette[2] = RGBQUAD{0, 0, 255, 0};
      // SetPalette gets a table of 256 entries for the 4-bit image as well as for the 8-bit ones;
      // those not set here are black.
      std::vector<RGBQUAD> full(256, RGBQUAD{0, 0, 0, 0});
      std::memcpy(full.data(), palette, sizeof(palette));
      image.SetPalette(full.data());
    }
    const Bytes jpeg = Encode(image, new TImageJPEG(2, 90, 0, 0));
    TImageJPEG back;
    ASSERT_EQ(back.Decode(jpeg.data(), jpeg.size(), 0, nullptr), S_OK);
    ASSERT_EQ(back.GetBitCount(), 24);
    // Rows 4 and 28 lie well away from the colour change at row 16, where compression blurs the
    // edge. The limits are loose because JPEG does not keep exact values.
    const uint8_t* top = back.GetScanlineConst(4) + 3 * 20;
    const uint8_t* bottom = back.GetScanlineConst(h - 4) + 3 * 20;
    if (row.bits == 1) {
      EXPECT_GT(top[0], 220);
      EXPECT_LT(bottom[0], 35);
    } else {
      EXPECT_GT(top[2], 200) << "red on top";
      EXPECT_LT(top[0], 60);
      EXPECT_GT(bottom[0], 200) << "blue below";
      EXPECT_LT(bottom[2], 60);
    }
  }
}

// A picture of another depth is encoded from its 24-bit form, band by band: the bytes are
// those of the same picture drawn into 24 bits first, whatever the row order and however the
// height divides into bands.
TEST(JpegEncode, OtherBitCountsEncodeAsTheir24BitForm) {
  struct Row {
    const char* name;
    int bits;
    bool topDown;
    int height;
  };
  // The heights lie on and around multiples of 32: 31 and 1 are below one, 32 and 64 are exact, 33
  // and 97 leave a single row over. A wrong last band or a lost final row then changes the bytes.
  const Row rows[] = {
      {"1-bit", 1, false, 45},          {"4-bit top-down", 4, true, 33},   {"8-bit", 8, false, 70},
      {"8-bit one row", 8, false, 1},   {"16-bit top-down", 16, true, 64}, {"16-bit", 16, false, 31},
      {"32-bit", 32, false, 97},        {"32-bit top-down", 32, true, 32}, {"32-bit one band and a row", 32, true, 33},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With 37 columns the 1-bit and 4-bit rows end in the middle of a byte, and the rows of the
    // 24-bit form need padding.
    const int w = 37, h = row.height;
    TImage image;
    ASSERT_TRUE(image.Create(w, row.topDown ? -h : h, row.bits));
    // Every row different, so that a row fed twice, skipped or turned over shows.
    uint32_t seed = 99u + static_cast<uint32_t>(row.bits);
    for (int y = 0; y < h; ++y) {
      uint8_t* p = image.GetScanline(y);
      // The loop runs over the stride, so the padding bytes hold noise too; if the encoder read
      // them as pixels, the two files would differ.
      for (int x = 0; x < image.GetStride(); ++x) {
        // A fixed seed gives the same picture on each run, and the unsigned arithmetic wraps by
        // definition.
        seed = seed * 1664525u + 1013904223u;
        p[x] = static_cast<uint8_t>((seed >> 24) ^ (y * 5));
      }
    }
    if (row.bits <= 8) {
      std::vector<RGBQUAD> palette(256);
      for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13), 0};
      image.SetPalette(palette.data());
    }
    TImage flat;
    ASSERT_TRUE(flat.Create(w, h, 24));
    ASSERT_TRUE(image.DrawAt(flat.GetDC(), 0, 0, SRCCOPY));
    flat.ReleaseDC();

    const Bytes fromDepth = Encode(image, new TImageJPEG(TImageJPEG::kHeaderNone, 90, 0, 0));
    const Bytes from24 = Encode(flat, new TImageJPEG(TImageJPEG::kHeaderNone, 90, 0, 0));
    // Two saves that both produced nothing would also compare equal.
    EXPECT_FALSE(fromDepth.empty());
    EXPECT_TRUE(fromDepth == from24);
  }
}

TEST(JpegEncode, ThumbnailGeometry) {
  struct Row {
    int w, h;
    int left, right;  // first and last coloured column of the thumbnail
  };
  // The picture is fitted into 160 x 120 with its proportions kept. 300 x 400 shrinks to 90 x 120,
  // and (160 - 90) / 2 leaves 35 dark columns on each side, so it covers 35 to 124. 4000 x 400
  // becomes 160 x 16, a strip narrow enough that only rows near the middle are sure to show it.
  const Row rows[] = {{400, 300, 0, 159}, {300, 400, 35, 124}, {4000, 400, 0, 159}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    TImage image;
    ASSERT_TRUE(image.Create(row.w, row.h, 24));
    std::memset(image.GetBits(), 200, image.GetImageSize());
    TExifTagManager m;
    m.Create();
    ASSERT_TRUE(m.SetThumbnail(&image));
    TStreamMemory* s = m.GetThumbnailStream();
    ASSERT_NE(s, nullptr);
    TImageJPEG t;
    ASSERT_EQ(t.Decode(s->GetData(), size_t(s->GetSize()), 0, nullptr), S_OK);
    ASSERT_EQ(t.GetWidth(), 160);
    ASSERT_EQ(t.GetHeight(), 120);
    const uint8_t* mid = t.GetScanlineConst(60);
    // Samples stay three columns inside the picture, and those for the border six columns outside,
    // because compression smears the edge between them.
    for (int x : {row.left + 3, (row.left + row.right) / 2, row.right - 3}) EXPECT_GT(mid[3 * x], 170) << x;
    if (row.left > 0) {
      EXPECT_LT(mid[3 * (row.left - 6)], 30);
      EXPECT_LT(mid[3 * (row.right + 6)], 30);
    }
  }
  TImage empty;
  TExifTagManager m;
  m.Create();
  // An image without pixels is refused and leaves the manager without a thumbnail stream.
  EXPECT_FALSE(m.SetThumbnail(&empty));
  EXPECT_EQ(m.GetThumbnailStream(), nullptr);
}

TEST(JpegEncode, HeldBlockIsReused) {
  TExifTagManager held;
  // The order is set before the block is created, and the written block must come out in the same
  // one, Motorola, high byte first.
  held.SetByteOrder(1);
  held.Create();
  held.GetMainIFD()->AddShort(kExifOrientation, 6);
  held.GetMainIFD()->AddAscii(kExifMake, "HeldMaker");
  TExifTagIFD* ifd1 = held.GetThumbnailIFD();
  // These tags describe an uncompressed picture in strips. They would contradict the JPEG
  // thumbnail the encoder makes, so they must be gone from the written block.
  for (uint16_t tag : {256, 257, 258, 262, 273, 277, 278, 279}) ifd1->AddLong(tag, 1);
  ifd1->AddShort(kExifOrientation, 8);

  TImage image;
  Paint(image, 64, 32);
  // The encoder gets a pointer to the held block, so that block has to live until the save is
  // done.
  TImageJPEG* encoder = new TImageJPEG(&held, 84, 0, 0);
  const Bytes jpeg = Encode(image, encoder);
  const auto writtenBlock = LoadedExif(jpeg);
  TExifTagManager& written = *writtenBlock;
  EXPECT_TRUE(written.IsMotorola());
  EXPECT_EQ(Ascii(written.GetMainIFD(), kExifMake), "HeldMaker");
  EXPECT_EQ(written.GetMainIFD()->FindShort(kExifOrientation, false, 0), 6);
  // The held block had no pixel dimensions; they are filled in from the image being written.
  EXPECT_EQ(written.GetExifIFD()->FindLong(kExifPixelXDimension, false, 0), 64u);
  EXPECT_EQ(written.GetExifIFD()->FindLong(kExifPixelYDimension, false, 0), 32u);
  const TExifTagIFD* t = written.GetThumbnailIFD();
  for (uint16_t tag : {256, 257, 258, 262, 273, 277, 278, 279}) EXPECT_FALSE(t->Has(tag, true)) << tag;
  // The held thumbnail directory said 8, but the new thumbnail is made from the pixels as they
  // stand, so its orientation is 1.
  EXPECT_EQ(t->FindShort(kExifOrientation, false, 0), 1);
  EXPECT_TRUE(t->Has(kExifJpegInterchangeFormat, false));
}

// Re-encoding a decoded picture with its own block: Orientation 1 once the decode turned
// the pixels, the loaded value when it did not.
TEST(JpegEncode, HeldBlockOfATurnedDecodeSaysOrientationOne) {
  Recipe r;
  r.width = 64;
  r.height = 32;
  r.jfif = false;
  r.markers = {{0xE1, ExifPayload(6)}};
  const Bytes source = MakeJpeg(r);
  // Orientation 6 asks the viewer for a quarter turn. With flags 0 the decoder has already turned
  // the pixels, and leaving the 6 would turn them twice. With kSourceNoOrientation the pixels are
  // as stored, so the 6 is still needed.
  struct Case {
    DWORD flags;
    int expected;
  } cases[] = {{0, 1}, {kSourceNoOrientation, 6}};
  for (const Case& c : cases) {
    TImageJPEG decoded;
    ASSERT_EQ(decoded.SetSource(source.data(), kSourceMemory | c.flags, source.size(), 0), S_OK);
    ASSERT_EQ(decoded.Load(0), S_OK);
    ASSERT_NE(decoded.GetExif(), nullptr);
    const Bytes jpeg = Encode(decoded, new TImageJPEG(decoded.GetExif(), 84, 0, 0));
    const auto written = LoadedExif(jpeg);
    EXPECT_EQ(written->GetMainIFD()->FindShort(kExifOrientation, false, 0), c.expected) << c.flags;
  }
}

TEST(JpegEncode, OversizedExifFallsBackToJfif) {
  TExifTagManager held;
  held.Create();
  // A segment states its length in two bytes that count themselves, so it holds at most 65533
  // bytes of data. A note of 70000 cannot fit, and the Exif block is dropped whole in favour of a
  // JFIF header.
  const Bytes note(70000, 0x5A);
  held.GetExifIFD()->AddUndefined(kExifMakerNote, note.data(), uint32_t(note.size()));
  TImage image;
  Paint(image, 32, 16);
  const Bytes jpeg = Encode(image, new TImageJPEG(&held, 84, 0, 0));
  EXPECT_EQ(jpeg[3], 0xE0);
  EXPECT_FALSE(Find(Segments(jpeg), 0xE1));
  TImageJPEG back;
  EXPECT_EQ(back.Decode(jpeg.data(), jpeg.size(), 0, nullptr), S_OK);
}

TEST(JpegEncode, FailedWritesFailTheEncode) {
  TImageJPEG format;
  TImage image;
  ASSERT_TRUE(image.Create(640, 480, 24));
  // A pattern that changes from byte to byte compresses poorly, which makes the file large enough
  // for the budget of 70000 bytes to run out part way through the picture data.
  for (uint32_t i = 0; i < image.GetImageSize(); ++i) static_cast<uint8_t*>(image.GetBits())[i] = uint8_t(i * 31);
  ExpectEncodingFailures(format, image, {0, 100, 70000});
  // The same through the band of a picture of another depth.
  TImage deep;
  ASSERT_TRUE(deep.Create(640, 480, 32));
  for (uint32_t i = 0; i < deep.GetImageSize(); ++i) static_cast<uint8_t*>(deep.GetBits())[i] = uint8_t(i * 29);
  ExpectEncodingFailures(format, deep, {0, 100, 70000});
}

}  // namespace
