// The image library's pixel operations on TImage objects: static operations only, no
// instances and no state. Each gives 0 or E_FAIL. Operations that change an image in
// place build the result in a temporary image and copy it back.
#pragma once

#include <cstdint>

#include "compat/base/types.h"

class TImage;

class TEffectImage {
 public:
  TEffectImage() = delete;

  // Copies `source` into `destination` with the given pixel-format code, (re)creating the
  // destination bottom-up at the source's size unless it already matches. The source's
  // properties and name go along; the source is not changed.
  static HRESULT CopyConvert(TImage* destination, TImage* source, uint32_t pixelFormat);
  // Re-creates the image in place at another bit count, keeping its properties, its name
  // and the storage order of its rows.
  static HRESULT ChangeBitCount(TImage* image, int bitCount);
};
