// A separable box blur and a 3 x 3 smoothing filter, in place on a bitmap's pixel memory.
// Every byte of a pixel is a channel of its own; rows are taken in memory order.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/gdi/dib_layout.h"
#include "imagelib/core/TImage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

// The pixel memory a record names, rows in memory order.
struct Pixels {
  uint8_t* bits = nullptr;
  int32_t width = 0, height = 0, channels = 0;
  size_t stride = 0;
  uint8_t* Row(int32_t r) const { return bits + static_cast<size_t>(r) * stride; }
};

// Bit counts below 8 and 16 are refused; so is a record without pixels. A top-down
// bitmap's record may hold a negative height: the filters take its absolute value.
bool Open(const DIBSECTION* record, Pixels* p) {
  if (!record || !record->dsBm.bmBits) return false;
  const int bits = record->dsBm.bmBitsPixel;
  if (bits < 8 || bits == 16) return false;
  p->bits = static_cast<uint8_t*>(record->dsBm.bmBits);
  p->width = record->dsBm.bmWidth;
  p->height = record->dsBm.bmHeight < 0 ? -record->dsBm.bmHeight : record->dsBm.bmHeight;
  p->channels = bits / 8;
  p->stride = static_cast<size_t>(compat::gdi::DibStride(std::max(p->width, 0), bits));
  return p->width > 0 && p->height > 0;
}

// One moving-window pass along n values that lie `step` bytes apart, from `in` to `out`;
// positions before the first and after the last repeat the end values.
void BoxLine(const uint8_t* in, uint8_t* out, ptrdiff_t step, int32_t n, int32_t radius, uint32_t reciprocal) {
  auto at = [&](int64_t i) { return uint32_t{in[std::clamp<int64_t>(i, 0, n - 1) * step]}; };
  // The first window, in time of the line rather than of the radius.
  const int32_t inside = std::min(radius, n - 1);
  uint32_t sum = (static_cast<uint32_t>(radius) + 1) * at(0) + static_cast<uint32_t>(radius - inside) * at(n - 1);
  for (int32_t i = 1; i <= inside; ++i) sum += at(i);
  for (int32_t x = 0; x < n; ++x) {
    out[x * step] = static_cast<uint8_t>((sum * reciprocal) >> 16);
    sum += at(int64_t{x} + radius + 1);
    sum -= at(int64_t{x} - radius);
  }
}

// Along an edge the edge pixel stands in for its missing neighbour.
void SmoothRow(const Pixels& p, int32_t r, uint8_t* out) {
  const uint8_t* rows[3] = {p.Row(std::max(r - 1, 0)), p.Row(r), p.Row(std::min(r + 1, p.height - 1))};
  const int b = p.channels;
  for (int32_t x = 0; x < p.width; ++x) {
    const int32_t left = std::max(x - 1, 0) * b, mid = x * b, right = std::min(x + 1, p.width - 1) * b;
    for (int c = 0; c < b; ++c) {
      uint32_t sum = 0;
      for (const uint8_t* row : rows) sum += row[left + c] + row[mid + c] + row[right + c];
      out[mid + c] = static_cast<uint8_t>((sum * 455 + 2048) >> 12);
    }
  }
}

// The record of an image with its current pixels, which is what the filters change.
DIBSECTION RecordOf(TImage* image) {
  DIBSECTION record = *image->GetDibSection();
  record.dsBm.bmBits = image->GetBits();
  return record;
}

}  // namespace

HRESULT TEffectImage::BoxBlurBitmap(const DIBSECTION* record, int32_t rx, int32_t ry) {
  Pixels p;
  if (!Open(record, &p)) return E_FAIL;
  // A window over 65536 values would make the reciprocal 0 and the picture black.
  constexpr int32_t kMaxRadius = 32767;
  if (rx < 0 || ry < 0 || rx > kMaxRadius || ry > kMaxRadius) return E_FAIL;
  std::vector<uint8_t> temporary;
  try {
    temporary.resize(p.stride * static_cast<size_t>(p.height));
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  const uint32_t kx = 65536u / (2u * static_cast<uint32_t>(rx) + 1), ky = 65536u / (2u * static_cast<uint32_t>(ry) + 1);
  for (int32_t r = 0; r < p.height; ++r) {
    uint8_t* out = temporary.data() + static_cast<size_t>(r) * p.stride;
    for (int c = 0; c < p.channels; ++c) BoxLine(p.Row(r) + c, out + c, p.channels, p.width, rx, kx);
  }
  const auto stride = static_cast<ptrdiff_t>(p.stride);
  for (int32_t x = 0; x < p.width * p.channels; ++x) BoxLine(temporary.data() + x, p.bits + x, stride, p.height, ry, ky);
  return S_OK;
}

HRESULT TEffectImage::Smooth3x3Bitmap(const DIBSECTION* record) {
  Pixels p;
  if (!Open(record, &p) || p.width < 3 || p.height < 3) return E_FAIL;
  if (p.channels != 1 && p.channels != 3 && p.channels != 4) return S_OK;
  // A row goes back only once the row below it is computed, so every result comes from
  // unfiltered pixels.
  const size_t bytes = static_cast<size_t>(p.width) * p.channels;
  std::vector<uint8_t> buffers;
  try {
    buffers.resize(2 * bytes);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  uint8_t* rowBuffer[2] = {buffers.data(), buffers.data() + bytes};
  for (int32_t r = 0; r < p.height; ++r) {
    SmoothRow(p, r, rowBuffer[r & 1]);
    if (r > 0) std::memcpy(p.Row(r - 1), rowBuffer[(r - 1) & 1], bytes);
  }
  std::memcpy(p.Row(p.height - 1), rowBuffer[(p.height - 1) & 1], bytes);
  return S_OK;
}

HRESULT TEffectImage::Blur(TImage* image, int32_t rx, int32_t ry) {
  if (!image || !image->IsValid() || !image->GetBitsConst()) return E_FAIL;
  const DIBSECTION record = RecordOf(image);
  return BoxBlurBitmap(&record, rx, ry);
}

HRESULT TEffectImage::Smooth(TImage* image) {
  if (!image || !image->IsValid() || !image->GetBitsConst()) return E_FAIL;
  const DIBSECTION record = RecordOf(image);
  return Smooth3x3Bitmap(&record);
}
