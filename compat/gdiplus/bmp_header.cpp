#include "compat/base/bit_mask.h"
#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Whether the file holds every row its header announces, where the decoder looks for them:
// right behind the colour table or masks, or at the file's own bits offset when that lies
// up to 15 bytes further (padding). Run-length data has no size to check before it is read,
// but it needs at least one item there.
bool HoldsItsRows(FieldReader& f, uint32_t size, uint32_t bits, uint32_t compression, int64_t width,
                  int64_t height) {
  const bool runs = compression == kRle8 || compression == kRle4;
  const uint64_t tableAt = 14 + uint64_t{size};
  uint64_t rowsAt = tableAt;
  if (bits <= 8) {
    const uint64_t used = size == 12 ? 0 : f.U32(14 + 32);
    rowsAt += (used != 0 ? used : uint64_t{1} << bits) * (size == 12 ? 3 : 4);
  } else if (compression == kBitFields && size == 40) {
    rowsAt += 12;
  }
  const uint32_t bitsOffset = f.U32(10);
  if (!f.ok()) return false;
  if (bitsOffset > rowsAt && bitsOffset - rowsAt <= 15) rowsAt = bitsOffset;
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const uint64_t fileSize = f.source().Size();
  if (runs) return rowsAt <= fileSize && fileSize - rowsAt >= 2;
  return rowsAt <= fileSize && (fileSize - rowsAt) / stride >= static_cast<uint64_t>(height);
}

}  // namespace

bool ReadBmpHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kLittleEndian);
  constexpr uint64_t info = 14;  // behind the file header
  const uint32_t size = f.U32(info);
  if (!f.ok()) return false;
  int64_t width, height;
  uint32_t bits, compression = kRgb;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  if (size == 12) {
    width = f.U16(info + 4);
    height = f.U16(info + 6);
    if (f.U16(info + 8) != 1) return false;
    bits = f.U16(info + 10);
  } else if (size >= 40 && size <= 124) {
    width = f.I32(info + 4);
    height = f.I32(info + 8);
    if (f.U16(info + 12) != 1) return false;
    bits = f.U16(info + 14);
    compression = f.U32(info + 16);
    // The OS/2 2.x header holds something else where the others that reach it hold the alpha
    // mask, and the decoder reads no alpha from it.
    const bool alphaField = size >= 56 && size != 64;
    if (compression == kBitFields || compression == kAlphaBitFields) {
      // Masks follow a 40-byte header and are fields of the larger ones: the same bytes.
      for (int i = 0; i < 3; ++i) masks[i] = f.U32(info + 40 + 4 * i);
      if (compression == kAlphaBitFields || alphaField) masks[3] = f.U32(info + 52);
    } else if (alphaField) {
      masks[3] = f.U32(info + 52);
    }
  } else {
    return false;
  }
  if (!f.ok()) return false;
  // A negative height stands for rows stored top-down; INT_MIN has no positive twin, so
  // no size could be stated for it.
  if (height == INT32_MIN) return false;
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0) return false;

  PixelLayout layout;
  layout.bitsPerPixel = static_cast<int>(bits);
  switch (bits) {
    case 1:
    case 4:
    case 8:
      if (compression != kRgb && !(compression == kRle8 && bits == 8) && !(compression == kRle4 && bits == 4)) {
        return false;
      }
      layout.model = PixelLayout::Model::kPalette;
      break;
    case 16:
    case 32:
      if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) return false;
      if (compression != kRgb && (masks[0] | masks[1] | masks[2]) == 0) return false;
      layout.sixBitGreen = bits == 16 && compression != kRgb && masks[1] == 0x07E0;
      // An alpha mask counts only where the header has room for one.
      if (compression != kRgb && masks[3] != 0) layout.alpha = PixelLayout::Alpha::kChannel;
      // The decoder reads no alpha bit fields: such a file is offered only as it is.
      if (compression == kAlphaBitFields) layout.bitsPerPixel = 0;
      break;
    case 24:
      if (compression != kRgb) return false;
      break;
    default:
      return false;
  }
  // Headers of other sizes are no form the decoder reads: offered only as they are.
  if (size != 12 && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124)
    layout.bitsPerPixel = 0;
  // Neither are masks of scattered bits, or wider than a pixel, nor a file whose rows are cut short.
  for (int i = 0; i < 3 && compression == kBitFields; ++i) {
    if (!IsUsableChannelMask(masks[i], static_cast<int>(bits))) layout.bitsPerPixel = 0;
  }
  if (!HoldsItsRows(f, size, bits, compression, width, height)) layout.bitsPerPixel = 0;
  SetBitmap(out, ImageFormatBMP, layout, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  return true;
}

}  // namespace compat::gdiplus
