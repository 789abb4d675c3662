// Stretching a whole 24-bit picture into a rectangle of another, in 20.12 fixed point: the
// integer part of a source position is the pixel, the low 12 bits the fraction.
#include <algorithm>
#include <cstdint>

#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

bool Is24Bit(const TImage* image) {
  return image && image->IsValid() && image->GetBitCount() == 24 && image->GetBitsConst();
}

// One channel between the pixels at sx and sx + 1 of a row; the shift floors a negative
// difference.
inline int32_t Across(const uint8_t* row, int64_t sx, int c, int32_t wx) {
  const int32_t a = row[sx * 3 + c], b = row[(sx + 1) * 3 + c];
  return a + (((b - a) * wx) >> 12);
}

}  // namespace

void TEffectImage::StretchRect(TImage* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                               TImage* source, int32_t bilinear) {
  if (!Is24Bit(destination) || !Is24Bit(source) || width <= 0 || height <= 0) return;
  // In 64 bits: x + width and the products below may not fit 32.
  const int64_t L = std::max<int64_t>(x, 0), T = std::max<int64_t>(y, 0);
  const int64_t R = std::min<int64_t>(int64_t{x} + width, destination->GetWidth());
  const int64_t B = std::min<int64_t>(int64_t{y} + height, destination->GetHeight());
  if (L >= R || T >= B) return;
  const int64_t sw = source->GetWidth(), sh = source->GetHeight();
  const int64_t sx0 = sw * (L - x) / width, sy0 = sh * (T - y) / height;
  const int64_t stepX = sw * 4096 / width, stepY = sh * 4096 / height;
  // The last k columns take no horizontal interpolation, so nothing right of the last
  // source column is read.
  const int64_t k = width / sw;
  const int64_t split = std::max(L, R - k);

  for (int64_t d = T; d < B; ++d) {
    const int64_t fy = sy0 * 4096 + (d - T) * stepY;
    const int32_t sy = static_cast<int32_t>(std::min(fy >> 12, sh - 1));
    uint8_t* out = destination->GetScanline(static_cast<int32_t>(d)) + L * 3;
    const uint8_t* p = source->GetScanlineConst(sy);
    if (!bilinear) {
      for (int64_t c = L; c < R; ++c, out += 3) {
        const int64_t sx = (sx0 * 4096 + (c - L) * stepX) >> 12;
        out[0] = p[sx * 3];
        out[1] = p[sx * 3 + 1];
        out[2] = p[sx * 3 + 2];
      }
      continue;
    }
    // Row q is the picture row above p (p itself at the top), whatever the storage order.
    const uint8_t* q = source->GetScanlineConst(sy > 0 ? sy - 1 : sy);
    const int32_t wy = static_cast<int32_t>(fy & 4095);
    for (int64_t c = L; c < R; ++c, out += 3) {
      const int64_t fx = sx0 * 4096 + (c - L) * stepX;
      const int64_t sx = fx >> 12;
      if (c < split) {
        const int32_t wx = static_cast<int32_t>(fx & 4095);
        for (int ch = 0; ch < 3; ++ch)
          out[ch] = static_cast<uint8_t>((Across(q, sx, ch, wx) * (4096 - wy) + Across(p, sx, ch, wx) * wy) >> 12);
      } else {
        for (int ch = 0; ch < 3; ++ch)
          out[ch] = static_cast<uint8_t>((q[sx * 3 + ch] * (4096 - wy) + p[sx * 3 + ch] * wy) >> 12);
      }
    }
  }
}
