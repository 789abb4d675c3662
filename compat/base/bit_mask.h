// The colour masks of bit-field pixel layouts, checked alike by the bitmap calls, the header
// reader and the BMP decoder.
#pragma once

#include <bit>
#include <cstdint>

namespace compat {

// Whether a channel's mask is one run of adjacent bits inside a pixel of `bitsPerPixel`
// bits. A mask of 0 (no such channel) passes.
constexpr bool IsUsableChannelMask(uint32_t mask, int bitsPerPixel) {
  if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0) return false;
  if (mask == 0) return true;
  const uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

}  // namespace compat
