// Resampling to a new size: the dispatchers check the arguments and pick the driver of the
// pixel type; a driver picks the kernels by the ratio of the sizes. Exact 2:1 and 3:1
// reductions of both sides take one pass; anything else a horizontal pass into an image of
// the new width and the old height, then a vertical pass.
#include <algorithm>
#include <cstring>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

using Kernel = void (*)(TImage*, TImage*);

// The kinds that change one side; the other side is the same in both images.
struct Side {
  Kernel half, shrink, spread, enlarge;
};

struct Kernels {
  Kernel half, third;
  Side horizontal, vertical;
};

#define HAULSERV_KERNEL_SET(T)                                                                 \
  constexpr Kernels k##T{TEffectImage::ShrinkHalf##T,                                          \
                         TEffectImage::ShrinkThird##T,                                         \
                         {TEffectImage::ShrinkHalfH##T, TEffectImage::ShrinkH##T,              \
                          TEffectImage::SpreadH##T, TEffectImage::EnlargeH##T},                \
                         {TEffectImage::ShrinkHalfV##T, TEffectImage::ShrinkV##T,              \
                          TEffectImage::SpreadV##T, TEffectImage::EnlargeV##T}};
HAULSERV_KERNEL_SET(Bits8)
HAULSERV_KERNEL_SET(Bits8Inv)
HAULSERV_KERNEL_SET(Rgb555)
HAULSERV_KERNEL_SET(Rgb565)
HAULSERV_KERNEL_SET(Rgb24)
HAULSERV_KERNEL_SET(Rgb32)
HAULSERV_KERNEL_SET(Rgba32Inv)
#undef HAULSERV_KERNEL_SET

// -1 for rows stored top-down: every image the drivers make keeps the source's order.
int32_t Sign(const TImage& image) { return image.GetSignedHeight() < 0 ? -1 : 1; }

// The pixel memory of two images of one size and format.
void CopyPixels(TImage* from, TImage* to) {
  std::memcpy(to->GetBits(), from->GetBitsConst(), std::min(from->GetImageSize(), to->GetImageSize()));
}

// One side from length n in `from` to length N in `to`; an unchanged side is one block copy.
void Pass(const Side& k, int32_t n, int32_t N, TImage* from, TImage* to) {
  if (n == N) {
    CopyPixels(from, to);
  } else if (n == 2 * N) {
    k.half(from, to);
  } else if (n > N) {
    k.shrink(from, to);
  } else if (n == 1) {
    k.spread(from, to);
  } else {
    k.enlarge(from, to);
  }
}

void HorizontalPass(const Kernels& k, TImage* from, TImage* to) {
  Pass(k.horizontal, from->GetWidth(), to->GetWidth(), from, to);
}
void VerticalPass(const Kernels& k, TImage* from, TImage* to) {
  Pass(k.vertical, from->GetHeight(), to->GetHeight(), from, to);
}

// Both sides at once when they shrink by the same exact ratio of 2 or 3.
Kernel OnePass(const Kernels& k, int64_t w, int64_t h, int64_t W, int64_t H) {
  if (w == 2 * W && h == 2 * H) return k.half;
  if (w == 3 * W && h == 3 * H) return k.third;
  return nullptr;
}

// Gives the image a new bitmap of W x H in its own row order and detached state; the
// reset takes its properties and name.
bool Recreate(TImage* image, bool detached, int32_t W, int32_t signedH, uint32_t code) {
  image->Reset();
  image->Detach(detached);
  return image->CreateWithFormat(W, signedH, code, false);
}

HRESULT InPlace(const Kernels& k, TImage* image, int32_t W, int32_t H) {
  const bool detached = image->IsDetached();
  const uint32_t code = image->GetPixelFormat();
  const int32_t w = image->GetWidth(), h = image->GetHeight(), s = Sign(*image);
  TImage temporary;
  if (Kernel one = OnePass(k, w, h, W, H)) {
    if (!temporary.CreateWithFormat(W, s * H, code, false)) return E_FAIL;
    one(image, &temporary);
    if (!Recreate(image, detached, W, s * H, temporary.GetPixelFormat())) return E_FAIL;
    CopyPixels(&temporary, image);
    return S_OK;
  }
  if (!temporary.CreateWithFormat(W, s * h, code, false)) return E_FAIL;
  HorizontalPass(k, image, &temporary);
  if (!Recreate(image, detached, W, s * H, temporary.GetPixelFormat())) return E_FAIL;
  VerticalPass(k, &temporary, image);
  return S_OK;
}

HRESULT Into(const Kernels& k, TImage* source, TImage* destination) {
  const int32_t w = source->GetWidth(), h = source->GetHeight();
  const int32_t W = destination->GetWidth(), H = destination->GetHeight();
  if (Kernel one = OnePass(k, w, h, W, H)) {
    one(source, destination);
    return S_OK;
  }
  TImage temporary;
  if (!temporary.CreateWithFormat(W, Sign(*source) * h, source->GetPixelFormat(), false)) return E_FAIL;
  HorizontalPass(k, source, &temporary);
  VerticalPass(k, &temporary, destination);
  return S_OK;
}

// An image whose pixels can be resampled: valid, 8 bits or more, with pixel memory (a
// device bitmap has none).
bool Resamplable(const TImage* image) {
  return image && image->IsValid() && image->GetBitCount() >= 8 && image->GetBitsConst();
}

}  // namespace

#define HAULSERV_DRIVERS(T)                                                        \
  HRESULT TEffectImage::ShrinkInPlace##T(TImage* image, int32_t width, int32_t height) { \
    return InPlace(k##T, image, width, height);                                    \
  }                                                                                \
  HRESULT TEffectImage::ShrinkTo##T(TImage* source, TImage* destination) { return Into(k##T, source, destination); }

HAULSERV_DRIVERS(Bits8)
HAULSERV_DRIVERS(Bits8Inv)
HAULSERV_DRIVERS(Rgb555)
HAULSERV_DRIVERS(Rgb565)
HAULSERV_DRIVERS(Rgb24)
HAULSERV_DRIVERS(Rgb32)
HAULSERV_DRIVERS(Rgba32Inv)
#undef HAULSERV_DRIVERS

namespace {

// 8-bit palette images share their code with grey and single-channel ones; only a grey
// ramp colour table (entry i = i x 255 / (n - 1)) says that the values are levels that
// can be averaged.
bool IsPaletteImage(const TImage* image) {
  if (image->GetPixelFormat() != kPixelBits8) return false;
  const RGBQUAD* table = image->GetPalette();
  const uint32_t n = image->GetPaletteSize();
  if (table == nullptr || n < 2) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
    if (table[i].rgbBlue != v || table[i].rgbGreen != v || table[i].rgbRed != v) return true;
  }
  return false;
}

}  // namespace

