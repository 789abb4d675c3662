// The client I/O of the three codec libraries: memory reads stop at the end of the data,
// stream failures (thrown TException pointers) come back as library errors, and nothing
// is printed.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imagelib/core/TImageShortage.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/formats/GifGlue.h"
#include "imagelib/formats/PngGlue.h"
#include "imagelib/formats/TiffGlue.h"
#include "imagelib/formats/TImagePNG.h"
#include "imagelib/formats/TImageTIFF.h"
#include "tests/imagelib/formats/FormatTestSupport.h"
#include "tests/support/Sanitized.h"
#include "tests/support/images/PngFixture.h"
#include "tests/support/images/TiffFixture.h"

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

size_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// 0 when the decode fails and the watch sees a shortage, 1 when it fails without one, 3 when it
// succeeds; under an address-space limit `headroom` above what is in use, when one is given.
int DecodeUnder(TImage& format, const Bytes& file, size_t headroom) {
  if (headroom) {
    const size_t used = AddressSpaceInUse();
    const rlimit limit{used + headroom, used + headroom};
    if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  }
  const TImageShortage shortage;
  if (SUCCEEDED(format.Decode(file.data(), file.size(), 0, nullptr))) return 3;
  return shortage.Happened() ? 0 : 1;
}

// The buffers the glue takes from the system for a codec library, libpng's rows and a TIFF
// tile, fail for want of memory as a shortage; the same files decode, or fail as damaged
// files do, when the memory is there.
TEST(CodecGlue, BuffersTheSystemHasNoMemoryForAreShortages) {
  if (haulserv::test::kSanitized) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // libpng's two row buffers of a picture as wide as there are: 512 KiB each.
  const Bytes wide = haulserv::fixture::FlatPng16(65535, 2);
  // One tile of 48 MB, as much of it in the picture's rows, over a narrow picture, its
  // samples cut short.
  haulserv::fixture::TiffRecipe recipe;
  recipe.width = 16;
  recipe.height = 4096;
  recipe.tileWidth = recipe.tileLength = 16;
  Bytes tiled = haulserv::fixture::MakeTiff(recipe);
  ASSERT_TRUE(haulserv::fixture::SetTiffEntry(tiled, TIFFTAG_TILEWIDTH, 1, 4096));
  ASSERT_TRUE(haulserv::fixture::SetTiffEntry(tiled, TIFFTAG_TILELENGTH, 1, 4096));
  struct Case {
    const char* what;
    TImage* format;
    const Bytes* file;
    size_t headroom;
    int withMemory;  // what DecodeUnder gives without a limit
  };
  TImagePNG png;
  TImageTIFF tiff;
  const Case cases[] = {
      {"libpng's rows", &png, &wide, size_t{256} << 10, 3},
      {"a TIFF tile", &tiff, &tiled, size_t{16} << 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeUnder(*c.format, *c.file, 0), c.withMemory);
    EXPECT_EXIT(std::_Exit(DecodeUnder(*c.format, *c.file, c.headroom)), ::testing::ExitedWithCode(0), "");
  }
}

// A 1 x 1 TIFF whose tile is declared 512 MiB decodes in a few MiB of address space: the
// decode takes the picture's rows of a tile, not the tile.
TEST(CodecGlue, ATileDeclaredFarBeyondThePictureDecodesInLittleMemory) {
  if (haulserv::test::kSanitized) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint16_t samples : {1, 2}) {
    SCOPED_TRACE(samples == 1 ? "grey 16 bits, Deflate" : "grey with alpha, Deflate");
    haulserv::fixture::TiffRecipe recipe;
    recipe.width = recipe.height = 1;
    recipe.photometric = PHOTOMETRIC_MINISBLACK;
    recipe.samples = samples;
    recipe.bits = samples == 1 ? 16 : 8;
    if (samples == 2) recipe.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    recipe.compression = COMPRESSION_ADOBE_DEFLATE;
    recipe.tileWidth = recipe.tileLength = 16;
    Bytes bomb = haulserv::fixture::MakeTiff(recipe);
    ASSERT_TRUE(haulserv::fixture::SetTiffEntry(bomb, TIFFTAG_TILEWIDTH, 1, 16384));
    ASSERT_TRUE(haulserv::fixture::SetTiffEntry(bomb, TIFFTAG_TILELENGTH, 1, 16384));
    TImageTIFF tiff;
    EXPECT_EXIT(std::_Exit(DecodeUnder(tiff, bomb, size_t{16} << 20)), ::testing::ExitedWithCode(3), "");
  }
}

}  // namespace
