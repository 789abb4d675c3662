// The image library's pixel operations on TImage objects: static, no instances, no state.
// Every operation gives S_OK or E_FAIL.
#pragma once

#include <cstdint>

#include "compat/base/types.h"

class TImage;

class TEffectImage {
 public:
  TEffectImage() = delete;

  // Turns or mirrors the image in place so that a picture stored with the Exif orientation
  // `value` (2 to 8) comes out upright; values 5 to 8 exchange width and height. Keeps the
  // bit count (5-6-5 stays 5-6-5), the palette, the row order, the properties and the
  // name. 1- and 4-bit images only turn (3, 6, 8). On failure the image is unchanged.
  static HRESULT RotateFlip(TImage* image, uint32_t value);
  static HRESULT RotateRight(TImage* image);
  static HRESULT Rotate180(TImage* image);
  static HRESULT RotateLeft(TImage* image);
};
