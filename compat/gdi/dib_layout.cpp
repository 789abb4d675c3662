/*
 * Turns raw bitmap headers into checked sizes and, for full descriptions, a DibLayout with masks,
 * colours and row size. Both parsers read the leading size field to tell a core header from an
 * info header, then pass the dimensions through one shared limit test. The full parser next
 * settles the pixel kind, the masks and the colour table, in that order, since each step relies on
 * what the earlier ones refused. It works on a local layout and copies it out only on success, so
 * a refused header leaves the caller's structure as it was.
 */
#include "compat/gdi/dib_layout.h"

#include <cstring>

#include "compat/base/bit_mask.h"
#include "compat/base/hresult.h"

namespace compat::gdi {
namespace {

// The largest header we read fields from; later header versions only add colour-space data.
constexpr DWORD kMaxHeaderSize = 124;

}  // namespace

bool SizeAllowed(int64_t width, int64_t height) {
  // Negating in 64 bits is exact even for the lowest 32-bit height, -2147483648.
  const int64_t h = height < 0 ? -height : height;
  // Both sides are bounded before they are multiplied.
  return width > 0 && h > 0 && width <= kMaxDecodeSide && h <= kMaxDecodeSide &&
         width * h <= kMaxDecodePixels;
}

DWORD ParseHeaderSize(const BITMAPINFOHEADER* header, int32_t* width, int32_t* height) {
  if (header == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD size;
  // Only the size field is read at first, because a core header is shorter than the
  // BITMAPINFOHEADER the pointer is typed as.
  std::memcpy(&size, header, sizeof size);
  int64_t w, h;
  if (size == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER core;
    std::memcpy(&core, header, sizeof core);
    w = core.bcWidth;
    h = core.bcHeight;
  } else if (size >= sizeof(BITMAPINFOHEADER) && size <= kMaxHeaderSize) {
    w = header->biWidth;
    h = header->biHeight;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  if (!SizeAllowed(w, h)) return ERROR_INVALID_PARAMETER;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return 0;
}

DWORD ParseBitmapInfo(const BITMAPINFO* info, UINT usage, const PALETTEENTRY* palette, uint32_t paletteSize,
                      DibLayout* out) {
  if (info == nullptr || out == nullptr) return ERROR_INVALID_PARAMETER;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return ERROR_INVALID_PARAMETER;
  const auto* raw = reinterpret_cast<const uint8_t*>(info);
  DWORD headerSize;
  std::memcpy(&headerSize, raw, sizeof headerSize);

  DibLayout l;
  int64_t width, height;
  WORD planes;
  DWORD clrUsed = 0;
  bool core = false;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER h;
    std::memcpy(&h, raw, sizeof h);
    core = true;
    width = h.bcWidth;
    // Core headers store unsigned 16-bit sizes, so their height is never negative and their rows
    // always run bottom-up.
    height = h.bcHeight;
    planes = h.bcPlanes;
    l.bitCount = h.bcBitCount;
    l.compression = BI_RGB;
  } else if (headerSize >= sizeof(BITMAPINFOHEADER) && headerSize <= kMaxHeaderSize) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    width = h.biWidth;
    height = h.biHeight;
    planes = h.biPlanes;
    l.bitCount = h.biBitCount;
    l.compression = h.biCompression;
    l.xPelsPerMeter = h.biXPelsPerMeter;
    l.yPelsPerMeter = h.biYPelsPerMeter;
    clrUsed = h.biClrUsed;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  if (planes != 1) return ERROR_INVALID_PARAMETER;
  if (!SizeAllowed(width, height)) return ERROR_INVALID_PARAMETER;
  l.width = static_cast<int32_t>(width);
  l.height = static_cast<int32_t>(height);

  switch (l.bitCount) {
    case 1: l.kind = PixelKind::kIndexed1; break;
    case 4: l.kind = PixelKind::kIndexed4; break;
    case 8: l.kind = PixelKind::kIndexed8; break;
    case 16: l.kind = PixelKind::kMasked16; break;
    case 24: l.kind = PixelKind::kBgr24; break;
    case 32: l.kind = PixelKind::kBgra32; break;
    default: return ERROR_INVALID_PARAMETER;
  }
  if (l.compression == BI_BITFIELDS) {
    if (l.bitCount != 16 && l.bitCount != 32) return ERROR_INVALID_PARAMETER;
    // The masks follow a 40-byte header and are fields of the larger ones: the same place.
    std::memcpy(l.masks, raw + sizeof(BITMAPINFOHEADER), sizeof l.masks);
    // Masks that are all zero would select no bits of any channel.
    if ((l.masks[0] | l.masks[1] | l.masks[2]) == 0) return ERROR_INVALID_PARAMETER;
    for (uint32_t m : l.masks) {
      if (!IsUsableChannelMask(m, l.bitCount)) return ERROR_INVALID_PARAMETER;
    }
    if (l.bitCount == 32) {
      // Byte-aligned masks in the usual order take the plain B, G, R path; any other accepted
      // 32-bit set is kept as kMasked32.
      const bool bytes = l.masks[0] == 0x00FF0000u && l.masks[1] == 0x0000FF00u && l.masks[2] == 0x000000FFu;
      l.kind = bytes ? PixelKind::kBgra32 : PixelKind::kMasked32;
    }
  } else if (l.compression == BI_RGB) {
    if (l.bitCount == 16) {
      // Without explicit masks 16-bit pixels are 5-5-5: red in bits 10 to 14, green in 5 to 9,
      // blue in 0 to 4, with the top bit unused.
      l.masks[0] = 0x7C00;
      l.masks[1] = 0x03E0;
      l.masks[2] = 0x001F;
    } else if (l.bitCount == 32) {
      l.masks[0] = 0x00FF0000u;
      l.masks[1] = 0x0000FF00u;
      l.masks[2] = 0x000000FFu;
    }
  } else {
    return ERROR_INVALID_PARAMETER;  // run-length, JPEG and PNG payloads are not drawn here
  }

  if (l.bitCount <= 8) {
    const uint32_t full = 1u << l.bitCount;
    // Zero means a full table, and larger counts are cut to what the pixels can address. At 4
    // bits, 0 and 300 both give 16, while 10 stays 10. This also keeps the loop within the 256
    // entries of colors.
    l.colorCount = (clrUsed == 0 || clrUsed > full) ? full : clrUsed;
    // The table starts right after the header: bit-field masks, which could sit in between, were
    // refused for these depths.
    const uint8_t* table = raw + headerSize;
    for (uint32_t i = 0; i < l.colorCount; ++i) {
      RGBQUAD& c = l.colors[i];
      if (usage == DIB_PAL_COLORS) {
        WORD index;
        std::memcpy(&index, table + 2 * i, sizeof index);
        // An index beyond the palette becomes black. With an empty palette every index does, so
        // palette may then be null.
        if (index < paletteSize) {
          c = RGBQUAD{palette[index].peBlue, palette[index].peGreen, palette[index].peRed, 0};
        } else {
          c = RGBQUAD{0, 0, 0, 0};
        }
      } else if (core) {
        // Core tables have three-byte entries in B, G, R order, without the fourth byte of an
        // RGBQUAD.
        c = RGBQUAD{table[3 * i], table[3 * i + 1], table[3 * i + 2], 0};
      } else {
        std::memcpy(&c, table + 4 * i, sizeof c);
      }
    }
  }

  // Rows are rounded up to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 gives 3 words,
  // so 12 bytes.
  l.stride = DibStride(l.width, l.bitCount);
  l.imageBytes = l.stride * l.AbsHeight();
  *out = l;
  return 0;
}

}  // namespace compat::gdi
