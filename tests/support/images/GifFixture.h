// GIF files written with giflib: screens, colour tables, frames, transparency, interlacing.
#pragma once

#include <cstdint>
#include <vector>

#include <gif_lib.h>

namespace haulserv::fixture {

using Bytes = std::vector<uint8_t>;

struct GifFrame {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlace = false;
  std::vector<uint8_t> pixels;  // width x height, rows top first
  std::vector<GifColorType> localMap;
  // A graphic control extension is written when either is set.
  int delay = -1;  // hundredths of a second
  int transparent = -1;
  int disposal = 0;  // the disposal method of that extension
};

struct GifRecipe {
  int width = 1, height = 1;
  bool gif89 = true;  // else "GIF87a"
  int colourResolution = 8;
  std::vector<GifColorType> globalMap;
  int background = 0;
  std::vector<GifFrame> frames;
};

// Throws std::runtime_error when giflib refuses the recipe.
Bytes MakeGif(const GifRecipe& recipe);

}  // namespace haulserv::fixture
