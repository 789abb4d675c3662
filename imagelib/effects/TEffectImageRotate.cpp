// Orientation transforms.
#include <algorithm>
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

// Whole-byte pixels of B bytes. Along a row of the result the source is walked with one
// fixed step: along a source row, or down a source column for the values that exchange
// the sides, which go in square tiles to stay within the cache.
template <int B>
void CopyPixels(const std::vector<const uint8_t*>& src, TImage& dst, const Mapping& map) {
  const int32_t dw = dst.GetWidth(), dh = dst.GetHeight();
  const ptrdiff_t rowStep = src.size() > 1 ? src[1] - src[0] : 0;
  ptrdiff_t step;
  switch (map.value) {
    case 2: case 3: step = -B; break;
    case 4: step = B; break;
    case 5: case 8: step = rowStep; break;
    default: step = -rowStep; break;  // 6, 7
  }
  constexpr int32_t kTile = 32;
  const int32_t tile = map.value >= 5 ? kTile : dw;
  for (int32_t ty = 0; ty < dh; ty += kTile) {
    const int32_t yEnd = std::min(dh, ty + kTile);
    for (int32_t tx = 0; tx < dw; tx += tile) {
      const int32_t n = std::min(dw, tx + tile) - tx;
      for (int32_t yd = ty; yd < yEnd; ++yd) {
        int32_t xs, ys;
        map.Source(tx, yd, &xs, &ys);
        const uint8_t* in = src[static_cast<size_t>(ys)] + static_cast<ptrdiff_t>(xs) * B;
        uint8_t* out = dst.GetScanline(yd) + static_cast<size_t>(tx) * B;
        for (int32_t i = 0; i < n; ++i, out += B, in += step) std::memcpy(out, in, B);
      }
    }
  }
}

// Values 2 to 4 keep the size: the pixels are exchanged in place, without a second bitmap.
template <int B>
void MirrorRow(uint8_t* row, int32_t width) {
  uint8_t* a = row;
  uint8_t* b = row + static_cast<ptrdiff_t>(width - 1) * B;
  for (; a < b; a += B, b -= B) {
    uint8_t t[B];
    std::memcpy(t, a, B);
    std::memcpy(a, b, B);
    std::memcpy(b, t, B);
  }
}

template <int B>
void TurnInPlace(TImage& image, uint32_t value) {
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  const size_t bytes = static_cast<size_t>(w) * B;
  if (value == 2) {
    for (int32_t y = 0; y < h; ++y) MirrorRow<B>(image.GetScanline(y), w);
    return;
  }
  for (int32_t top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
    uint8_t* a = image.GetScanline(top);
    uint8_t* b = image.GetScanline(bottom);
    if (top != bottom) {
      uint8_t t[256];
      for (size_t at = 0; at < bytes; at += sizeof(t)) {
        const size_t n = std::min(sizeof(t), bytes - at);
        std::memcpy(t, a + at, n);
        std::memcpy(a + at, b + at, n);
        std::memcpy(b + at, t, n);
      }
    }
    if (value == 3) {
      MirrorRow<B>(a, w);
      if (top != bottom) MirrorRow<B>(b, w);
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

  if (value <= 4 && bytesPerPixel > 0) {
    switch (bytesPerPixel) {
      case 1: TurnInPlace<1>(*image, value); break;
      case 2: TurnInPlace<2>(*image, value); break;
      case 3: TurnInPlace<3>(*image, value); break;
      default: TurnInPlace<4>(*image, value); break;
    }
    return S_OK;
  }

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
  // The turned bitmap itself takes the old one's place when both are kept alike; otherwise a
  // new bitmap is made in place of the old (one that cannot be made leaves the old one there)
  // and the pixels are copied into it.
  const bool exchanged = image->ExchangeBitmap(turned);
  if (!exchanged && !CreateLike(*image, turned, nw, nh * sign)) return E_FAIL;
  if (!palette.empty()) {
    std::vector<RGBQUAD> table(image->GetPalette(), image->GetPalette() + image->GetPaletteSize());
    std::memcpy(table.data(), palette.data(), sizeof(RGBQUAD) * std::min(table.size(), palette.size()));
    image->SetPalette(table.data());
  }
  if (exchanged) {
    image->GetBits();  // written, as a copy would have left it
  } else {
    std::memcpy(image->GetBits(), turned.GetBitsConst(), turned.GetImageSize());
  }
  return S_OK;
}

HRESULT TEffectImage::RotateRight(TImage* image) { return RotateFlip(image, 6); }
HRESULT TEffectImage::Rotate180(TImage* image) { return RotateFlip(image, 3); }
HRESULT TEffectImage::RotateLeft(TImage* image) { return RotateFlip(image, 8); }
