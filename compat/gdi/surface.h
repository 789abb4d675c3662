// A view of bitmap memory in one of the supported layouts, and the row converters between
// that layout and 8-bit B, G, R, A pixels. Every converter works on a whole run of a row;
// the layout is chosen once per run, never per pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "compat/gdi/dib_layout.h"

namespace compat::gdi {

// One colour channel of a bit-field layout with its conversion tables.
struct ChannelCodec {
  uint32_t mask = 0;
  uint8_t shift = 0;
  uint8_t width = 0;
  std::array<uint8_t, 256> expand{};  // field value -> 8 bits (fields of 8 bits or fewer)
  std::array<uint32_t, 256> reduce{};  // 8 bits -> field value, already shifted into place

  void Init(uint32_t m);
  uint8_t Decode(uint32_t pixel) const {
    const uint32_t v = (pixel & mask) >> shift;
    return width <= 8 ? expand[v] : static_cast<uint8_t>(v >> (width - 8));
  }
};

struct PixelCodec {
  ChannelCodec red, green, blue;
  void Init(const uint32_t masks[3]) {
    red.Init(masks[0]);
    green.Init(masks[1]);
    blue.Init(masks[2]);
  }
};

struct Surface {
  uint8_t* bits = nullptr;
  int32_t width = 0;
  int32_t height = 0;  // absolute
  bool topDown = false;
  int64_t stride = 0;
  PixelKind kind = PixelKind::kBgr24;
  int bitCount = 24;
  const RGBQUAD* colors = nullptr;  // 2^bitCount entries for indexed layouts
  uint32_t colorCount = 0;
  const PixelCodec* codec = nullptr;  // bit-field layouts

  // Row y counted from the top of the picture.
  uint8_t* Row(int32_t y) const {
    const int64_t stored = topDown ? y : static_cast<int64_t>(height) - 1 - y;
    return bits + stored * stride;
  }
};

// A view of pixels laid out as `layout` says.
Surface MakeSurface(const DibLayout& layout, const uint8_t* bits, const PixelCodec* codec);

// Nearest entry of a colour table, by squared distance (lowest index on a tie), with a small
// cache since pictures repeat colours.
class Quantizer {
 public:
  Quantizer(const RGBQUAD* colors, uint32_t count);
  uint8_t Nearest(uint8_t b, uint8_t g, uint8_t r);

 private:
  static constexpr size_t kCacheSize = 4096;
  const RGBQUAD* colors_;
  uint32_t count_;
  std::array<uint64_t, kCacheSize / 64> filled_{};  // cheap to clear, so single pixels stay cheap
  std::array<uint32_t, kCacheSize> keys_;
  std::array<uint8_t, kCacheSize> values_;
};

// Pixels x0 .. x0 + n - 1 of picture row y as B, G, R, A bytes (A is 0 unless the layout has
// the fourth byte).
void DecodeRow(const Surface& s, int32_t y, int32_t x0, int32_t n, uint8_t* bgra);

// Writes n pixels read from px (B, G, R at px[0..2], A at px[3] when step is 4) into
// picture row y from x0. Indexed layouts need the quantizer of their colour table.
void EncodeRow(const Surface& s, int32_t y, int32_t x0, int32_t n, const uint8_t* px, int step,
               Quantizer* quantizer);

// Bytes per pixel of byte-aligned layouts, 0 for 1 and 4 bits.
constexpr int BytesPerPixel(const Surface& s) { return s.bitCount >= 8 ? s.bitCount / 8 : 0; }

}  // namespace compat::gdi
