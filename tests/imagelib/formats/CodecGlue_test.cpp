// The client I/O of the three codec libraries: memory reads stop at the end of the data,
// stream failures (thrown TException pointers) come back as library errors, and nothing
// is printed.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "imagelib/core/TStreamMemory.h"
#include "imagelib/formats/GifGlue.h"
#include "imagelib/formats/PngGlue.h"
#include "imagelib/formats/TiffGlue.h"
#include "tests/imagelib/formats/FormatTestSupport.h"

namespace {

TEST(CodecGlue, GifMemoryReadsStopAtTheEnd) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  GifMemoryInput input{data, sizeof data, 0};
  GifFileType fake{};
  fake.UserData = &input;
  GifByteType buffer[8] = {};
  EXPECT_EQ(GifMemoryReadCallback(&fake, buffer, 3), 3);
  EXPECT_EQ(GifMemoryReadCallback(&fake, buffer, 8), 2);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(GifMemoryReadCallback(&fake, buffer, 8), 0);
  EXPECT_EQ(OpenGifOnMemory(&input), nullptr);  // nothing left to read a header from
}

TEST(CodecGlue, GifWriteFailuresAreErrors) {
  for (bool throws : {true, false}) {
    FailingStream stream(20, throws);
    GifStreamOutput output{&stream, false};
    GifFileType* gif = OpenGifOnStream(&output);
    ASSERT_NE(gif, nullptr);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    ASSERT_NE(map, nullptr);
    // Header and screen descriptor fit; the colour map does not.
    EXPECT_EQ(EGifPutScreenDesc(gif, 4, 4, 8, 0, map), GIF_ERROR) << throws;
    GifFreeMapObject(map);
    EXPECT_FALSE(CloseGifEncoder(gif, &output));
  }
}

TEST(CodecGlue, PngShortReadIsALibraryError) {
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngMemoryInput input{signature, sizeof signature, 0};
  png_structp png = CreatePngReader();
  ASSERT_NE(png, nullptr);
  png_infop info = png_create_info_struct(png);
  volatile bool jumped = false;
  if (setjmp(png_jmpbuf(png))) {
    jumped = true;
  } else {
    png_set_read_fn(png, &input, PngReadCallback);
    png_read_info(png, info);  // the header chunk is missing
  }
  EXPECT_TRUE(jumped);
  png_destroy_read_struct(&png, &info, nullptr);
}

// Writes a 16 x 1 RGB picture; true when libpng jumped out with an error.
bool PngWriteJumps(TStream* stream) {
  static png_byte row[16 * 3];
  png_structp png = CreatePngWriter();
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  volatile bool jumped = false;
  if (setjmp(png_jmpbuf(png))) {
    jumped = true;
  } else {
    png_set_write_fn(png, stream, PngWriteCallback, PngFlushCallback);
    png_set_IHDR(png, info, 16, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_bytep rows[1] = {row};
    png_write_image(png, rows);
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return jumped;
}

TEST(CodecGlue, PngWriteFailuresAreLibraryErrors) {
  TStreamMemory whole;
  EXPECT_FALSE(PngWriteJumps(&whole));
  EXPECT_GT(whole.GetSize(), 30);
  for (bool throws : {true, false}) {
    FailingStream stream(30, throws);
    EXPECT_TRUE(PngWriteJumps(&stream)) << throws;
  }
}

TEST(CodecGlue, TiffRefusesBadHeadersQuietly) {
  const uint8_t cases[][8] = {
      {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F},  // directory far beyond the data
      {'M', 'M', 0, 42, 0, 0, 0, 8},              // directory at the end: no entries
      {'X', 'Y', 42, 0, 8, 0, 0, 0},
  };
  for (const auto& bytes : cases) {
    testing::internal::CaptureStderr();
    TiffClient client;
    TIFF* tif = OpenTiffOnMemory(client, bytes, sizeof bytes);
    EXPECT_EQ(tif, nullptr);
    if (tif) TIFFClose(tif);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(CodecGlue, TiffWritesThroughTheStreamAndReadsBackFromMemory) {
  TStreamMemory stream;
  TiffClient writeClient;
  TIFF* out = OpenTiffOnStream(writeClient, &stream);
  ASSERT_NE(out, nullptr);
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 3u);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 2u);
  uint8_t row[3] = {10, 20, 30};
  ASSERT_EQ(TIFFWriteScanline(out, row, 0, 0), 1);
  ASSERT_EQ(TIFFWriteScanline(out, row, 1, 0), 1);
  ASSERT_EQ(TIFFWriteDirectory(out), 1);
  TIFFClose(out);

  TiffClient readClient;
  TIFF* in = OpenTiffOnMemory(readClient, stream.GetData(), static_cast<size_t>(stream.GetSize()));
  ASSERT_NE(in, nullptr);
  uint32_t width = 0;
  EXPECT_EQ(TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width), 1);
  EXPECT_EQ(width, 3u);
  uint8_t back[3] = {};
  EXPECT_EQ(TIFFReadScanline(in, back, 1, 0), 1);
  EXPECT_EQ(std::memcmp(back, row, 3), 0);
  TIFFClose(in);
}

TEST(CodecGlue, TiffStreamFailuresAreErrors) {
  for (bool throws : {true, false}) {
    testing::internal::CaptureStderr();
    FailingStream stream(8, throws);  // the header only
    TiffClient client;
    TIFF* out = OpenTiffOnStream(client, &stream);
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<uint8_t> row(64, 7);
    TIFFWriteScanline(out, row.data(), 0, 0);
    EXPECT_EQ(TIFFWriteDirectory(out), 0) << throws;
    TIFFClose(out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
