#include <cstring>

#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {
namespace {

// The decoder's header read follows at most this many chunks to the first image data.
constexpr int kMaxChunks = 1 << 16;

bool Is(const uint8_t type[4], const char* name) { return std::memcmp(type, name, 4) == 0; }

bool DepthAllowed(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

}  // namespace

bool ReadPngHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kBigEndian);
  uint8_t type[4] = {};
  if (f.U32(8) != 13 || !f.Bytes(12, type, 4) || !Is(type, "IHDR")) return false;
  const uint32_t width = f.U32(16);
  const uint32_t height = f.U32(20);
  const uint8_t depth = f.U8(24);
  const uint8_t colorType = f.U8(25);
  f.U32(29);  // the chunk's check value, so that a header cut short is refused
  if (!f.ok() || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return false;
  if (!DepthAllowed(colorType, depth) || f.U8(26) != 0 || f.U8(27) != 0 || f.U8(28) > 1) return false;

  // The palette and the transparency chunk come before the first image data.
  bool palette = false, transparency = false, data = false, image = false;
  uint64_t pos = 33;
  for (int chunk = 0; chunk < kMaxChunks && !data; ++chunk) {
    const uint32_t length = f.U32(pos);
    if (!f.Bytes(pos + 4, type, 4) || length > 0x7FFFFFFFu) break;
    if (Is(type, "IDAT") || Is(type, "IEND")) data = true;
    // The first image data must be there whole: the decoder reads every byte of it.
    if (Is(type, "IDAT")) image = pos + 12 + static_cast<uint64_t>(length) <= source.Size();
    if (Is(type, "PLTE")) palette = true;
    if (Is(type, "tRNS")) transparency = true;
    pos += 12 + static_cast<uint64_t>(length);
  }
  if (colorType == 3 && !palette) return false;

  PixelLayout layout;
  layout.alpha = transparency ? PixelLayout::Alpha::kColorKey : PixelLayout::Alpha::kNone;
  switch (colorType) {
    case 0: layout.model = PixelLayout::Model::kGray; layout.bitsPerPixel = depth; break;
    case 2: layout.model = PixelLayout::Model::kRgb; layout.bitsPerPixel = 3 * depth; break;
    case 3: layout.model = PixelLayout::Model::kPalette; layout.bitsPerPixel = depth; break;
    case 4:
      layout = {PixelLayout::Model::kGray, 2 * depth, PixelLayout::Alpha::kChannel};
      break;
    case 6:
      layout = {PixelLayout::Model::kRgb, 4 * depth, PixelLayout::Alpha::kChannel};
      break;
  }
  // Image data that cannot be reached, or is cut short, is a picture the decoder never reads:
  // offered only as it is.
  if (!image) layout.bitsPerPixel = 0;
  SetBitmap(out, ImageFormatPNG, layout, width, height);
  return true;
}

}  // namespace compat::gdiplus
