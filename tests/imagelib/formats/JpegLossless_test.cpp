/*
 * Turns JPEGs with RotateJpegLossless and checks pixels and markers of the result. For the pixels
 * the reference is the same picture decoded first and then turned, by TEffectImage::RotateFlip or
 * by the decoder's own orientation handling, compared within a small tolerance. For the markers,
 * Segments and Find take the output apart and TExifTagManager reads its Exif block. Rotate and
 * DecodeRaw carry the common path, and kAsOrientation translates between the two ways of numbering
 * a turn.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "compat/base/hresult.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/effects/TEffectImage.h"
#include "imagelib/formats/TImageJPEG.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace jpeg_test;

namespace {

using haulserv::test::TempFolder;

// Transform code -> the orientation value that turns a decoded picture the same way.
const uint32_t kAsOrientation[8] = {1, 2, 4, 5, 7, 6, 3, 8};

// Hands back what was written to the stream whatever the outcome; a caller that needs to know
// whether the turn worked passes `result`, where 1 means success.
Bytes Rotate(const Bytes& in, int transform, bool apply, int* result = nullptr) {
  TStreamMemory out;
  const int r = RotateJpegLossless(in.data(), in.size(), &out, transform, apply);
  if (result) *result = r;
  return Bytes(out.GetData(), out.GetData() + out.GetSize());
}

bool DecodeRaw(const Bytes& jpeg, TImageJPEG& image) {
  // Asks for the pixels as stored. If the decoder followed the orientation tag, a picture would be
  // turned a second time and the comparison would mean nothing.
  return image.SetSource(jpeg.data(), kSourceMemory | kSourceNoOrientation, jpeg.size(), 0) == S_OK &&
         image.Load(0) == S_OK;
}

// A smooth picture so that decoded pixels can be compared closely.
void Smooth(int x, int y, uint8_t* p) {
  // No value wraps at the sizes used: with 64 x 48 they reach 189 and 188, and the third falls to
  // 145. A wrap would put a hard edge into the picture and break the close comparison.
  p[0] = uint8_t(x * 3);
  p[1] = uint8_t(y * 4);
  p[2] = uint8_t(255 - x - y);
}

TEST(JpegLossless, EveryTransformMatchesTheDecodedTurn) {
  struct Shape {
    const char* name;
    int components;
    bool progressive;
  };
  const Shape shapes[] = {{"colour 4:2:0", 3, false}, {"grey", 1, false}, {"progressive", 3, true}};
  for (const Shape& shape : shapes) {
    Recipe s;
    // Four by three blocks of 16 pixels, so no partial block is left at an edge and every
    // transform can move the whole picture.
    s.width = 64;  // whole iMCUs on both sides
    s.height = 48;
    s.components = shape.components;
    s.progressive = shape.progressive;
    s.pixel = Smooth;
    const Bytes original = MakeJpeg(s);
    TImageJPEG decoded;
    ASSERT_TRUE(DecodeRaw(original, decoded));
    for (int t = 0; t < 8; ++t) {
      SCOPED_TRACE(std::string(shape.name) + " transform " + std::to_string(t));
      int result = 0;
      const Bytes turned = Rotate(original, t, false, &result);
      ASSERT_EQ(result, 1);
      TImageJPEG got;
      ASSERT_TRUE(DecodeRaw(turned, got));
      TImageJPEG want;
      // Decoded again for each transform, because RotateFlip changes the picture in place.
      ASSERT_TRUE(DecodeRaw(original, want));
      TEffectImage::RotateFlip(&want, kAsOrientation[t]);
      ASSERT_EQ(got.GetWidth(), want.GetWidth());
      ASSERT_EQ(got.GetHeight(), want.GetHeight());
      ASSERT_EQ(got.GetBitCount(), want.GetBitCount());
      if (got.GetBitCount() == 24) {
        // Only the chroma upsampling differs between the two ways.
        EXPECT_LE(MaxDifference(got, want), 12);
      } else {
        // A grey picture has no chroma to upsample, so the two ways must agree to the byte.
        EXPECT_EQ(0, std::memcmp(got.GetBitsConst(), want.GetBitsConst(), got.GetImageSize()));
      }
    }
  }
}

TEST(JpegLossless, PartialEdgeBlocksStayInPlace) {
  Recipe s;
  // The height leaves a rest too: 30 is one block of 16 and 14 rows over.
  s.width = 50;  // 3 whole 16-pixel iMCUs and 2 columns over
  s.height = 30;
  s.pixel = Smooth;
  const Bytes original = MakeJpeg(s);
  for (int t = 0; t < 8; ++t) {
    int result = 0;
    const Bytes turned = Rotate(original, t, false, &result);
    ASSERT_EQ(result, 1) << t;
    TImageJPEG got;
    ASSERT_TRUE(DecodeRaw(turned, got)) << t;
    // The size swaps in full, partial blocks included: nothing is trimmed to whole blocks.
    const bool swap = t == 3 || t == 4 || t == 5 || t == 7;
    EXPECT_EQ(got.GetWidth(), swap ? 30 : 50) << t;
    EXPECT_EQ(got.GetHeight(), swap ? 50 : 30) << t;
  }
  // Mirroring: the 48 whole columns are mirrored among themselves.
  TImageJPEG got, want;
  ASSERT_TRUE(DecodeRaw(Rotate(original, 1, false), got));
  ASSERT_TRUE(DecodeRaw(original, want));
  // The samples stop at column 40, clear of the two columns that stay in place, and the row is the
  // same on both sides because this transform mirrors left to right.
  for (int y = 4; y < 26; y += 7) {
    for (int x = 4; x < 44; x += 9) {
      const uint8_t* a = got.GetScanlineConst(y) + 3 * x;
      // Columns 0 to 47 swap ends, so x = 4 is compared with column 43. Mirroring over the full
      // width would give 45 instead.
      const uint8_t* b = want.GetScanlineConst(y) + 3 * (47 - x);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 12) << x << "," << y;
    }
  }
}

TEST(JpegLossless, ExifInputMarkers) {
  Recipe s;
  s.width = 64;
  s.height = 48;
  s.jfif = true;
  // Orientation 1, so the turn comes from the transform alone.
  Bytes exif = ExifPayload(1);
  s.markers = {{0xE1, exif}, {0xFE, Bytes{'n', 'o', 't', 'e'}}, {0xE2, Bytes(20, 'p')}};
  const Bytes original = MakeJpeg(s);
  ASSERT_EQ(TImageJPEG::GetJpegKind(original.data(), original.size()), 2);
  int result = 0;
  const Bytes turned = Rotate(original, 5, false, &result);
  ASSERT_EQ(result, 1);
  const auto segments = Segments(turned);
  // The input has a JFIF segment as well as an Exif block; the output keeps the Exif block and
  // drops JFIF.
  EXPECT_FALSE(Find(segments, 0xE0)) << "no JFIF";
  const auto app2 = Find(segments, 0xE2);  // other APPn segments are kept
  ASSERT_TRUE(app2.has_value());
  EXPECT_EQ(app2->payload, Bytes(20, 'p'));
  const auto com = Find(segments, 0xFE);
  ASSERT_TRUE(com.has_value());
  EXPECT_EQ(com->payload, (Bytes{'n', 'o', 't', 'e'}));
  const auto app1 = Find(segments, 0xE1);
  ASSERT_TRUE(app1.has_value());
  TExifTagManager block;
  ASSERT_TRUE(block.Load(app1->payload.data(), app1->payload.size()));
  // A new 160 x 120 thumbnail of the turned picture.
  TStreamMemory* thumb = block.GetThumbnailStream();
  ASSERT_NE(thumb, nullptr);
  TImageJPEG t;
  ASSERT_EQ(t.Decode(thumb->GetData(), size_t(thumb->GetSize()), 0, nullptr), S_OK);
  EXPECT_EQ(t.GetWidth(), 160);
  // The stored picture turned 90 degrees, 90 x 120 centred between black bars: blue at
  // its top left, red at its top right.
  const uint8_t* bar = t.GetScanlineConst(60) + 3 * 10;
  // The sum may be a little above zero, as the thumbnail is itself a lossy JPEG.
  EXPECT_LT(bar[0] + bar[1] + bar[2], 60);
  EXPECT_EQ(CornerAt(t, false, false), kBlue);
  EXPECT_EQ(CornerAt(t, true, false), kRed);
  // Optimised Huffman tables: far smaller than the codec's standard ones.
  auto tableBytes = [](const Bytes& jpeg) {
    size_t n = 0;
    // Adds up all Huffman table segments, so it makes no difference whether the tables share one
    // segment or have one each.
    for (const Segment& seg : Segments(jpeg)) n += seg.marker == 0xC4 ? seg.payload.size() : 0;
    return n;
  };
  EXPECT_LT(tableBytes(turned) * 2, tableBytes(original));
}

TEST(JpegLossless, OrientationIsApplied) {
  const int orientations[] = {1, 3, 6, 8, 5};
  for (int o : orientations) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    TExifTagManager m;
    m.Create();
    m.GetMainIFD()->AddShort(kExifOrientation, uint16_t(o));
    // The stored size, which the turn has to bring up to date in the block.
    m.GetExifIFD()->AddLong(kExifPixelXDimension, 64);
    m.GetExifIFD()->AddLong(kExifPixelYDimension, 48);
    // A start and an end marker with no picture between them, enough for the block to hold a
    // thumbnail.
    const uint8_t tiny[] = {0xFF, 0xD8, 0xFF, 0xD9};
    m.SetThumbnailData(tiny, sizeof(tiny));
    TStreamMemory payload;
    m.Store(&payload);
    Recipe s;
    s.jfif = false;
    s.pixel = Smooth;
    s.markers = {{0xE1, Bytes(payload.GetData(), payload.GetData() + payload.GetSize())}};
    const Bytes original = MakeJpeg(s);

    int result = 0;
    // Transform 0 with `apply` set: the orientation tag alone decides the turn.
    const Bytes turned = Rotate(original, 0, true, &result);
    ASSERT_EQ(result, 1);
    TImageJPEG got;
    ASSERT_TRUE(DecodeRaw(turned, got));
    TImageJPEG want;
    // Without kSourceNoOrientation the decoder turns the picture itself, giving the upright
    // reference.
    ASSERT_EQ(want.SetSource(original.data(), kSourceMemory, original.size(), 0), S_OK);
    ASSERT_EQ(want.Load(0), S_OK);  // decoded upright
    ASSERT_EQ(got.GetWidth(), want.GetWidth());
    EXPECT_LE(MaxDifference(got, want), 12);
    const auto app1 = Find(Segments(turned), 0xE1);
    ASSERT_TRUE(app1.has_value());
    TExifTagManager written;
    ASSERT_TRUE(written.Load(app1->payload.data(), app1->payload.size()));
    // The pixels are upright now, so the tag must say 1 or a viewer would turn them once more.
    EXPECT_EQ(written.GetMainIFD()->FindShort(kExifOrientation, false, 0), 1);
    // Follows the new shape: for orientation 6 the stored 64 x 48 becomes 48 x 64.
    EXPECT_EQ(written.GetExifIFD()->FindLong(kExifPixelXDimension, false, 0), uint32_t(got.GetWidth()));
    EXPECT_EQ(written.GetExifIFD()->FindLong(kExifPixelYDimension, false, 0), uint32_t(got.GetHeight()));
  }
}

// An Exif payload in Motorola order with IFD0 (Orientation and the Exif directory with the
// pixel sizes) and no IFD1.
Bytes ExifWithoutIfd1(uint16_t orientation, uint32_t w, uint32_t h) {
  // The identifier takes six bytes, and offsets count from the 'M' after it. The final 8 places
  // IFD0 right behind the 8-byte header.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  auto put16 = [&](uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  };
  auto put32 = [&](uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  put16(2);  // IFD0 at 8
  // In this byte order a 16-bit value sits in the first half of its 4-byte field, so the zero half
  // comes after it; put32 would place the value in the wrong half.
  put16(274), put16(3), put32(1), put16(orientation), put16(0);
  // 38 is 8, plus 2 for the count, two entries of 12 bytes and a 4-byte link.
  put16(34665), put16(4), put32(1), put32(38);
  // The zero link after IFD0 is what makes this a block without IFD1.
  put32(0);
  put16(2);  // the Exif directory at 38
  put16(40962), put16(4), put32(1), put32(w);
  put16(40963), put16(4), put32(1), put32(h);
  put32(0);
  return b;
}

// A block without IFD1 is handled like one with it, and every other APPn segment stays.
TEST(JpegLossless, BlockWithoutThumbnailDirectory) {
  const Bytes xmp = [] {
    const char id[] = "http://ns.adobe.com/xap/1.0/";
    // sizeof includes the closing zero, which belongs to the identifier; the same holds for the
    // profile below.
    Bytes b(id, id + sizeof id);
    b.insert(b.end(), {'<', 'x', '/', '>'});
    return b;
  }();
  const Bytes icc = [] {
    const char id[] = "ICC_PROFILE";
    Bytes b(id, id + sizeof id);
    b.insert(b.end(), {1, 1, 'i', 'c', 'c'});
    return b;
  }();
  const Bytes iptc = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B'};
  struct Case {
    int requested;
    bool apply;
    // The tag's 6 equals transform 5, a quarter turn. With `apply` it comes on top of the request:
    // 5 and then the half turn 6 make 7. Without it the request stands alone.
    int applied;  // the transform the pixels show
  } cases[] = {{0, true, 5}, {3, false, 3}, {6, true, 7}, {0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requested << (c.apply ? " applied" : ""));
    Recipe s;
    s.jfif = false;
    s.pixel = Smooth;
    // Two APP1 segments, of which the first alone is Exif. The rotation has to rewrite that one
    // and leave the other as it is.
    s.markers = {{0xE1, ExifWithoutIfd1(6, 64, 48)}, {0xE1, xmp}, {0xE2, icc}, {0xED, iptc}};
    const Bytes original = MakeJpeg(s);
    ASSERT_EQ(TImageJPEG::GetJpegKind(original.data(), original.size()), TImageJPEG::kExif);
    int result = 0;
    const Bytes turned = Rotate(original, c.requested, c.apply, &result);
    ASSERT_EQ(result, 1);

    TImageJPEG got, source;
    ASSERT_TRUE(DecodeRaw(turned, got));
    ASSERT_TRUE(DecodeRaw(original, source));
    TEffectImage::RotateFlip(&source, kAsOrientation[c.applied]);
    ASSERT_EQ(got.GetWidth(), source.GetWidth());
    EXPECT_LE(MaxDifference(got, source), 12);

    const auto segments = Segments(turned);
    // Gathered in file order, so the count shows that none was lost or doubled and the positions
    // show that the Exif block still comes first.
    std::vector<Bytes> app1s;
    for (const Segment& seg : segments)
      if (seg.marker == 0xE1) app1s.push_back(seg.payload);
    ASSERT_EQ(app1s.size(), 2u);
    EXPECT_EQ(app1s[1], xmp);
    ASSERT_TRUE(Find(segments, 0xE2).has_value());
    EXPECT_EQ(Find(segments, 0xE2)->payload, icc);
    ASSERT_TRUE(Find(segments, 0xED).has_value());
    EXPECT_EQ(Find(segments, 0xED)->payload, iptc);

    TExifTagManager written;
    ASSERT_TRUE(written.Load(app1s[0].data(), app1s[0].size()));
    // The block keeps the byte order it came with.
    EXPECT_TRUE(written.IsMotorola());
    // Holds for all four cases: the tag is set to 1 even when the old orientation was not applied
    // to the pixels.
    EXPECT_EQ(written.GetMainIFD()->FindShort(kExifOrientation, false, 0), 1);
    const bool transposed = c.applied == 3 || c.applied == 4 || c.applied == 5 || c.applied == 7;
    EXPECT_EQ(written.GetExifIFD()->FindLong(kExifPixelXDimension, false, 0), transposed ? 48u : 64u);
    EXPECT_EQ(written.GetExifIFD()->FindLong(kExifPixelYDimension, false, 0), transposed ? 64u : 48u);
    // The block is written back with a thumbnail directory and a new thumbnail.
    EXPECT_TRUE(written.HasThumbnailIFD());
    ASSERT_NE(written.GetThumbnailStream(), nullptr);
  }
}

TEST(JpegLossless, NonExifInputKeepsItsMarkers) {
  Recipe s;
  s.markers = {{0xE2, Bytes(20, 'p')}, {0xFE, Bytes{'c'}}};
  const Bytes original = MakeJpeg(s);
  int result = 0;
  const Bytes turned = Rotate(original, 6, false, &result);
  ASSERT_EQ(result, 1);
  const auto segments = Segments(turned);
  int jfif = 0;
  // Counts instead of using Find, so that a second JFIF segment written next to the copied one
  // would show.
  for (const Segment& seg : segments) jfif += seg.marker == 0xE0;
  EXPECT_EQ(jfif, 1);
  ASSERT_TRUE(Find(segments, 0xE2));
  EXPECT_EQ(Find(segments, 0xE2)->payload, Bytes(20, 'p'));
  EXPECT_TRUE(Find(segments, 0xFE));
}

TEST(JpegLossless, BadInputFails) {
  const Bytes good = MakeJpeg(Recipe{});
  EXPECT_EQ(RotateJpegLossless(nullptr, 10, nullptr, 1, false), 0);
  TStreamMemory out;
  // Transforms run from 0 to 7; the values just outside are refused on both sides.
  EXPECT_EQ(RotateJpegLossless(good.data(), good.size(), &out, 8, false), 0);
  EXPECT_EQ(RotateJpegLossless(good.data(), good.size(), &out, -1, false), 0);
  // Twenty bytes end long before any picture data.
  const Bytes header(good.begin(), good.begin() + 20);
  EXPECT_EQ(RotateJpegLossless(header.data(), header.size(), &out, 1, false), 0);
  // A fixed seed repeats the same damage on every run, so a crash can be reproduced.
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    Bytes b = good;
    // Starts at byte 2 to keep the start marker whole; otherwise the input could be turned away
    // before the parser reaches the damage.
    for (int c = 0; c < 3; ++c) b[2 + rng() % (b.size() - 2)] = uint8_t(rng());
    TStreamMemory o;
    // The result is not checked, since a picture with a few changed bytes may still be turned.
    // What counts is that the call returns.
    RotateJpegLossless(b.data(), b.size(), &o, int(rng() % 8), true);
  }
}

TEST(JpegLossless, FileOntoItself) {
  TempFolder folder;
  const auto& dir = folder.path();
  const auto path = dir / "photo.jpg";
  Recipe s;
  s.width = 64;
  s.height = 32;
  const Bytes original = MakeJpeg(s);
  {
    // The inner block closes the stream, so the file is complete on disk before the rotation reads
    // it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
  }
  const std::u16string p = path.u16string();
  // Input and output are the same path, so the source must be read before it is replaced. A
  // quarter turn makes 64 x 32 into 32 x 64.
  EXPECT_EQ(RotateJpegFileLossless(p.c_str(), p.c_str(), 5, false), 1);
  TImageJPEG check;
  ASSERT_EQ(check.SetSource(p.c_str(), kSourceFile, 0, 0), S_OK);
  int32_t w = 0, h = 0;
  ASSERT_EQ(check.GetInfo(&w, &h), S_OK);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 64);
  // A failed rotation leaves the output alone.
  const auto other = dir / "other.jpg";
  { std::ofstream f(other, std::ios::binary); f << "keep"; }
  const auto missing = (dir / "missing.jpg").u16string();
  EXPECT_EQ(RotateJpegFileLossless(missing.c_str(), other.u16string().c_str(), 1, false), 0);
  // Still the four bytes of "keep": the output was neither truncated nor replaced when the input
  // could not be read.
  EXPECT_EQ(std::filesystem::file_size(other), 4u);
}

}  // namespace
