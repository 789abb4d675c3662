#include "server/conversion/PictureEncoding.h"

#include <memory>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TImage.h"

namespace conversion {

HRESULT EncodeFitted(TImage* picture, FittedSize fitted, TImage* encoder, TStream* stream) {
  std::unique_ptr<TImage> ownedEncoder(encoder);
  if (picture == nullptr || encoder == nullptr || stream == nullptr) return E_INVALIDARG;

  // Keeping one side is not enough: a 1x1000 picture fitted to 1x480 still has to shrink.
  if (fitted.width == picture->GetWidth() && fitted.height == picture->GetHeight()) {
    return picture->SaveToStream(ownedEncoder.release(), stream, true);
  }
  if (!IsDecodeSizeAllowed(fitted.width, fitted.height)) return E_FAIL;

  TImage stretched;
  if (!stretched.Create(fitted.width, fitted.height, 24) || !stretched.IsValid()) return E_OUTOFMEMORY;
  const bool drawn = picture->StretchDraw(stretched.GetDC(), 0, 0, fitted.width, fitted.height, SRCCOPY);
  stretched.ReleaseDC();
  if (!drawn) return E_FAIL;
  return stretched.SaveToStream(ownedEncoder.release(), stream, true);
}

}  // namespace conversion