HRESULT TEffectImage::Shrink(TImage* image, int32_t width, int32_t height) {
  if (!Resamplable(image)) return E_FAIL;
  if (width == image->GetWidth() && height == image->GetHeight()) return S_OK;
  // A size no bitmap can have is refused before the image is reset.
  if (width < 1 || height < 1 || !IsDecodeSizeAllowed(width, height)) return E_FAIL;
  // Averaged indices would point at unrelated colours.
  if (IsPaletteImage(image)) return E_FAIL;
  switch (image->GetPixelFormat()) {
    case kPixelBits8: return ShrinkInPlaceBits8(image, width, height);
    case kPixelBits8Inv: return ShrinkInPlaceBits8Inv(image, width, height);
    case kPixelRgb555: return ShrinkInPlaceRgb555(image, width, height);
    case kPixelRgb565: return ShrinkInPlaceRgb565(image, width, height);
    case kPixelRgb24: return ShrinkInPlaceRgb24(image, width, height);
    case kPixelRgb32: return ShrinkInPlaceRgb32(image, width, height);
    case kPixelRgba32Inv: return ShrinkInPlaceRgba32Inv(image, width, height);
    default: return S_OK;
  }
}

HRESULT TEffectImage::Shrink(TImage* destination, TImage* source) {
  if (!destination || !Resamplable(source)) return E_FAIL;
  if (destination->GetPixelFormat() != source->GetPixelFormat()) return E_FAIL;
  if (destination->GetWidth() == source->GetWidth() && destination->GetHeight() == source->GetHeight()) {
    if (destination == source) return S_OK;
    if (!destination->GetBitsConst()) return E_FAIL;
    CopyPixels(source, destination);
    return S_OK;
  }
  if (destination->GetWidth() < 1 || destination->GetHeight() < 1 || !destination->GetBitsConst()) return E_FAIL;
  if (IsPaletteImage(source)) return E_FAIL;
  switch (source->GetPixelFormat()) {
    case kPixelBits8: return ShrinkToBits8(source, destination);
    case kPixelBits8Inv: return ShrinkToBits8Inv(source, destination);
    case kPixelRgb555: return ShrinkToRgb555(source, destination);
    case kPixelRgb565: return ShrinkToRgb565(source, destination);
    case kPixelRgb24: return ShrinkToRgb24(source, destination);
    case kPixelRgb32: return ShrinkToRgb32(source, destination);
    case kPixelRgba32Inv: return ShrinkToRgba32Inv(source, destination);
    default: return S_OK;
  }
}
