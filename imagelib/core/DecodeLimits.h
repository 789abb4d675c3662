// The one bound on what a single decode may allocate, shared by every format class and
// the movie frames. A picture over it is refused before any pixel memory is taken.
#pragma once

#include <cstdint>

#include "compat/gdi/gdi.h"

// The figures are the graphics layer's own, so a bitmap a decoder may ask for is one the
// layer will make.
inline constexpr uint64_t kMaxDecodePixels = static_cast<uint64_t>(compat::kMaxDecodePixels);
inline constexpr int64_t kMaxDecodeSide = compat::kMaxDecodeSide;

// True when a picture of width x |height| may be decoded. Sides of 0 or less are refused,
// as is a side over kMaxDecodeSide and a pixel count over kMaxDecodePixels. The height may
// be negative (top-down rows).
constexpr bool IsDecodeSizeAllowed(int64_t width, int64_t height) {
  if (height < 0) {
    if (height < -kMaxDecodeSide) return false;
    height = -height;
  }
  if (width <= 0 || height <= 0) return false;
  if (width > kMaxDecodeSide || height > kMaxDecodeSide) return false;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDecodePixels;
}
