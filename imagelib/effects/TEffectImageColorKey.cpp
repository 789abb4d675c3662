// Colour keys: an image becomes a 32-bit image whose alpha bytes make the key transparent.
// The picture is drawn into the 32-bit image first; the kernels then set the alpha bytes.
#include <algorithm>
#include <string>

#include "compat/base/hresult.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/ResampleKernels.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

constexpr uint8_t kOpaque = 255, kClear = 0;

// Sets every alpha byte of a 32-bit image.
void FillAlpha(TImage& image, uint8_t alpha) {
  auto* p = static_cast<uint8_t*>(image.GetBits());
  for (uint32_t i = 0, n = image.GetImageSize() / 4; i < n; ++i) p[i * 4 + 3] = alpha;
}

// The source's colours widen as the resampling reads them (B, G, R first). A source with an
// alpha channel keeps the alpha it was drawn with wherever the colour does not match.
template <class P, bool kInverted>
void KeyPixels(TImage* source, TImage* destination, uint32_t key) {
  if (!source || !destination || source == destination) return;
  if (!source->IsValid() || !destination->IsValid() || !source->GetBitsConst() || !destination->GetBitsConst()) return;
  if (source->GetBitCount() != P::kBytes * 8 || (P::kBytes == 2 && source->GetPixelFormat() != P::kCode)) return;
  if (destination->GetBitCount() != 32 || destination->GetWidth() != source->GetWidth() ||
      destination->GetHeight() != source->GetHeight())
    return;
  const bool keepAlpha = source->GetPixelFormat() & kPixelAlphaChannelMask;
  const uint32_t b = (key >> 16) & 255, g = (key >> 8) & 255, r = key & 255;
  const uint8_t onMatch = kInverted ? kOpaque : kClear, otherwise = kInverted ? kClear : kOpaque;
  uint32_t v[P::kChannels];
  for (int32_t y = 0; y < source->GetHeight(); ++y) {
    const uint8_t* in = source->GetScanlineConst(y);
    uint8_t* out = destination->GetScanline(y);
    for (int32_t x = 0; x < source->GetWidth(); ++x, in += P::kBytes, out += 4) {
      P::Read(in, v);
      out[0] = static_cast<uint8_t>(v[0]);
      out[1] = static_cast<uint8_t>(v[1]);
      out[2] = static_cast<uint8_t>(v[2]);
      if (v[0] == b && v[1] == g && v[2] == r) {
        out[3] = onMatch;
      } else if (!keepAlpha) {
        out[3] = otherwise;
      }
    }
  }
}

// The image becomes a copy of the 32-bit result, with its name; the reset has taken the
// properties, which the result carries.
HRESULT Replace(TImage* image, const TImage& result, const std::u16string& name) {
  image->Reset();
  image->CopyFrom(result);
  image->SetName(name.c_str());
  // The copy could not be made: the picture is gone, and the caller is told so.
  return image->IsValid() ? S_OK : E_FAIL;
}

// A 32-bit image holding the drawn picture and the image's properties.
bool DrawInto32(TImage* image, int32_t signedHeight, TImage* result) {
  if (!result->Create(image->GetWidth(), signedHeight, 32)) return false;
  image->CopyPropertiesTo(result);
  image->DrawAt(result->GetDC(), 0, 0, SRCCOPY);
  result->ReleaseDC();
  return result->GetBitsConst() != nullptr;
}

}  // namespace

void TEffectImage::ColorKeyRgb555(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb555, false>(s, d, key); }
void TEffectImage::ColorKeyRgb565(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb565, false>(s, d, key); }
void TEffectImage::ColorKeyRgb24(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb24, false>(s, d, key); }
void TEffectImage::ColorKeyRgb32(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb32, false>(s, d, key); }
void TEffectImage::ColorKeyRgba32Inv(TImage* s, TImage* d, uint32_t key) {
  KeyPixels<resample::Rgba32Inv, false>(s, d, key);
}
void TEffectImage::ColorKeyInvRgb555(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb555, true>(s, d, key); }
void TEffectImage::ColorKeyInvRgb565(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb565, true>(s, d, key); }
void TEffectImage::ColorKeyInvRgb24(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb24, true>(s, d, key); }
void TEffectImage::ColorKeyInvRgb32(TImage* s, TImage* d, uint32_t key) { KeyPixels<resample::Rgb32, true>(s, d, key); }

