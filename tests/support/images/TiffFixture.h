// TIFF files written with libtiff, in strips or tiles, for the tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <tiffio.h>

namespace haulserv::fixture {

using Bytes = std::vector<uint8_t>;

struct TiffRecipe {
  uint32_t width = 4, height = 3;
  bool bigEndian = false;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t samples = 3;
  uint16_t bits = 8;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t rowsPerStrip = 0;                  // 0: all rows in one strip
  uint32_t tileWidth = 0, tileLength = 0;     // both non-zero: tiles instead of strips
  uint16_t predictor = 0;                     // 0: no Predictor tag
  uint16_t orientation = 0;                   // 0: no Orientation tag
  uint16_t subsamplingX = 2, subsamplingY = 2;  // YCbCr's blocks of luma samples
  int jpegQuality = 90;
  bool jpegTablesInTiles = false;             // JPEG: each tile or strip carries its own tables
  std::vector<uint16_t> extraSamples;         // the kind of each sample beyond the colour ones
  std::vector<uint16_t> colourMap;            // 3 x 2^bits entries for a palette
  // Sample `sample` of pixel (x, y), of at most 8 bits; for YCbCr with JPEG, R, G, B.
  std::function<unsigned(uint32_t x, uint32_t y, int sample)> value = [](uint32_t x, uint32_t y, int s) {
    return (x * 50 + y * 20 + s * 70) & 0xFF;
  };
};

// A TIFF that libtiff writes into memory.
struct TiffMemoryFile {
  Bytes bytes;
  uint64_t position = 0;
};
// Opens `file` for writing, in the byte order asked for; with `quiet`, libtiff's errors and
// warnings for it are not printed. Null when libtiff refuses.
TIFF* OpenTiffForWriting(TiffMemoryFile& file, bool bigEndian, bool quiet = false);

// Throws std::runtime_error when libtiff refuses the recipe.
Bytes MakeTiff(const TiffRecipe& recipe);

// Replaces the count and value field of every entry of `tag` in the first directory of a
// classic TIFF (a short value sits at the start of the field); false when there is none.
bool SetTiffEntry(Bytes& file, uint16_t tag, uint32_t count, uint32_t value);

}  // namespace haulserv::fixture
