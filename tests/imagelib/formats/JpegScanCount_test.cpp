#include <gtest/gtest.h>

#include <vector>

#include "tests/support/JpegTestSupport.h"
#include "compat/base/hresult.h"
#include "imagelib/formats/JpegGlue.h"
#include "imagelib/formats/JpegScanCount.h"
#include "imagelib/formats/TImageJPEG.h"

using namespace jpeg_test;

namespace {

// The file with its last scan (SOS to the end-of-image marker) repeated `times` more times.
Bytes WithRepeatedLastScan(const Bytes& jpeg, int times) {
  size_t lastSos = 0;
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastSos = i;
  }
  const Bytes scan(jpeg.begin() + long(lastSos), jpeg.end() - 2);
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < times; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// The scans the codec itself reads, for comparison.
uint32_t ScansTheCodecReads(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = InitSilentErrorMgr(&err);
  jpeg_create_decompress(&cinfo);
  uint32_t scans = 0;
  const bool ok = JpegGuarded(reinterpret_cast<j_common_ptr>(&cinfo), [&] {
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // A progressive decode takes in every scan before its first row.
    jpeg_start_decompress(&cinfo);
    std::vector<JSAMPLE> row(size_t{cinfo.output_width} * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
    scans = static_cast<uint32_t>(cinfo.input_scan_number);
  });
  jpeg_destroy_decompress(&cinfo);
  EXPECT_TRUE(ok);
  return scans;
}

TEST(JpegScanCount, CountsScansWithoutDecoding) {
  struct Row {
    const char* name;
    int components;
    bool progressive;
    int repeats;
    uint32_t scans;  // libjpeg's progressive script: 10 scans for colour, 6 for grey
  } rows[] = {
      {"baseline colour", 3, false, 0, 1}, {"baseline grey", 1, false, 0, 1},
      {"progressive colour", 3, true, 0, 10}, {"progressive grey", 1, true, 0, 6},
      {"progressive, 30 more", 3, true, 30, 40},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Recipe recipe;
    recipe.components = r.components;
    recipe.progressive = r.progressive;
    // Noise makes entropy data full of stuffed FF 00 pairs.
    recipe.pixel = [](int x, int y, uint8_t* out) {
      for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((x * 7919 + y * 104729 + c * 31) * 2654435761u >> 24);
    };
    const Bytes jpeg = WithRepeatedLastScan(MakeJpeg(recipe), r.repeats);
    const JpegScanCount count = CountJpegScans(jpeg.data(), jpeg.size(), 100000);
    EXPECT_EQ(count.scans, r.scans);
    EXPECT_EQ(count.progressive, r.progressive);
    EXPECT_EQ(ScansTheCodecReads(jpeg), r.scans);
  }
}

TEST(JpegScanCount, ASequentialFileIsReadUpToItsFirstScanOnly) {
  // Its scans are decoded once each as their data comes, whatever their number: only the
  // header is walked, however long the data.
  Recipe recipe;
  recipe.width = 256;
  recipe.height = 256;
  const Bytes jpeg = WithRepeatedLastScan(MakeJpeg(recipe), 40);
  const JpegScanCount count = CountJpegScans(jpeg.data(), jpeg.size(), 100000);
  EXPECT_EQ(count.scans, 1u);
  EXPECT_FALSE(count.progressive);
  EXPECT_TRUE(IsJpegScanWorkAllowed(jpeg.data(), jpeg.size(), 12000, 10000));
}

TEST(JpegScanCount, RestartMarkersAndFillBytesAreNoScans) {
  // SOI, SOS header, entropy bytes with a stuffed FF, a restart marker and fill bytes,
  // a second SOS, EOI.
  const Bytes b = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0,
                   0x56, 0xFF, 0xFF, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0x78, 0xFF, 0xD9, 0xFF, 0xDA};
  EXPECT_EQ(CountJpegScans(b.data(), b.size(), 100).scans, 2u);
  EXPECT_EQ(CountJpegScans(b.data(), 2, 100).scans, 0u);
  EXPECT_EQ(CountJpegScans(nullptr, 0, 100).scans, 0u);
  // A truncated SOS header or entropy data running to the end ends the walk cleanly.
  for (size_t n = 0; n <= b.size(); ++n) EXPECT_LE(CountJpegScans(b.data(), n, 100).scans, 2u);
}

TEST(JpegScanCount, WorkBoundsAreKnownBeforeDecoding) {
  Recipe recipe;
  recipe.progressive = true;
  const Bytes jpeg = MakeJpeg(recipe);
  const Bytes many = WithRepeatedLastScan(jpeg, kMaxJpegScans);  // 10 + 500 scans
  const Bytes limit = WithRepeatedLastScan(jpeg, kMaxJpegScans - 10);
  // The walk stops once it is past the limit.
  EXPECT_EQ(CountJpegScans(many.data(), many.size(), kMaxJpegScans).scans, uint32_t(kMaxJpegScans) + 1);

  struct Row {
    const char* name;
    const Bytes* file;
    uint64_t width, height;
    bool allowed;
  } rows[] = {
      {"10 scans, small", &jpeg, 64, 48, true},
      {"10 scans at the decode limit", &jpeg, 12000, 10000, true},
      {"500 scans, small", &limit, 64, 48, true},
      {"510 scans", &many, 64, 48, false},
      {"500 scans of 8 MP", &limit, 4000, 2000, false},
      {"500 scans just within the pixel bound", &limit, kMaxJpegScanPixels / 500, 1, true},
      {"500 scans just past the pixel bound", &limit, kMaxJpegScanPixels / 500 + 1, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IsJpegScanWorkAllowed(r.file->data(), r.file->size(), r.width, r.height), r.allowed);
  }

  // Every reading entry but the header read refuses the file up front.
  TImageJPEG j;
  int32_t w = 0, h = 0;
  EXPECT_EQ(j.ReadInfo(many.data(), many.size(), &w, &h, nullptr), S_OK);
  EXPECT_EQ(j.Decode(many.data(), many.size(), 0, nullptr), E_FAIL);
  EXPECT_EQ(j.DecodeScaled(64, 48, many.data(), many.size(), false), E_FAIL);
  EXPECT_EQ(j.DecodeScaled(64, 48, limit.data(), limit.size(), false), S_OK);
}

}  // namespace
