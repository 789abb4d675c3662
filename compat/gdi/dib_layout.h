// The checked description of a device-independent bitmap: what a BITMAPINFO (or a core
// header) says, with every size computed in 64 bits and every absurd value refused.
#pragma once

#include <array>
#include <cstdint>

#include "compat/gdi/gdi.h"

namespace compat::gdi {

enum class PixelKind : uint8_t {
  kIndexed1,
  kIndexed4,
  kIndexed8,
  kMasked16,  // any 16-bit layout, 5-5-5 and 5-6-5 included
  kBgr24,
  kBgra32,    // B, G, R and a fourth byte (alpha or unused)
  kMasked32,  // 32 bits with masks other than the usual B, G, R bytes
};

constexpr bool IsIndexed(PixelKind k) {
  return k == PixelKind::kIndexed1 || k == PixelKind::kIndexed4 || k == PixelKind::kIndexed8;
}

struct DibLayout {
  int32_t width = 0;
  int32_t height = 0;  // signed: negative for rows stored top-down
  uint16_t bitCount = 0;
  DWORD compression = BI_RGB;
  PixelKind kind = PixelKind::kBgr24;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue; filled for 16 and 32 bits
  uint32_t colorCount = 0;        // entries of the colour table in use (bit counts up to 8)
  std::array<RGBQUAD, 256> colors{};
  int64_t stride = 0;
  int64_t imageBytes = 0;
  LONG xPelsPerMeter = 0;
  LONG yPelsPerMeter = 0;

  int32_t AbsHeight() const { return height < 0 ? -height : height; }
  bool TopDown() const { return height < 0; }
};

// Bytes per row of a bitmap: rows are padded to whole 32-bit words.
constexpr int64_t DibStride(int64_t width, int64_t bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// Whether a width and signed height lie within what one bitmap may hold.
bool SizeAllowed(int64_t width, int64_t height);

// Reads and checks a bitmap header with its masks and colour table. With DIB_PAL_COLORS the
// table holds 16-bit indexes into `palette`. Only uncompressed and bit-field layouts are
// accepted. Gives 0, or the Win32 error code that explains the refusal.
DWORD ParseBitmapInfo(const BITMAPINFO* info, UINT usage, const PALETTEENTRY* palette, uint32_t paletteSize,
                      DibLayout* out);

// The same for a bare header without colour table (device bitmaps take only the size).
DWORD ParseHeaderSize(const BITMAPINFOHEADER* header, int32_t* width, int32_t* height);

}  // namespace compat::gdi
