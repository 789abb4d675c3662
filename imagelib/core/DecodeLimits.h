// The one bound on what a single decode may allocate, shared by every format class and
// the movie frames. A picture over it is refused before any pixel memory is taken.
#pragma once

#include <cstdint>

inline constexpr uint64_t kMaxDecodePixels = 120'000'000;
inline constexpr int64_t kMaxDecodeSide = 65'535;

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
