/*
 * Turns a pixel layout into a GDI+ format code by looking it up in a constant table, and fills in
 * the header of a bitmap picture with the result. A layout must equal a row in all four key
 * columns, and no two rows share a key, so their order does not matter. A layout without a row is
 * still a valid picture, only one with an undefined pixel format.
 */
#include <iterator>

#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {
namespace {

using Model = PixelLayout::Model;
using Alpha = PixelLayout::Alpha;

struct Row {
  Model model;
  // Counts the alpha channel too: 16-bit gray with a channel is 8 bits of gray and 8 of alpha,
  // while 16-bit gray without one is a single 16-bit sample.
  int bitsPerPixel;
  Alpha alpha;
  bool sixBitGreen;
  Gdiplus::PixelFormat code;
};

// The codes the platform's decoders give. Palettes keep any transparency in their
// entries, so palette rows ignore the alpha column; 2-bit data is widened to 4 bits.
constexpr Row kTable[] = {
    {Model::kPalette, 1, Alpha::kNone, false, PixelFormat1bppIndexed},
    {Model::kPalette, 2, Alpha::kNone, false, PixelFormat4bppIndexed},
    {Model::kPalette, 4, Alpha::kNone, false, PixelFormat4bppIndexed},
    {Model::kPalette, 8, Alpha::kNone, false, PixelFormat8bppIndexed},
    {Model::kGray, 1, Alpha::kNone, false, PixelFormat1bppIndexed},
    {Model::kGray, 2, Alpha::kNone, false, PixelFormat4bppIndexed},
    {Model::kGray, 4, Alpha::kNone, false, PixelFormat4bppIndexed},
    {Model::kGray, 8, Alpha::kNone, false, PixelFormat8bppIndexed},
    {Model::kGray, 16, Alpha::kNone, false, PixelFormat48bppRGB},
    {Model::kGray, 1, Alpha::kColorKey, false, PixelFormat32bppARGB},
    {Model::kGray, 2, Alpha::kColorKey, false, PixelFormat32bppARGB},
    {Model::kGray, 4, Alpha::kColorKey, false, PixelFormat32bppARGB},
    {Model::kGray, 8, Alpha::kColorKey, false, PixelFormat32bppARGB},
    {Model::kGray, 16, Alpha::kColorKey, false, PixelFormat64bppARGB},
    {Model::kGray, 16, Alpha::kChannel, false, PixelFormat32bppARGB},
    {Model::kGray, 32, Alpha::kChannel, false, PixelFormat64bppARGB},
    {Model::kRgb, 16, Alpha::kNone, false, PixelFormat16bppRGB555},
    {Model::kRgb, 16, Alpha::kNone, true, PixelFormat16bppRGB565},
    {Model::kRgb, 16, Alpha::kChannel, false, PixelFormat16bppARGB1555},
    {Model::kRgb, 24, Alpha::kNone, false, PixelFormat24bppRGB},
    {Model::kRgb, 24, Alpha::kColorKey, false, PixelFormat32bppARGB},
    {Model::kRgb, 32, Alpha::kNone, false, PixelFormat32bppRGB},
    {Model::kRgb, 32, Alpha::kChannel, false, PixelFormat32bppARGB},
    {Model::kRgb, 48, Alpha::kNone, false, PixelFormat48bppRGB},
    {Model::kRgb, 48, Alpha::kColorKey, false, PixelFormat64bppARGB},
    {Model::kRgb, 64, Alpha::kChannel, false, PixelFormat64bppARGB},
    {Model::kCmyk, 32, Alpha::kNone, false, PixelFormat32bppCMYK},
};

}  // namespace

Gdiplus::PixelFormat PixelFormatFor(const PixelLayout& layout) {
  // An 8-bit palette with a colour key is thus looked up as kNone and gives
  // PixelFormat8bppIndexed.
  const Alpha alpha = layout.model == Model::kPalette ? Alpha::kNone : layout.alpha;
  for (const Row& r : kTable) {
    if (r.model == layout.model && r.bitsPerPixel == layout.bitsPerPixel && r.alpha == alpha &&
        r.sixBitGreen == layout.sixBitGreen) {
      return r.code;
    }
  }
  // Readers rely on this: they set bitsPerPixel to 0, which no row has, to offer a picture without
  // a pixel format.
  return PixelFormatUndefined;
}

// Sets every field of the header, so a caller that wants to override one, as the JPEG reader does
// with pixelFormat, must do so afterwards.
void SetBitmap(ImageHeader* out, const GUID& format, const PixelLayout& layout, uint32_t width, uint32_t height) {
  out->type = Gdiplus::ImageTypeBitmap;
  out->rawFormat = format;
  out->pixelFormat = PixelFormatFor(layout);
  out->width = width;
  out->height = height;
}

}  // namespace compat::gdiplus
