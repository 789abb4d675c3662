// JPEG files written with libjpeg: baseline or progressive, grey, colour or CMYK, with the
// segments a test asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace haulserv::fixture {

using Bytes = std::vector<uint8_t>;

struct JpegMarker {
  int code;  // 0xE1 for APP1, 0xFE for a comment, ...
  Bytes data;
};

struct JpegRecipe {
  int width = 64;
  int height = 48;
  int components = 3;  // 1 grey, 3 colour, 4 Adobe CMYK
  bool progressive = false;
  bool jfif = true;
  std::optional<bool> adobe;  // the Adobe segment; unset: as libjpeg chooses for the colour space
  int quality = 95;
  // Colour of picture pixel (x, y): R, G, B (grey uses R; CMYK gives the four samples).
  // Unset: Quadrants.
  std::function<void(int x, int y, uint8_t* out)> pixel;
  std::vector<JpegMarker> markers;  // written after the header, in order
};

Bytes MakeJpeg(const JpegRecipe& recipe);

// Four flat quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
void Quadrants(int w, int h, int x, int y, uint8_t* rgb);

}  // namespace haulserv::fixture
