// Pixel-format conversion: GDI draws the source into a bitmap of the wanted layout.
#include <cstring>
#include <string>

#include "compat/base/hresult.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

// Reuses the destination when its size and format already match, and otherwise recreates it. Equal
// formats are copied as raw rows, which keeps pixel values and palette; different ones are
// converted by drawing through a device context. Properties and name follow in both cases.
HRESULT TEffectImage::CopyConvert(TImage* destination, TImage* source, uint32_t pixelFormat) {
  if (!destination || !source) return E_FAIL;
  const int32_t width = source->GetWidth();
  const int32_t height = source->GetHeight();
  if (!destination->IsValid() || destination->GetWidth() != width || destination->GetHeight() != height ||
      destination->GetPixelFormat() != pixelFormat)
    destination->CreateWithFormat(width, height, pixelFormat, false);
  // The result of CreateWithFormat is not looked at, so this second check is what catches a failed
  // creation.
  if (!destination->IsValid()) return E_FAIL;

  if (pixelFormat == source->GetPixelFormat()) {
    if (source->GetPalette()) destination->SetPalette(source->GetPalette());
    // Row by row in picture order, so that a top-down source is not turned upside down.
    const size_t rowBytes = static_cast<size_t>(source->GetStride());
    // Whole rows, padding included, are copied below with one length, so both strides must be
    // equal.
    if (destination->GetStride() != source->GetStride()) return E_FAIL;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* from = source->GetScanlineConst(y);
      uint8_t* to = destination->GetScanline(y);
      if (!from || !to) return E_FAIL;
      std::memcpy(to, from, rowBytes);
    }
  } else {
    source->DrawAt(destination->GetDC(), 0, 0, SRCCOPY);
    destination->ReleaseDC();
  }
  source->CopyPropertiesTo(destination);
  destination->SetName(source->GetName());
  return S_OK;
}

// Changes the depth in place by way of a temporary image: draw into it at the new depth, reset and
// recreate the original, then draw back. If the temporary cannot be created, the image has not
// been touched yet.
HRESULT TEffectImage::ChangeBitCount(TImage* image, int bitCount) {
  if (!image) return E_FAIL;
  if (image->GetBitCount() == bitCount) return S_OK;
  // The whole name, however long.
  const std::u16string name = image->GetName();
  TImage temporary;
  // The signed height is passed on, here and in the second Create, so that the row order survives
  // the round trip.
  if (!temporary.Create(image->GetWidth(), image->GetSignedHeight(), bitCount)) return E_FAIL;
  image->CopyPropertiesTo(&temporary);
  image->DrawAt(temporary.GetDC(), 0, 0, SRCCOPY);
  temporary.ReleaseDC();

  image->Reset();
  if (!image->Create(temporary.GetWidth(), temporary.GetSignedHeight(), bitCount)) return E_FAIL;
  temporary.CopyPropertiesTo(image);
  temporary.DrawAt(image->GetDC(), 0, 0, SRCCOPY);
  image->ReleaseDC();
  image->SetName(name.c_str());
  return S_OK;
}
