// Orientation transforms.
#include <cstring>
#include <memory>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

// Where the pixel shown at (x', y') of the result comes from, for a source of W x H.
struct Mapping {
  uint32_t value;
  int32_t w, h;
  void Source(int32_t xd, int32_t yd, int32_t* xs, int32_t* ys) const {
    switch (value) {
      case 2: *xs = w - 1 - xd; *ys = yd; break;
      case 3: *xs = w - 1 - xd; *ys = h - 1 - yd; break;
      case 4: *xs = xd; *ys = h - 1 - yd; break;
      case 5: *xs = yd; *ys = xd; break;
      case 6: *xs = yd; *ys = h - 1 - xd; break;
      case 7: *xs = w - 1 - yd; *ys = h - 1 - xd; break;
      default: *xs = w - 1 - yd; *ys = xd; break;  // 8
    }
  }
};

std::vector<const uint8_t*> Rows(const TImage& image) {
  std::vector<const uint8_t*> rows(static_cast<size_t>(image.GetHeight()));
  for (int32_t y = 0; y < image.GetHeight(); ++y) rows[static_cast<size_t>(y)] = image.GetScanlineConst(y);
  return rows;
}

// Whole-byte pixels of B bytes. The turns that exchange the sides read the source down a
// column, so they go in square tiles to stay within the cache.
template <int B>
void CopyPixels(const std::vector<const uint8_t*>& src, TImage& dst, const Mapping& map) {
  const int32_t dw = dst.GetWidth(), dh = dst.GetHeight();
  constexpr int32_t kTile = 64;
  for (int32_t ty = 0; ty < dh; ty += kTile) {
    const int32_t yEnd = std::min(dh, ty + kTile);
    for (int32_t tx = 0; tx < dw; tx += kTile) {
      const int32_t xEnd = std::min(dw, tx + kTile);
      for (int32_t yd = ty; yd < yEnd; ++yd) {
        uint8_t* out = dst.GetScanline(yd) + static_cast<size_t>(tx) * B;
        for (int32_t xd = tx; xd < xEnd; ++xd, out += B) {
          int32_t xs, ys;
          map.Source(xd, yd, &xs, &ys);
          std::memcpy(out, src[static_cast<size_t>(ys)] + static_cast<size_t>(xs) * B, B);
        }
      }
    }
  }
}

// 1- and 4-bit pixels: palette indices packed from the high bits of each byte.
void CopyIndices(const std::vector<const uint8_t*>& src, TImage& dst, const Mapping& map, int bits) {
  const int perByte = 8 / bits;
  const uint8_t mask = static_cast<uint8_t>((1 << bits) - 1);
  for (int32_t yd = 0; yd < dst.GetHeight(); ++yd) {
    uint8_t* out = dst.GetScanline(yd);
    for (int32_t xd = 0; xd < dst.GetWidth(); ++xd) {
      int32_t xs, ys;
      map.Source(xd, yd, &xs, &ys);
      const int inShift = (perByte - 1 - xs % perByte) * bits;
      const uint8_t index = (src[static_cast<size_t>(ys)][xs / perByte] >> inShift) & mask;
      const int outShift = (perByte - 1 - xd % perByte) * bits;
      uint8_t& byte = out[xd / perByte];
      byte = static_cast<uint8_t>((byte & ~(mask << outShift)) | (index << outShift));
    }
  }
}

// A bitmap of the given size in the image's own format: the bit count, with 5-6-5 kept.
bool CreateLike(TImage& target, const TImage& model, int32_t width, int32_t signedHeight) {
  if (model.GetPixelFormat() == kPixelRgb565) return target.CreateWithFormat(width, signedHeight, kPixelRgb565, false);
  return target.Create(width, signedHeight, model.GetBitCount());
}

}  // namespace

HRESULT TEffectImage::RotateFlip(TImage* image, uint32_t value) {
  if (image == nullptr || value < 2 || value > 8) return E_FAIL;
  if (!image->IsValid() || image->IsDeviceBitmap() || image->GetBitsConst() == nullptr) return E_FAIL;
  const int bits = image->GetBitCount();
  const int bytesPerPixel = bits / 8;
  if (bytesPerPixel == 0 && value != 3 && value != 6 && value != 8) return E_FAIL;
  if (bits != 1 && bits != 4 && bytesPerPixel == 0) return E_FAIL;

  const int32_t w = image->GetWidth(), h = image->GetHeight();
  const int32_t sign = image->GetSignedHeight() < 0 ? -1 : 1;
  const bool swap = value >= 5;
  const int32_t nw = swap ? h : w, nh = swap ? w : h;
  const Mapping map{value, w, h};

  // The result is built aside, so that a failure leaves the picture as it was.
  TImage turned;
  if (!CreateLike(turned, *image, nw, nh * sign)) return E_FAIL;
  const std::vector<const uint8_t*> rows = Rows(*image);
  switch (bytesPerPixel) {
    case 0: CopyIndices(rows, turned, map, bits); break;
    case 1: CopyPixels<1>(rows, turned, map); break;
    case 2: CopyPixels<2>(rows, turned, map); break;
    case 3: CopyPixels<3>(rows, turned, map); break;
    default: CopyPixels<4>(rows, turned, map); break;
  }

  // Copy the palette before the image's own bitmap is replaced.
  std::vector<RGBQUAD> palette;
  if (bits <= 8 && image->GetPalette()) {
    palette.assign(image->GetPalette(), image->GetPalette() + image->GetPaletteSize());
  }
  // In place of the old bitmap; a bitmap that cannot be made leaves the old one there.
  if (!CreateLike(*image, turned, nw, nh * sign)) return E_FAIL;
  if (!palette.empty()) {
    std::vector<RGBQUAD> table(image->GetPalette(), image->GetPalette() + image->GetPaletteSize());
    std::memcpy(table.data(), palette.data(), sizeof(RGBQUAD) * std::min(table.size(), palette.size()));
    image->SetPalette(table.data());
  }
  std::memcpy(image->GetBits(), turned.GetBitsConst(), turned.GetImageSize());
  return S_OK;
}

HRESULT TEffectImage::RotateRight(TImage* image) { return RotateFlip(image, 6); }
HRESULT TEffectImage::Rotate180(TImage* image) { return RotateFlip(image, 3); }
HRESULT TEffectImage::RotateLeft(TImage* image) { return RotateFlip(image, 8); }
