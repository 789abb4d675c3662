// What inspection learns from a picture file's header, and the readers that learn it.
#pragma once

#include <cstdint>

#include "compat/gdiplus/byte_source.h"
#include "compat/gdiplus/gdiplus.h"

namespace compat::gdiplus {

// How a file stores its pixels, as far as the pixel-format code depends on it.
struct PixelLayout {
  enum class Model { kPalette, kGray, kRgb, kCmyk };
  enum class Alpha { kNone, kChannel, kColorKey };  // a stored channel, or one transparent value
  Model model = Model::kRgb;
  int bitsPerPixel = 0;  // as stored, an alpha channel included
  Alpha alpha = Alpha::kNone;
  bool sixBitGreen = false;  // 16-bit RGB stored 5-6-5
};

// The pixel-format code for a layout; PixelFormatUndefined when no code fits.
Gdiplus::PixelFormat PixelFormatFor(const PixelLayout& layout);

struct ImageHeader {
  Gdiplus::ImageType type = Gdiplus::ImageTypeUnknown;
  GUID rawFormat = ImageFormatUndefined;
  Gdiplus::PixelFormat pixelFormat = PixelFormatUndefined;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Fills in a bitmap picture of the given container format, layout and size.
void SetBitmap(ImageHeader* out, const GUID& format, const PixelLayout& layout, uint32_t width, uint32_t height);

// Each reader is tried only on a file that starts with its format's signature; it gives
// false when the header is truncated or does not hold together.
bool ReadBmpHeader(ByteSource& source, ImageHeader* out);
bool ReadJpegHeader(ByteSource& source, ImageHeader* out);
bool ReadPngHeader(ByteSource& source, ImageHeader* out);
bool ReadGifHeader(ByteSource& source, ImageHeader* out);
bool ReadTiffHeader(ByteSource& source, ImageHeader* out);
bool ReadIconHeader(ByteSource& source, ImageHeader* out);
bool ReadMetafileHeader(ByteSource& source, ImageHeader* out);

// Identifies the file by its first bytes and reads its header.
bool ReadImageHeader(ByteSource& source, ImageHeader* out);

}  // namespace compat::gdiplus
