// Whether two pictures look alike: both are stretched to a small copy of the smaller one's
// size and compared by the spread of their byte differences.
#include <cmath>
#include <cstdint>

#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

bool Draw(TImage* image, TImage* copy) {
  const bool drawn = image->StretchDraw(copy->GetDC(), 0, 0, copy->GetWidth(), copy->GetHeight(), SRCCOPY);
  copy->ReleaseDC();
  return drawn;
}

}  // namespace

int32_t TEffectImage::IsSimilar(TImage* first, TImage* second, int32_t scale) {
  if (!first || !second || !first->IsValid() || !second->IsValid()) return 0;
  const int64_t area1 = int64_t{first->GetWidth()} * first->GetHeight();
  const int64_t area2 = int64_t{second->GetWidth()} * second->GetHeight();
  const TImage* smaller = area1 < area2 ? first : second;
  const int64_t w = int64_t{smaller->GetWidth()} * scale / 10, h = int64_t{smaller->GetHeight()} * scale / 10;
  if (w < 1 || h < 1) return 0;
  // A scale that asks for copies no bitmap can hold compares nothing.
  if (!IsDecodeSizeAllowed(w, h)) return 0;
  TImage copy1, copy2;
  if (!copy1.Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 24) ||
      !copy2.Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 24))
    return 0;
  if (!Draw(first, &copy1) || !Draw(second, &copy2)) return 0;

  double sum = 0, squares = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = copy1.GetScanlineConst(y);
    const uint8_t* b = copy2.GetScanlineConst(y);
    for (int64_t i = 0; i < w * 3; ++i) {
      const double d = static_cast<double>(a[i]) - b[i];
      sum += d;
      squares += d * d;
    }
  }
  const double n = static_cast<double>(w * h * 3);
  const double mean = sum / n;
  const double deviation = std::sqrt(squares / n - mean * mean);
  return deviation < 30.0 ? 1 : 0;
}
