#include "server/conversion/PictureEncoding.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"

namespace conversion {
namespace {

bool HasAlphaPixels(const TImage& picture) {
  const uint32_t format = picture.GetPixelFormat();
  return format == kPixelRgb32 || format == kPixelRgba32Inv;
}

uint8_t OverWhite(unsigned colour, unsigned alpha) {
  return static_cast<uint8_t>((colour * alpha + 127) / 255 + (255 - alpha));
}

// Palette entries made transparent by "color_key" (indices) and "color_key_table" (an alpha
// per index, which wins where it gives one) are seen over white; the pixels keep their
// indices. False when no entry is transparent.
bool CompositeKeyedPalette(TImage& picture) {
  const uint32_t entries = picture.GetPaletteSize();
  if (!picture.GetPalette() || entries == 0) return false;
  const int32_t keys = picture.GetPropertyCount(u"color_key");
  const int32_t alphas = std::min<int32_t>(picture.GetPropertyCount(u"color_key_table"), 256);
  if (keys <= 0 && alphas <= 0) return false;
  uint8_t table[256];
  std::fill(std::begin(table), std::end(table), uint8_t{255});
  for (int32_t i = 0; i < keys; ++i) {
    const int32_t v = picture.GetPropertyInt(u"color_key", i);
    if (v >= 0 && v <= 255) table[v] = 0;
  }
  for (int32_t i = 0; i < alphas; ++i) {
    const int32_t v = picture.GetPropertyInt(u"color_key_table", i);
    if (v >= 0 && v <= 255) table[i] = static_cast<uint8_t>(v);
  }
  std::vector<RGBQUAD> palette(picture.GetPalette(), picture.GetPalette() + entries);
  bool changed = false;
  for (uint32_t i = 0; i < entries && i < 256; ++i) {
    if (table[i] == 255) continue;
    RGBQUAD& e = palette[i];
    e = RGBQUAD{OverWhite(e.rgbBlue, table[i]), OverWhite(e.rgbGreen, table[i]), OverWhite(e.rgbRed, table[i]), 0};
    changed = true;
  }
  if (!changed) return false;
  picture.SetPalette(palette.data());
  return true;
}

// The pixels of the "color_key_rgb" colour (R + G x 256 + B x 65536) become white. The
// readers give such a key with 24-bit pictures only. False when no pixel has the key.
bool CompositeKeyedRgb(TImage& picture) {
  if (picture.GetPixelFormat() != kPixelRgb24 || picture.GetPropertyCount(u"color_key_rgb") < 1) return false;
  const uint32_t key = static_cast<uint32_t>(picture.GetPropertyInt(u"color_key_rgb"));
  const uint8_t r = key & 255, g = (key >> 8) & 255, b = (key >> 16) & 255;
  const int32_t width = picture.GetWidth();
  bool changed = false;
  for (int32_t y = 0; y < picture.GetHeight(); ++y) {
    uint8_t* pixel = picture.GetScanline(y);
    for (int32_t x = 0; x < width; ++x, pixel += 3) {
      if (pixel[0] != b || pixel[1] != g || pixel[2] != r) continue;
      pixel[0] = pixel[1] = pixel[2] = 255;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

void CompositeOverWhite(TImage& picture) {
  if (!picture.IsValid()) return;
  // Keyed pictures are opaque once their keys are seen over white.
  if (picture.GetBitCount() <= 8) {
    if (CompositeKeyedPalette(picture)) {
      picture.RemoveProperty(u"color_key");
      picture.RemoveProperty(u"color_key_table");
    }
    return;
  }
  if (CompositeKeyedRgb(picture)) {
    picture.RemoveProperty(u"color_key_rgb");
    return;
  }
  if (!HasAlphaPixels(picture)) return;
  const bool inverted = picture.GetPixelFormat() == kPixelRgba32Inv;
  // The codec library's RGBA reader hands out colours already multiplied by their alpha.
  const bool premultiplied = picture.GetFormatId() == kImageFormatTIFF;
  const int32_t width = picture.GetWidth();
  const int32_t height = picture.GetHeight();

  // A BMP's fourth bytes all 0 are no alpha at all: the picture is opaque.
  if (picture.GetFormatId() == kImageFormatBMP) {
    bool anyAlpha = false;
    for (int32_t y = 0; y < height && !anyAlpha; ++y) {
      const uint8_t* row = picture.GetScanlineConst(y);
      for (int32_t x = 0; x < width && !anyAlpha; ++x) anyAlpha = row[4 * x + 3] != (inverted ? 255 : 0);
    }
    if (!anyAlpha) return;
  }

  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.GetScanline(y);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* pixel = row + 4 * x;
      const unsigned alpha = inverted ? 255u - pixel[3] : pixel[3];
      if (alpha == 255) continue;  // opaque pixels stay as they are, byte for byte
      for (int c = 0; c < 3; ++c) {
        pixel[c] = premultiplied ? static_cast<uint8_t>((pixel[c] > alpha ? alpha : pixel[c]) + (255 - alpha))
                                 : OverWhite(pixel[c], alpha);
      }
      pixel[3] = inverted ? 0 : 255;
    }
  }
}

HRESULT EncodeFitted(TImage* picture, FittedSize fitted, TImage* encoder, TStream* stream) {
  std::unique_ptr<TImage> ownedEncoder(encoder);
  if (picture == nullptr || encoder == nullptr || stream == nullptr) return E_INVALIDARG;

  // Keeping one side is not enough: a 1x1000 picture fitted to 1x480 still has to shrink.
  if (fitted.width == picture->GetWidth() && fitted.height == picture->GetHeight()) {
    // A JPEG has no alpha: what is transparent shows the white it is seen over.
    if (encoder->GetFormatId() == kImageFormatJPEG) CompositeOverWhite(*picture);
    return picture->SaveToStream(ownedEncoder.release(), stream, true);
  }
  if (!IsDecodeSizeAllowed(fitted.width, fitted.height)) return E_FAIL;

  TImage stretched;
  if (!stretched.Create(fitted.width, fitted.height, 24) || !stretched.IsValid()) return E_OUTOFMEMORY;
  // The stretch into 24 bits drops alpha, and with it would show whatever colours lie under
  // transparent pixels.
  CompositeOverWhite(*picture);
  const bool drawn = picture->StretchDraw(stretched.GetDC(), 0, 0, fitted.width, fitted.height, SRCCOPY);
  stretched.ReleaseDC();
  if (!drawn) return E_FAIL;
  return stretched.SaveToStream(ownedEncoder.release(), stream, true);
}

}  // namespace conversion
