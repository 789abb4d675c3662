// Kinds the inspection knows but the server does not offer: icons and metafiles.
#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {

bool ReadIconHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kLittleEndian);
  const uint16_t count = f.U16(4);
  // The first directory entry: width, height (0 stands for 256), colours, reserved,
  // planes, bit count, data size, data offset.
  const uint8_t width = f.U8(6);
  const uint8_t height = f.U8(7);
  const uint8_t reserved = f.U8(9);
  const uint16_t planes = f.U16(10);
  const uint16_t bits = f.U16(12);
  const uint32_t size = f.U32(14);
  const uint32_t offset = f.U32(18);
  if (!f.ok() || count == 0 || reserved != 0 || planes > 1 || size == 0) return false;
  if (bits != 0 && bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (offset < 6 + 16u * count || offset > source.Size() || size > source.Size() - offset) return false;
  // Icons are drawn with their masks as alpha.
  SetBitmap(out, ImageFormatIcon, {PixelLayout::Model::kRgb, 32, PixelLayout::Alpha::kChannel},
            width == 0 ? 256u : width, height == 0 ? 256u : height);
  return true;
}

bool ReadMetafileHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kLittleEndian);
  int64_t width, height;
  if (f.U32(0) == 0x9AC6CDD7u) {
    // Placeable metafile: a bounding box in its own units and the units per inch; sizes
    // are given in pixels at 96 per inch.
    const int16_t left = static_cast<int16_t>(f.U16(6));
    const int16_t top = static_cast<int16_t>(f.U16(8));
    const int16_t right = static_cast<int16_t>(f.U16(10));
    const int16_t bottom = static_cast<int16_t>(f.U16(12));
    const uint16_t perInch = f.U16(14);
    if (!f.ok() || perInch == 0) return false;
    width = (static_cast<int64_t>(right) - left) * 96 / perInch;
    height = (static_cast<int64_t>(bottom) - top) * 96 / perInch;
    out->rawFormat = ImageFormatWMF;
  } else {
    // Enhanced metafile: the header record with its bounds in device pixels (inclusive).
    const int32_t left = f.I32(8);
    const int32_t top = f.I32(12);
    const int32_t right = f.I32(16);
    const int32_t bottom = f.I32(20);
    if (!f.ok() || f.U32(0) != 1 || f.U32(40) != 0x464D4520u) return false;
    width = static_cast<int64_t>(right) - left + 1;
    height = static_cast<int64_t>(bottom) - top + 1;
    out->rawFormat = ImageFormatEMF;
  }
  // A side of 2^31 or more cannot be stated as a signed size.
  if (!f.ok() || width <= 0 || height <= 0 || width > 0x7FFFFFFFll || height > 0x7FFFFFFFll) return false;
  out->type = Gdiplus::ImageTypeMetafile;
  out->pixelFormat = PixelFormat32bppRGB;
  out->width = static_cast<uint32_t>(width);
  out->height = static_cast<uint32_t>(height);
  return true;
}

}  // namespace compat::gdiplus
