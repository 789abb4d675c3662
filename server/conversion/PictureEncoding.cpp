#include "server/conversion/PictureEncoding.h"

#include <memory>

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

}  // namespace

void CompositeOverWhite(TImage& picture) {
  if (!HasAlphaPixels(picture) || !picture.IsValid()) return;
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
        const unsigned colour = premultiplied ? (pixel[c] > alpha ? alpha : pixel[c]) : (pixel[c] * alpha + 127) / 255;
        pixel[c] = static_cast<uint8_t>(colour + (255 - alpha));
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
