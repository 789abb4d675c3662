// The image library's pixel operations on TImage objects: static, no instances, no state.
// Every operation gives S_OK or E_FAIL. Operations that change an image in place build
// the result in a temporary image and copy it back.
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

  // Copies `source` into `destination` with the given pixel-format code, (re)creating the
  // destination bottom-up at the source's size unless it already matches. The source's
  // properties and name go along; the source is not changed.
  static HRESULT CopyConvert(TImage* destination, TImage* source, uint32_t pixelFormat);
  // Re-creates the image in place at another bit count, keeping its properties, its name
  // and the storage order of its rows.
  static HRESULT ChangeBitCount(TImage* image, int bitCount);
};
