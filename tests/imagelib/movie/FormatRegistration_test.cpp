// The format registry with the library's own classes, registered in the program's order:
// BMP, JPEG, TIFF, PNG, GIF, movie frames.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/formats/TImageBMP.h"
#include "imagelib/formats/TImageGIF.h"
#include "imagelib/formats/TImageJPEG.h"
#include "imagelib/formats/TImagePNG.h"
#include "imagelib/formats/TImageTIFF.h"
#include "imagelib/movie/TImageKorrima.h"
#include "tests/imagelib/movie/KrmTestSupport.h"

namespace {

// Checks how the shared format registry picks an image class for a path, a file name, a block of
// bytes or an id. Before each test the fixture empties the registry and registers six classes in a
// fixed order, and afterwards it empties it again, because the registry outlives the fixture. The
// test files begin with a real PNG or JPEG signature or with plain letters, and the rest is
// filler, so they serve identification and not decoding. Objects that the Create functions return
// belong to the test, which holds them in unique_ptr.
class StandardFormats : public testing::Test {
 protected:
  void SetUp() override {
    // The order test expects exactly six entries, so whatever was registered earlier in the
    // process has to go first.
    ClearImageFormats();
    Register<TImageBMP>();
    Register<TImageJPEG>();
    Register<TImageTIFF>();
    Register<TImagePNG>();
    Register<TImageGIF>();
    // The movie class goes last because its signature test accepts data with any non-zero whole
    // word; ahead of the others it could claim their data too.
    Register<TImageKorrima>();
  }

  // As the program does: a temporary of the class hands the registry a new object.
  template <typename Format>
  static void Register() {
    // The temporary dies when this function returns, while the tests still use the registry, so
    // its address must not be what the registry keeps.
    Format temporary;
    RegisterImageFormat(&temporary);
  }
  void TearDown() override { ClearImageFormats(); }

  static std::vector<uint8_t> Png(size_t size) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A size under 8 would cut the signature short, since resize also shrinks.
    bytes.resize(size, 0);
    return bytes;
  }

  static std::vector<uint8_t> Jfif(size_t size) {
    // The start marker and one APP0 segment: the length field 0x0010 counts 16 bytes including
    // itself, which with the two 2-byte markers makes 20.
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                  0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    bytes.resize(size, 0x11);
    return bytes;
  }

  TempDir dir_;
};

TEST_F(StandardFormats, RegisteredInTheProgramsOrder) {
  const uint32_t order[] = {kImageFormatBMP, kImageFormatJPEG, kImageFormatTIFF,
                            kImageFormatPNG, kImageFormatGIF, kImageFormatMovie};
  // Asserted before the loop, which calls through the pointer it gets for each index.
  ASSERT_EQ(GetImageFormatCount(), static_cast<int>(std::size(order)));
  for (size_t i = 0; i < std::size(order); ++i)
    EXPECT_EQ(static_cast<uint32_t>(GetImageFormat(static_cast<int>(i))->GetFormatId()), order[i]) << i;
}

TEST_F(StandardFormats, DecoderForAFile) {
  dir_.Write("photo.JPG", Jfif(10240));
  dir_.Write("movie.avi", std::vector<uint8_t>(4096, 'R'));
  dir_.Write("notes.txt", std::vector<uint8_t>(100, 't'));
  // Carries the same signature as image.png, so only the length can make the two results differ.
  dir_.Write("tiny.png", Png(20));
  dir_.Write("image.png", Png(100));
  dir_.Write("really-png.gif", Png(100));
  dir_.Write("pack.bin", Jfif(3000));
  dir_.Write("text.bin", std::vector<uint8_t>(3000, 't'));
  const struct {
    std::u16string path;
    uint32_t id;
  } cases[] = {
      {dir_.Wide("photo.JPG"), kImageFormatJPEG},
      {dir_.Wide("movie.avi"), kImageFormatMovie},
      {dir_.Wide("notes.txt"), 0},
      {dir_.Wide("tiny.png"), 0},  // under 32 bytes
      {dir_.Wide("image.png"), kImageFormatPNG},
      {dir_.Wide("really-png.gif"), kImageFormatGIF},  // the name decides unless sniffing is on
      {dir_.Wide("missing.jpg"), 0},
      {dir_.Wide("pack.bin") + u",0,2000", kImageFormatJPEG},  // by signature, whatever the name
      {dir_.Wide("text.bin") + u",0,2000", kImageFormatMovie},  // the movie class claims the rest
  };
  for (const auto& c : cases) {
    std::unique_ptr<TImage> made(CreateImageForFile(c.path.c_str(), kAllImageFormats));
    // A null result counts as id 0, which is how the table marks a path that gets no decoder.
    EXPECT_EQ(made ? static_cast<uint32_t>(made->GetFormatId()) : 0u, c.id) << Utf8(c.path);
  }
  std::unique_ptr<TImage> jpeg(CreateImageForFile(dir_.Wide("photo.JPG").c_str(), kAllImageFormats));
  // The id is only what the object reports about itself; the cast proves its class.
  EXPECT_NE(dynamic_cast<TImageJPEG*>(jpeg.get()), nullptr);
  std::unique_ptr<TImage> movie(CreateImageForFile(dir_.Wide("movie.avi").c_str(), kAllImageFormats));
  EXPECT_NE(dynamic_cast<TImageKorrima*>(movie.get()), nullptr);
}

TEST_F(StandardFormats, IdentificationByNameDataAndId) {
  std::filesystem::create_directory(dir_.Path("dir.jpg"));
  EXPECT_EQ(DetectFormatByFileName(dir_.Wide("missing.jpg").c_str(), kAllImageFormats, true), kImageFormatJPEG);
  // A missing file is still recognised by its name, but an existing folder with an image extension
  // is not.
  EXPECT_EQ(DetectFormatByFileName(dir_.Wide("dir.jpg").c_str(), kAllImageFormats, true), 0u);
  EXPECT_EQ(DetectFormatByFileName(dir_.Wide("clip.M2TS").c_str(), kAllImageFormats, true), kImageFormatMovie);
  const std::vector<uint8_t> jfif = Jfif(64);
  EXPECT_EQ(DetectFormatByData(jfif.data(), jfif.size(), kAllImageFormats), kImageFormatJPEG);
  // The last argument limits which formats may answer, so JPEG bytes match nothing when only PNG
  // is allowed.
  EXPECT_EQ(DetectFormatByData(jfif.data(), jfif.size(), kImageFormatPNG), 0u);
  const std::vector<uint8_t> png = Png(64);
  EXPECT_EQ(DetectFormatByData(png.data(), png.size(), kAllImageFormats), kImageFormatPNG);
  std::unique_ptr<TImage> byId(CreateImageById(kImageFormatJPEG));
  EXPECT_NE(dynamic_cast<TImageJPEG*>(byId.get()), nullptr);
  std::unique_ptr<TImage> bmp(CreateImageById(kImageFormatBMP));
  EXPECT_NE(dynamic_cast<TImageBMP*>(bmp.get()), nullptr);
  EXPECT_EQ(CreateImageById(0x1000), nullptr);
}

}  // namespace
