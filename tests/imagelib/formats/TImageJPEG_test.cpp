/*
 * Builds JPEG files in memory and checks what TImageJPEG reports and decodes from them. A Recipe
 * describes the picture and its marker segments, MakeJpeg turns it into bytes, and some tests then
 * edit those bytes. A decode runs either as SetSource followed by Load, which DecodeFrom bundles,
 * or as a direct call of Decode or DecodeScaled; sizes alone come from GetInfo or ReadInfo. Exif
 * orientation ties these routes together, because the size told from the header must normally
 * match the picture decoded later.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/formats/TImageJPEG.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace jpeg_test;

namespace {

using haulserv::test::TempFolder;

// The marker is given by its second byte alone, without the 0xFF before it, and the payload
// carries no length field.
Marker App1(const Bytes& payload) { return {0xE1, payload}; }

// SetSource is checked with EXPECT, not ASSERT, because a gtest ASSERT needs a function returning
// void. Both calls happen in here, so a temporary such as DecodeFrom(j, MakeJpeg(s)) keeps its
// bytes alive until Load is done.
HRESULT DecodeFrom(TImageJPEG& image, const Bytes& jpeg, DWORD flags = 0) {
  EXPECT_EQ(image.SetSource(jpeg.data(), kSourceMemory | flags, jpeg.size(), 0), S_OK);
  return image.Load(0);
}

TEST(JpegKind, HeaderSegments) {
  Recipe jfif;
  Bytes withJfif = MakeJpeg(jfif);
  Recipe exif;
  exif.jfif = false;
  exif.markers = {App1(ExifPayload(1))};
  Bytes withExif = MakeJpeg(exif);
  Recipe adobe;
  adobe.jfif = false;
  // Twelve bytes: the name, a two-byte version, two two-byte flag fields and the transform code.
  // Transform 1 tells libjpeg that the three components are YCbCr.
  adobe.markers = {{0xEE, Bytes{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1}}};
  Bytes adobeOnly = MakeJpeg(adobe);
  Recipe both;
  both.markers = {App1(ExifPayload(1))};
  Bytes jfifAndExif = MakeJpeg(both);

  struct Row {
    const char* name;
    Bytes bytes;
    int kind;
  };
  // Kind 1 is JFIF, 2 is Exif and 0 is neither; Exif wins when both segments are there. The short
  // rows fix the bounds: a segment length of 2 covers only the length field itself, so the name
  // after it does not count, and three of the four name bytes are too few. A length that runs past
  // the buffer does no harm once the whole name is present.
  const Row rows[] = {
      {"JFIF", withJfif, 1},
      {"Exif", withExif, 2},
      {"JFIF then Exif", jfifAndExif, 2},
      {"Adobe only", adobeOnly, 0},
      {"not JPEG", Bytes{0x89, 'P', 'N', 'G'}, 0},
      {"start only", Bytes{0xFF, 0xD8}, 0},
      {"segment length 2", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 'J', 'F', 'I', 'F'}, 0},
      {"JFIF cut in its name", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I'}, 0},
      {"JFIF with its name only", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, 1},
      {"huge length", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 'J', 'F', 'I', 'F', 0}, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TImageJPEG::GetJpegKind(row.bytes.data(), row.bytes.size()), row.kind) << row.name;
    TImageJPEG j;
    // IsSignature has to accept exactly the inputs that have a non-zero kind, so the two answers
    // are checked side by side.
    EXPECT_EQ(j.IsSignature(row.bytes.data(), row.bytes.size()), row.kind != 0) << row.name;
  }
  EXPECT_EQ(TImageJPEG::GetJpegKind(nullptr, 10), 0);

  // An Adobe-only file is not recognised, but decodes.
  TImageJPEG j;
  ASSERT_EQ(DecodeFrom(j, adobeOnly), S_OK);
  EXPECT_TRUE(j.GetPropertyBool(u"Adobe_marker"));
}

TEST(JpegKind, FilesByTheirFirstKilobyte) {
  TempFolder folder;
  auto write = [&](const char* name, const Bytes& bytes) {
    // The stream is local to the lambda, so the file is flushed and closed before GetJpegFileKind
    // opens it.
    std::ofstream f(folder.path() / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return folder.Wide(name);
  };
  Recipe exif;
  exif.markers = {App1(ExifPayload(1))};
  // The Exif segment beyond the first kilobyte is not looked at.
  Recipe late;
  // The 1200-byte comment alone is longer than 1024 bytes, so only the JFIF segment before it is
  // seen and the answer is 1. The same Exif segment placed early gives 2.
  late.markers = {{0xFE, Bytes(1200, 'c')}, App1(ExifPayload(1))};
  EXPECT_EQ(TImageJPEG::GetJpegFileKind(write("a.jpg", MakeJpeg(exif)).c_str()), 2);
  EXPECT_EQ(TImageJPEG::GetJpegFileKind(write("b.jpg", MakeJpeg(late)).c_str()), 1);
  EXPECT_EQ(TImageJPEG::GetJpegFileKind(write("c.jpg", Bytes{0xFF, 0xD8, 0xFF}).c_str()), 0);
  EXPECT_EQ(TImageJPEG::GetJpegFileKind(folder.Wide("missing.jpg").c_str()), 0);
  EXPECT_EQ(TImageJPEG::GetJpegFileKind(nullptr), 0);
}

TEST(JpegClass, IdentityAndOptions) {
  TImageJPEG j;
  EXPECT_EQ(j.GetFormatId(), 0x400u);
  EXPECT_EQ(std::u16string(j.GetResourceType()), u"JPEG");
  EXPECT_EQ(std::u16string(j.GetExtension(0)), u"jpg");
  EXPECT_EQ(std::u16string(j.GetExtension(2)), u"jpe");
  // Indexes 0 to 2 hold the extensions; the first index past them gives null, which lets a caller
  // loop until it meets the end.
  EXPECT_EQ(j.GetExtension(3), nullptr);
  EXPECT_TRUE(j.IsSupportedExtension(u".JPG"));
  EXPECT_EQ(j.GetQuality(), 84);
  EXPECT_EQ(j.GetHeaderMode(), 1);
  std::unique_ptr<TImage> fresh(j.CreateInstance());
  EXPECT_EQ(fresh->GetFormatId(), 0x400u);

  TExifTagManager block;
  block.Create();
  TImageJPEG withBlock(&block, 70, 0, 0);
  ASSERT_NE(withBlock.GetExif(), nullptr);
  // The constructor makes a block of its own from the one passed in, so the image and the caller
  // never share a pointer.
  EXPECT_NE(withBlock.GetExif(), &block);
  EXPECT_EQ(withBlock.GetQuality(), 70);
  withBlock.SetExif(nullptr);
  // SetExif(nullptr) still leaves the image with a block. DropExif is the call that removes it,
  // and NewExif then supplies another that already has its main IFD.
  EXPECT_NE(withBlock.GetExif(), nullptr);
  withBlock.DropExif();
  EXPECT_EQ(withBlock.GetExif(), nullptr);
  EXPECT_NE(withBlock.NewExif()->GetMainIFD(), nullptr);
}

TEST(JpegDecode, ColourGreyAndCmyk) {
  {
    Recipe s;
    s.quality = 100;
    // With a 64 by 48 picture the ramps reach 252 and 235, so they never wrap around in a byte.
    s.pixel = [](int x, int y, uint8_t* p) {
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 5);
      p[2] = 128;
    };
    TImageJPEG j;
    ASSERT_EQ(DecodeFrom(j, MakeJpeg(s)), S_OK);
    ASSERT_EQ(j.GetBitCount(), 24);
    EXPECT_EQ(j.GetWidth(), 64);
    EXPECT_EQ(j.GetHeight(), 48);
    EXPECT_FALSE(j.IsTopDown());
    int worst = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Bitmap pixels are stored blue, green, red, so p[2] is compared with the red ramp.
        // GetScanlineConst counts rows from the top of the picture even though this bitmap is
        // stored bottom-up.
        const uint8_t* p = j.GetScanlineConst(y) + x * 3;
        worst = std::max({worst, std::abs(p[2] - x * 4), std::abs(p[1] - y * 5), std::abs(p[0] - 128)});
      }
    }
    EXPECT_LE(worst, 8);
    EXPECT_FALSE(j.GetPropertyBool(u"progressive"));
    EXPECT_EQ(j.GetPropertyUInt(u"JFIF_major_version"), 1u);
    EXPECT_EQ(j.GetPropertyUInt(u"JFIF_minor_version"), 1u);
    EXPECT_FALSE(j.HasProperty(u"Adobe_marker"));
  }
  {
    Recipe s;
    s.components = 1;
    s.progressive = true;
    s.pixel = [](int x, int, uint8_t* p) { p[0] = uint8_t(x * 4); };
    TImageJPEG j;
    ASSERT_EQ(DecodeFrom(j, MakeJpeg(s)), S_OK);
    ASSERT_EQ(j.GetBitCount(), 8);
    ASSERT_NE(j.GetPalette(), nullptr);
    // The grey palette is an identity ramp: index 200 shows as grey 200, so the sample read at
    // column 40 can be compared directly with 40 * 4 = 160.
    EXPECT_EQ(j.GetPalette()[200].rgbRed, 200);
    EXPECT_EQ(j.GetPalette()[200].rgbBlue, 200);
    EXPECT_NEAR(j.GetScanlineConst(10)[40], 160, 6);
    EXPECT_TRUE(j.GetPropertyBool(u"progressive"));
  }
  {
    Recipe s;
    s.components = 4;
    s.jfif = false;
    s.quality = 100;
    // Samples chosen so that each output channel is clearly positive or clamped to 0.
    s.pixel = [](int x, int, uint8_t* p) {
      p[0] = 200;
      p[1] = x < 32 ? 100 : 250;
      p[2] = 60;
      p[3] = 230;
    };
    TImageJPEG j;
    ASSERT_EQ(DecodeFrom(j, MakeJpeg(s)), S_OK);
    ASSERT_EQ(j.GetBitCount(), 24);
    EXPECT_TRUE(j.GetPropertyBool(u"Adobe_marker"));
    const uint8_t* left = j.GetScanlineConst(20) + 8 * 3;
    const uint8_t* right = j.GetScanlineConst(20) + 56 * 3;
    // Each channel is ink + K - 255: 175 for red, 75 and 225 for green on the two sides, 35 for
    // blue. Multiplying instead would give 60 * 230 / 255 = 54 for blue, well outside the
    // tolerance of 4. Columns 8 and 56 lie far from the step at 32, so ringing around it does not
    // disturb them.
    EXPECT_NEAR(left[2], 200 + 230 - 255, 4);   // R
    EXPECT_NEAR(left[1], 100 + 230 - 255, 4);  // G
    EXPECT_NEAR(right[1], 250 + 230 - 255, 4);  // G
    EXPECT_NEAR(left[0], 60 + 230 - 255, 4);    // B
  }
}

struct OrientationRow {
  int orientation;
  // True for orientations 5 to 8, which exchange width and height. Orientation 9 is out of range
  // and shows the picture as stored; 0 stands for a file with no Exif segment.
  bool swap;
  // Corner colours (top-left, top-right, bottom-left, bottom-right) of the upright picture.
  int corners[4];
};

// The file's stored picture has red top-left, green top-right, blue bottom-left, white
// bottom-right; each orientation says how to show it.
const OrientationRow kOrientations[] = {
    {1, false, {kRed, kGreen, kBlue, kWhite}}, {2, false, {kGreen, kRed, kWhite, kBlue}},
    {3, false, {kWhite, kBlue, kGreen, kRed}}, {4, false, {kBlue, kWhite, kRed, kGreen}},
    {5, true, {kRed, kBlue, kGreen, kWhite}},  {6, true, {kBlue, kRed, kWhite, kGreen}},
    {7, true, {kWhite, kGreen, kBlue, kRed}},  {8, true, {kGreen, kWhite, kRed, kBlue}},
    {9, false, {kRed, kGreen, kBlue, kWhite}}, {0, false, {kRed, kGreen, kBlue, kWhite}},
};

// Orientation 0 writes neither a JFIF nor an Exif segment, so the decoder gets no orientation at
// all. The other values, including the invalid 9, are written as they are.
Bytes OrientedJpeg(int orientation, int w = 400, int h = 304) {
  Recipe s;
  s.width = w;
  s.height = h;
  s.jfif = false;
  if (orientation) s.markers = {App1(ExifPayload(orientation))};
  return MakeJpeg(s);
}

TEST(JpegDecode, SizeAndOrientationTable) {
  for (const OrientationRow& row : kOrientations) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(row.orientation) + (topDown ? " top-down" : ""));
      const Bytes jpeg = OrientedJpeg(row.orientation);
      const int w = row.swap ? 304 : 400, h = row.swap ? 400 : 304;
      TImageJPEG info;
      ASSERT_EQ(info.SetSource(jpeg.data(), kSourceMemory, jpeg.size(), 0), S_OK);
      int32_t iw = 0, ih = 0;
      // The size is asked for before any decode, so the turn must already be known from the
      // header: orientation 6 on a 400 by 304 file has to answer 304 by 400.
      ASSERT_EQ(info.GetInfo(&iw, &ih), S_OK);
      EXPECT_EQ(iw, w);
      EXPECT_EQ(ih, h);

      TImageJPEG j;
      ASSERT_EQ(DecodeFrom(j, jpeg, topDown ? DWORD{kSourceTopDown} : DWORD{0}), S_OK);
      EXPECT_EQ(j.GetWidth(), w);
      EXPECT_EQ(j.GetHeight(), h);
      EXPECT_EQ(j.IsTopDown(), topDown);
      // The first flag picks the right side and the second the bottom. The same corners are
      // expected for both row orders, so CornerAt is asked about the picture as seen, not about
      // its memory layout.
      EXPECT_EQ(CornerAt(j, false, false), row.corners[0]);
      EXPECT_EQ(CornerAt(j, true, false), row.corners[1]);
      EXPECT_EQ(CornerAt(j, false, true), row.corners[2]);
      EXPECT_EQ(CornerAt(j, true, true), row.corners[3]);
      EXPECT_EQ(j.GetPropertyInt(u"orientation"), row.orientation);

      // Bit 30: the stored orientation is kept, while the reported size is still turned.
      TImageJPEG kept;
      ASSERT_EQ(DecodeFrom(kept, jpeg, kSourceNoOrientation), S_OK);
      EXPECT_EQ(kept.GetWidth(), 400);
      EXPECT_EQ(CornerAt(kept, true, false), kGreen);
      // With the same flag the two routes differ on purpose: Load left the width at 400, while
      // GetInfo answers the turned width, 304 for orientations 5 to 8.
      ASSERT_EQ(kept.SetSource(jpeg.data(), kSourceMemory | kSourceNoOrientation, jpeg.size(), 0), S_OK);
      ASSERT_EQ(kept.GetInfo(&iw, &ih), S_OK);
      EXPECT_EQ(iw, w);
    }
  }
}

// A decoder used again for a file without Exif must not turn it by the earlier file's
// orientation.
TEST(JpegDecode, ReusedDecoderForgetsTheEarlierOrientation) {
  const Bytes turned = OrientedJpeg(6);
  const Bytes plain = OrientedJpeg(0);
  TImageJPEG j;
  ASSERT_EQ(DecodeFrom(j, turned), S_OK);
  EXPECT_EQ(j.GetWidth(), 304);
  ASSERT_EQ(j.SetSource(plain.data(), kSourceMemory, plain.size(), 0), S_OK);
  int32_t w = 0, h = 0;
  // GetInfo is checked before Load because the old orientation 6 could already spoil the size
  // here, giving 304 by 400 for a file that holds 400 by 304.
  ASSERT_EQ(j.GetInfo(&w, &h), S_OK);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 304);
  ASSERT_EQ(j.Load(0), S_OK);
  EXPECT_EQ(j.GetWidth(), 400);
  EXPECT_EQ(j.GetHeight(), 304);
  EXPECT_EQ(CornerAt(j, true, false), kGreen);
  EXPECT_FALSE(j.HasProperty(u"orientation"));
}

TEST(JpegDecode, ScaledSizes) {
  struct Row {
    int w, h, wantW, wantH;
    int outW, outH;
    int orientation;
  };
  // The decoder picks the smallest of the scales 1, 1/2, 1/4 and 1/8 that still covers both wanted
  // sides. For 500 by 500, a quarter gives 400 by 300, which is too small, so the half, 800 by
  // 600, is used; 1599 by 10 needs full size for its width alone. Wanting 0 by 0 gives the
  // smallest scale. Tiny pictures stop at 2 by 2: 9 / 8 rounds up to 2, and 7 by 5 does not shrink
  // to a single pixel either.
  const Row rows[] = {
      {1600, 1200, 100, 100, 200, 150, 1}, {1600, 1200, 0, 0, 200, 150, 1}, {1600, 1200, 800, 600, 800, 600, 1},
      {1600, 1200, 500, 500, 800, 600, 1}, {1600, 1200, 400, 300, 400, 300, 1}, {1600, 1200, 1599, 10, 1600, 1200, 1},
      {1600, 1200, 100, 100, 150, 200, 6}, {7, 5, 0, 0, 2, 2, 1},              {9, 9, 0, 0, 2, 2, 1},
      {3, 3, 0, 0, 2, 2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " to " + std::to_string(row.wantW));
    const Bytes jpeg = OrientedJpeg(row.orientation, row.w, row.h);
    TImageJPEG j;
    ASSERT_EQ(j.SetSource(jpeg.data(), kSourceMemory, jpeg.size(), 0), S_OK);
    ASSERT_EQ(j.LoadScaled(row.wantW, row.wantH), S_OK);
    EXPECT_EQ(j.GetWidth(), row.outW);
    EXPECT_EQ(j.GetHeight(), row.outH);
    const bool swap = row.orientation >= 5;
    // These properties keep the unscaled size, but turned like the picture: a 1600 by 1200 file
    // with orientation 6 reports 1200 by 1600 while its bitmap is 150 by 200.
    EXPECT_EQ(j.GetPropertyInt(u"real_width"), swap ? row.h : row.w);
    EXPECT_EQ(j.GetPropertyInt(u"real_height"), swap ? row.w : row.h);
  }
}

// Every byte of a decoded bitmap, row padding included.
Bytes AllBytes(TImage& image) {
  Bytes out;
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    const uint8_t* row = image.GetScanline(y);
    out.insert(out.end(), row, row + image.GetStride());
  }
  return out;
}

// Frees two bitmaps of the given size filled with `junk`, so that the next large bitmaps
// may be made from their memory.
void LeaveJunk(int32_t width, int32_t height, int bits, uint8_t junk) {
  // Both bitmaps are alive at once, so they take separate memory, and both are released when the
  // function returns. The allocator may then hand those bytes to the next decode.
  TImage a, b;
  ASSERT_TRUE(a.Create(width, height, bits));
  ASSERT_TRUE(b.Create(width, height, bits));
  for (TImage* image : {&a, &b})
    for (int32_t y = 0; y < image->GetHeight(); ++y) std::memset(image->GetScanline(y), junk, image->GetStride());
}

TEST(JpegDecode, PicturesDecodedInARowGiveTheBytesEachGivesAlone) {
  // Large enough for the bitmaps to be photo-sized, and with padding at the end of each row.
  struct Case {
    const char* name;
    int width, height, components;
    bool cut;  // the last third of the file missing: the decoder fills in the rest
  } cases[] = {
      {"colour", 1701, 1750, 3, false},
      {"grey", 3001, 2801, 1, false},
      {"cut colour", 1701, 1750, 3, true},
  };
  // Any byte the decoder leaves unwritten would keep what the memory held before. Width 1701 in
  // colour takes 5103 bytes in a row of 5104, and width 3001 in grey sits in a row of 3004, so
  // padding is compared as well as pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe first, second;
    first.width = second.width = c.width;
    first.height = second.height = c.height;
    first.components = second.components = c.components;
    first.quality = second.quality = 80;
    first.pixel = [](int x, int y, uint8_t* p) { p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y); };
    second.pixel = [](int x, int y, uint8_t* p) { p[0] = uint8_t(y * 3), p[1] = uint8_t(x + y), p[2] = 200; };
    Bytes a = MakeJpeg(first), b = MakeJpeg(second);
    if (c.cut) {
      a.resize(a.size() * 2 / 3);
      b.resize(b.size() * 2 / 3);
    }
    auto decoded = [&c](const Bytes& jpeg, bool fast) {
      TImageJPEG j;
      if (fast) {
        // Wanting the full size keeps the scale at 1, so this path gives a bitmap as large as that
        // of the full decode.
        EXPECT_EQ(j.DecodeScaled(c.width, c.height, jpeg.data(), jpeg.size(), false), S_OK);
      } else {
        EXPECT_EQ(j.Decode(jpeg.data(), jpeg.size(), 0, nullptr), S_OK);
      }
      return AllBytes(j);
    };
    for (bool fast : {false, true}) {
      SCOPED_TRACE(fast ? "fast" : "full");
      LeaveJunk(c.width, c.height, 8 * c.components, 0);
      const Bytes alone = decoded(b, fast);
      ASSERT_FALSE(alone.empty());
      const Bytes firstAlone = decoded(a, fast);
      // If the two pictures decoded alike, leftovers of one in the other would go unnoticed and
      // the comparisons below would prove nothing.
      EXPECT_NE(firstAlone, alone);
      const Bytes afterAnother = decoded(b, fast);
      EXPECT_TRUE(afterAnother == alone);
      LeaveJunk(c.width, c.height, 8 * c.components, 0xA5);
      EXPECT_TRUE(decoded(b, fast) == alone);
      LeaveJunk(c.width, c.height, 8 * c.components, 0xA5);
      EXPECT_TRUE(decoded(a, fast) == firstAlone);
    }
  }
}

TEST(JpegDecode, TruncatedAndDamagedStreams) {
  Recipe noisy;
  noisy.width = 256;
  noisy.height = 192;
  noisy.pixel = [](int x, int y, uint8_t* p) {
    p[0] = uint8_t(x * y);
    p[1] = uint8_t(x ^ y);
    p[2] = uint8_t(x + 3 * y);
  };
  const Bytes good = MakeJpeg(noisy);
  // Offsets from Segments point at the 0xFF of the marker. The scan has to start in the first half
  // of the file, so that cutting a third from the end removes scan data and leaves the headers
  // whole.
  const size_t scanStart = Find(Segments(good), 0xDA)->offset;
  ASSERT_LT(scanStart, good.size() / 2);
  // Without its end-of-image marker and with the last third of the scan data cut: still
  // decodes, the missing part filled in.
  for (size_t cut : {size_t(2), good.size() / 3}) {
    Bytes truncated(good.begin(), good.end() - long(cut));
    TImageJPEG j;
    EXPECT_EQ(DecodeFrom(j, truncated), S_OK) << cut;
    EXPECT_EQ(j.GetWidth(), 256);
  }
  struct Row {
    const char* name;
    Bytes bytes;
  };
  Bytes badTable = good;
  const auto segments = Segments(good);
  const auto dqt = Find(segments, 0xDB);
  ASSERT_TRUE(dqt.has_value());
  // The high four bits are the precision and the low four the table number. Here the number is 7,
  // while JPEG has only tables 0 to 3.
  badTable[dqt->offset + 4] = 0x17;  // table precision and number out of range
  Bytes noFrame(good.begin(), good.begin() + long(Find(segments, 0xC0)->offset));
  const Row rows[] = {
      {"empty", Bytes{}},
      {"no start marker", Bytes(good.begin() + 2, good.end())},
      {"two bytes", Bytes{0xFF, 0xD8}},
      {"bad table", badTable},
      {"header without frame", noFrame},
  };
  for (const Row& row : rows) {
    TImageJPEG j;
    j.SetPropertyInt(u"keep", 1);
    int32_t w = -1, h = -1;
    // One image goes through all three entry points in turn, so a failure in one must not leave a
    // state that lets the next succeed or a bitmap that looks valid.
    EXPECT_EQ(j.ReadInfo(row.bytes.data(), row.bytes.size(), &w, &h, nullptr), E_FAIL) << row.name;
    EXPECT_EQ(j.Decode(row.bytes.data(), row.bytes.size(), 0, nullptr), E_FAIL) << row.name;
    EXPECT_EQ(j.DecodeScaled(8, 8, row.bytes.data(), row.bytes.size(), false), E_FAIL) << row.name;
    EXPECT_FALSE(j.IsValid()) << row.name;
  }
}

TEST(JpegDecode, OversizedPictureIsRefusedBeforeDecoding) {
  Bytes jpeg = OrientedJpeg(0, 64, 48);
  const auto segments = Segments(jpeg);
  const auto sof = Find(segments, 0xC0);
  ASSERT_TRUE(sof.has_value());
  // Height and width 0xFF00 x 0xFF00: about 4 260 000 000 pixels.
  for (int i : {1, 3}) {
    // Past the marker and length, offset 4 holds the sample precision, 5 and 6 the height, 7 and 8
    // the width, high byte first. So i = 1 rewrites the height and i = 3 the width.
    jpeg[sof->offset + 4 + i] = 0xFF;
    jpeg[sof->offset + 4 + i + 1] = 0x00;
  }
  TImageJPEG j;
  int32_t w = 0, h = 0;
  // Reading the header still succeeds and reports the claimed size; the limit applies only when a
  // picture is to be decoded.
  ASSERT_EQ(j.ReadInfo(jpeg.data(), jpeg.size(), &w, &h, nullptr), S_OK);
  EXPECT_EQ(w, 0xFF00);
  EXPECT_FALSE(IsDecodeSizeAllowed(w, h));
  EXPECT_EQ(j.Decode(jpeg.data(), jpeg.size(), 0, nullptr), E_FAIL);
  EXPECT_EQ(j.DecodeScaled(100, 100, jpeg.data(), jpeg.size(), false), E_FAIL);
  EXPECT_FALSE(j.IsValid());
}

TEST(JpegDecode, ExifSegmentStraddlingAnInputPiece) {
  // A comment fills the first 64 KB piece up to a few bytes before its end, so the Exif
  // segment that follows starts in one piece and ends in the next.
  for (size_t before : {size_t(3), size_t(1), size_t(40)}) {
    // The start marker takes 2 bytes and the comment's marker and length 4, so the Exif marker
    // lands at 65536 - before. With 1 the border splits the marker itself, with 3 it splits the
    // length field, and with 40 the border falls after both.
    const size_t commentLength = 65536 - 2 - 4 - before;
    Recipe s;
    s.jfif = false;
    s.markers = {{0xFE, Bytes(commentLength, 'c')}, App1(ExifPayload(6))};
    const Bytes jpeg = MakeJpeg(s);
    ASSERT_EQ(Segments(jpeg)[1].offset, 65536 - before);
    TImageJPEG j;
    ASSERT_EQ(DecodeFrom(j, jpeg), S_OK);
    EXPECT_EQ(j.GetPropertyInt(u"orientation"), 6) << before;
    EXPECT_EQ(j.GetWidth(), 48) << before;
  }
}

TEST(JpegDecode, LaterNonExifApp1KeepsTheBlock) {
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'x', 0};
  Recipe s;
  s.jfif = false;
  Bytes broken = ExifPayload(3);
  // Index 6 is the first byte after the six-byte Exif name. This block says 3, so if it were
  // wrongly taken the picture would stay 64 wide instead of turning to 48.
  broken[6] = 'X';  // bad byte-order mark
  s.markers = {App1(ExifPayload(8)), App1(xmp), App1(broken)};
  const Bytes jpeg = MakeJpeg(s);
  TImageJPEG j;
  ASSERT_EQ(DecodeFrom(j, jpeg), S_OK);
  ASSERT_NE(j.GetExif(), nullptr);
  EXPECT_EQ(j.GetExif()->GetMainIFD()->FindShort(kExifOrientation, true, 0), 8);
  EXPECT_EQ(j.GetPropertyInt(u"orientation"), 8);
  EXPECT_EQ(j.GetWidth(), 48);
  // A later Exif segment that loads replaces the block and its properties.
  s.markers = {App1(ExifPayload(8)), App1(ExifPayload(3))};
  TImageJPEG k;
  ASSERT_EQ(DecodeFrom(k, MakeJpeg(s)), S_OK);
  EXPECT_EQ(k.GetPropertyInt(u"orientation"), 3);
}

// A block after the scan would turn the decode but not the size the header gave: the
// picture's own block is the one before the scan, and the decode keeps it.
TEST(JpegDecode, AnExifBlockAfterTheScanIsNotThePictures) {
  Bytes exif = {0xFF, 0xE1};
  const Bytes payload = ExifPayload(6);
  // The length field is big-endian and counts its own two bytes, hence the 2 added to the payload
  // size.
  exif.push_back(static_cast<uint8_t>((payload.size() + 2) >> 8));
  exif.push_back(static_cast<uint8_t>(payload.size() + 2));
  exif.insert(exif.end(), payload.begin(), payload.end());
  const struct {
    const char* name;
    int before;  // orientation of the block before the scan; 0: none
    int32_t width, height;
    int orientation;
  } cases[] = {
      {"no block before the scan", 0, 64, 48, 0},
      {"orientation 3 before the scan", 3, 64, 48, 3},
      {"orientation 8 before the scan", 8, 48, 64, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe s;
    s.jfif = c.before == 0;
    if (c.before) s.markers = {App1(ExifPayload(c.before))};
    Bytes jpeg = MakeJpeg(s);
    ASSERT_GE(jpeg.size(), 2u);
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    // The block goes in just before the end marker, which the checks above have located. It says
    // orientation 6.
    jpeg.insert(jpeg.end() - 2, exif.begin(), exif.end());

    TImageJPEG info;
    ASSERT_EQ(info.SetSource(jpeg.data(), kSourceMemory, jpeg.size(), 0), S_OK);
    int32_t w = 0, h = 0;
    ASSERT_EQ(info.GetInfo(&w, &h), S_OK);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    TImageJPEG j;
    ASSERT_EQ(DecodeFrom(j, jpeg), S_OK);
    EXPECT_EQ(j.GetWidth(), c.width);
    EXPECT_EQ(j.GetHeight(), c.height);
    // Orientations 6 and 8 both give 48 by 64, so in the last case only this property shows which
    // block was used.
    EXPECT_EQ(j.GetPropertyInt(u"orientation"), c.orientation);
  }
}

TEST(JpegDecode, MalformedExifNeverEscapesTheCodec) {
  // Orientation with count 0: reading its element throws inside the marker processor.
  TExifTagManager m;
  m.Create();
  m.GetMainIFD()->Add(new TExifTagShort(kExifOrientation, 0));
  // The smallest thumbnail that still has JPEG start and end markers, with nothing between them.
  const uint8_t thumb[] = {0xFF, 0xD8, 0xFF, 0xD9};
  m.SetThumbnailData(thumb, sizeof(thumb));
  TStreamMemory payload;
  ASSERT_GT(m.Store(&payload), 0u);
  Recipe s;
  s.jfif = false;
  s.markers = {App1(Bytes(payload.GetData(), payload.GetData() + payload.GetSize()))};
  const Bytes jpeg = MakeJpeg(s);
  TImageJPEG j;
  ASSERT_EQ(DecodeFrom(j, jpeg), S_OK);
  // The unreadable orientation counts as no turn: the width stays 64, the decode succeeds and the
  // block remains available.
  EXPECT_EQ(j.GetWidth(), 64);
  EXPECT_NE(j.GetExif(), nullptr);
  int32_t w, h;
  EXPECT_EQ(j.ReadInfo(jpeg.data(), jpeg.size(), &w, &h, nullptr), S_OK);
}

TEST(JpegDecode, TooManyScansAreRefused) {
  Recipe s;
  s.progressive = true;
  const Bytes jpeg = MakeJpeg(s);
  // The last scan (from its SOS to the end-of-image marker) repeated: each repeat is a
  // legal-looking scan the codec reads again.
  size_t lastSos = 0;
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    // Inside scan data a 0xFF byte is followed by a stuffed zero or a restart marker, so 0xFF 0xDA
    // cannot occur there by chance and the last hit is the last real scan.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastSos = i;
  }
  ASSERT_GT(lastSos, 0u);
  const Bytes scan(jpeg.begin() + long(lastSos), jpeg.end() - 2);
  auto repeated = [&](int times) {
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i < times; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  };
  TImageJPEG few;
  // The copies are added to the scans already present. Five more are accepted and 600 more
  // refused; the limit lies somewhere between.
  const Bytes a = repeated(5);
  EXPECT_EQ(few.Decode(a.data(), a.size(), 0, nullptr), S_OK);
  TImageJPEG many;
  const Bytes b = repeated(600);
  EXPECT_EQ(many.Decode(b.data(), b.size(), 0, nullptr), E_FAIL);
}

TEST(JpegDecode, RandomlyDamagedFilesFailCleanly) {
  Recipe s;
  s.width = 40;
  s.height = 24;
  s.markers = {App1(ExifPayload(6)), {0xFE, Bytes(30, 'x')}};
  const Bytes good = MakeJpeg(s);
  Recipe p = s;
  p.progressive = true;
  const Bytes progressive = MakeJpeg(p);
  // A fixed seed, with plain remainders in place of library distributions, gives the same damage
  // on each run, so a failing round can be repeated.
  std::mt19937 rng(77);
  for (const Bytes& base : {good, progressive}) {
    for (int round = 0; round < 300; ++round) {
      Bytes b = base;
      const int changes = 1 + int(rng() % 4);
      // Damage starts at index 2, which keeps the start marker whole and lets the data get past
      // the first check. The cut below likewise leaves at least those two bytes.
      for (int c = 0; c < changes; ++c) b[2 + rng() % (b.size() - 2)] = uint8_t(rng());
      if (rng() % 3 == 0) b.resize(2 + rng() % (b.size() - 2));
      // Asks for a buffer no larger than the data, so that a read past the end leaves the heap
      // block and a memory checker can notice it.
      b.shrink_to_fit();
      TImageJPEG j;
      int32_t w, h;
      // The results are ignored, since some damaged files still decode. What counts is that no
      // call crashes or lets an exception out.
      j.ReadInfo(b.data(), b.size(), &w, &h, nullptr);
      j.Decode(b.data(), b.size(), 0, nullptr);
      j.DecodeScaled(10, 10, b.data(), b.size(), round % 2 == 0);
    }
  }
}

}  // namespace