HRESULT TEffectImage::ApplyColorKeyIndex(TImage* image, int32_t key) {
  if (!image || !image->IsValid() || image->GetBitCount() != 8 || !image->GetBitsConst()) return E_FAIL;
  uint8_t table[256];
  for (uint8_t& entry : table) entry = kOpaque;
  bool keyed = false;
  if (key == -1) {
    const int32_t keys = image->GetPropertyCount(u"color_key");
    for (int32_t i = 0; i < keys; ++i) {
      const int32_t v = image->GetPropertyInt(u"color_key", i);
      if (v >= 0 && v <= 255) table[v] = kClear;
    }
    const int32_t alphas = std::min<int32_t>(image->GetPropertyCount(u"color_key_table"), 256);
    for (int32_t i = 0; i < alphas; ++i) {
      const int32_t v = image->GetPropertyInt(u"color_key_table", i);
      if (v >= 0 && v <= 255) table[i] = static_cast<uint8_t>(v);
    }
    keyed = keys > 0 || alphas > 0;
  } else if (key >= 0 && key <= 255) {
    table[key] = kClear;
    keyed = true;
  }

  // The whole name, however long.
  const std::u16string name = image->GetName();
  TImage result;
  if (!DrawInto32(image, image->GetSignedHeight(), &result)) return E_FAIL;
  uint8_t fill = kOpaque;
  if (image->IsInvertedAlpha()) {
    for (uint8_t& entry : table) entry = static_cast<uint8_t>(255 - entry);
    fill = kClear;
  }
  if (keyed) {
    for (int32_t y = 0; y < image->GetHeight(); ++y) {
      const uint8_t* in = image->GetScanlineConst(y);
      uint8_t* out = result.GetScanline(y);
      for (int32_t x = 0; x < image->GetWidth(); ++x) out[x * 4 + 3] = table[in[x]];
    }
  } else {
    FillAlpha(result, fill);
  }
  return Replace(image, result, name);
}

HRESULT TEffectImage::ApplyColorKeyRgb(TImage* image, int32_t key) {
  if (!image || !image->IsValid() || image->GetBitCount() <= 8 || !image->GetBitsConst()) return E_FAIL;
  if (key == -1 && image->HasProperty(u"color_key_rgb")) key = image->GetPropertyInt(u"color_key_rgb", 0);

  const std::u16string name = image->GetName();
  TImage result;
  if (!DrawInto32(image, image->GetHeight(), &result)) return E_FAIL;
  if (key == -1) {
    FillAlpha(result, result.IsInvertedAlpha() ? kClear : kOpaque);
  } else {
    const uint32_t colour = static_cast<uint32_t>(key);
    const bool inverted = result.GetPixelFormat() == kPixelRgba32Inv;
    switch (image->GetPixelFormat()) {
      case kPixelRgb555: (inverted ? ColorKeyInvRgb555 : ColorKeyRgb555)(image, &result, colour); break;
      case kPixelRgb565: (inverted ? ColorKeyInvRgb565 : ColorKeyRgb565)(image, &result, colour); break;
      case kPixelRgb24: (inverted ? ColorKeyInvRgb24 : ColorKeyRgb24)(image, &result, colour); break;
      case kPixelRgb32: (inverted ? ColorKeyInvRgb32 : ColorKeyRgb32)(image, &result, colour); break;
      case kPixelRgba32Inv: (inverted ? ColorKeyInvRgb32 : ColorKeyRgba32Inv)(image, &result, colour); break;
      default: break;  // no kernel: the pixels stay as drawn
    }
  }
  return Replace(image, result, name);
}
