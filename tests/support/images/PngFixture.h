// PNG files written with libpng, in every layout the format allows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

namespace haulserv::fixture {

using Bytes = std::vector<uint8_t>;

struct PngRecipe {
  uint32_t width = 1, height = 1;
  int depth = 8;
  int colourType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;      // tRNS of a palette picture
  std::optional<png_color_16> key;   // tRNS of a grey or colour picture
  struct Text {
    std::string key, text;
    int compression = PNG_TEXT_COMPRESSION_NONE;  // tEXt; zTXt, or iTXt with its own codes
  };
  std::vector<Text> texts;
  // zlib's level; 0 leaves the picture data in stored (uncompressed) deflate blocks.
  int compressionLevel = -1;
  // Sample of pixel (x, y), channels in file order: R, G, B, A, or grey, alpha, or the index.
  std::function<unsigned(uint32_t x, uint32_t y, int channel)> sample = [](uint32_t, uint32_t, int) { return 0u; };
};

// Throws std::runtime_error when libpng refuses the recipe.
Bytes MakePng(const PngRecipe& recipe);

// A file's chunks, and a file assembled from chunks with their lengths and CRCs made anew:
// for files that no encoder writes.
struct PngChunk {
  std::string type;
  Bytes data;
};
std::vector<PngChunk> SplitPng(const Bytes& png);
Bytes AssemblePng(const std::vector<PngChunk>& chunks);

// A 16-bit RGBA picture of one transparent colour: small on disk, large when decoded.
Bytes FlatPng16(uint32_t width, uint32_t height);

}  // namespace haulserv::fixture
