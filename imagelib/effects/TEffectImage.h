// The image library's pixel operations on TImage objects: static, no instances, no state.
// Every operation gives S_OK or E_FAIL. Operations that change an image in place build
// the result in a temporary image and copy it back.
#pragma once

#include <cstdint>

#include "compat/base/types.h"
#include "compat/gdi/gdi.h"

class TImage;

class TEffectImage {
 public:
  TEffectImage() = delete;

  // Turns or mirrors the image in place so that a picture stored with the Exif orientation
  // `value` (2 to 8) comes out upright; values 5 to 8 exchange width and height. Keeps the
  // bit count (5-6-5 stays 5-6-5), the palette, the row order, the properties and the
  // name. 1- and 4-bit images only turn (3, 6, 8). On failure the image is unchanged.
  static HRESULT RotateFlip(TImage* image, uint32_t value);
  static HRESULT RotateRight(TImage* image);
  static HRESULT Rotate180(TImage* image);
  static HRESULT RotateLeft(TImage* image);

  // Copies `source` into `destination` with the given pixel-format code, (re)creating the
  // destination bottom-up at the source's size unless it already matches. The source's
  // properties and name go along; the source is not changed.
  static HRESULT CopyConvert(TImage* destination, TImage* source, uint32_t pixelFormat);
  // Re-creates the image in place at another bit count, keeping its properties, its name
  // and the storage order of its rows.
  static HRESULT ChangeBitCount(TImage* image, int bitCount);

  // ---- resampling ----
  // Resizes the image in place to width x height (smaller or larger), keeping its row
  // order. The image loses its properties and name unless the size is its own. Images of
  // fewer than 8 bits, sizes below 1 and sizes no bitmap can have give E_FAIL; a format
  // without kernels (32 bits without alpha, indexed) is left as it is and gives S_OK.
  static HRESULT Shrink(TImage* image, int32_t width, int32_t height);
  // Resamples `source` into `destination`, which already has the wanted size and the
  // source's pixel-format code; the destination keeps its own row order, properties,
  // name and flags.
  static HRESULT Shrink(TImage* destination, TImage* source);

  // Drivers, one per pixel type, called by Shrink once it has checked its arguments. They
  // give E_FAIL only when an intermediate bitmap cannot be made.
  static HRESULT ShrinkInPlaceBits8(TImage* image, int32_t width, int32_t height);
  static HRESULT ShrinkInPlaceBits8Inv(TImage* image, int32_t width, int32_t height);
  static HRESULT ShrinkInPlaceRgb555(TImage* image, int32_t width, int32_t height);
  static HRESULT ShrinkInPlaceRgb565(TImage* image, int32_t width, int32_t height);
  static HRESULT ShrinkInPlaceRgb24(TImage* image, int32_t width, int32_t height);
  static HRESULT ShrinkInPlaceRgb32(TImage* image, int32_t width, int32_t height);
  static HRESULT ShrinkInPlaceRgba32Inv(TImage* image, int32_t width, int32_t height);
  static HRESULT ShrinkToBits8(TImage* source, TImage* destination);
  static HRESULT ShrinkToBits8Inv(TImage* source, TImage* destination);
  static HRESULT ShrinkToRgb555(TImage* source, TImage* destination);
  static HRESULT ShrinkToRgb565(TImage* source, TImage* destination);
  static HRESULT ShrinkToRgb24(TImage* source, TImage* destination);
  static HRESULT ShrinkToRgb32(TImage* source, TImage* destination);
  static HRESULT ShrinkToRgba32Inv(TImage* source, TImage* destination);

  // Kernels: `destination` already has the size of the kind (see ResampleKernels.h). Rows
  // are taken in memory order. A call whose images do not have the kernel's pixel format
  // or the kind's sizes changes nothing.
  static void ShrinkHalfBits8(TImage* source, TImage* destination);
  static void ShrinkHalfBits8Inv(TImage* source, TImage* destination);
  static void ShrinkHalfRgb555(TImage* source, TImage* destination);
  static void ShrinkHalfRgb565(TImage* source, TImage* destination);
  static void ShrinkHalfRgb24(TImage* source, TImage* destination);
  static void ShrinkHalfRgb32(TImage* source, TImage* destination);
  static void ShrinkHalfRgba32Inv(TImage* source, TImage* destination);
  static void ShrinkThirdBits8(TImage* source, TImage* destination);
  static void ShrinkThirdBits8Inv(TImage* source, TImage* destination);
  static void ShrinkThirdRgb555(TImage* source, TImage* destination);
  static void ShrinkThirdRgb565(TImage* source, TImage* destination);
  static void ShrinkThirdRgb24(TImage* source, TImage* destination);
  static void ShrinkThirdRgb32(TImage* source, TImage* destination);
  static void ShrinkThirdRgba32Inv(TImage* source, TImage* destination);
  static void ShrinkHalfHBits8(TImage* source, TImage* destination);
  static void ShrinkHalfHBits8Inv(TImage* source, TImage* destination);
  static void ShrinkHalfHRgb555(TImage* source, TImage* destination);
  static void ShrinkHalfHRgb565(TImage* source, TImage* destination);
  static void ShrinkHalfHRgb24(TImage* source, TImage* destination);
  static void ShrinkHalfHRgb32(TImage* source, TImage* destination);
  static void ShrinkHalfHRgba32Inv(TImage* source, TImage* destination);
  static void ShrinkHBits8(TImage* source, TImage* destination);
  static void ShrinkHBits8Inv(TImage* source, TImage* destination);
  static void ShrinkHRgb555(TImage* source, TImage* destination);
  static void ShrinkHRgb565(TImage* source, TImage* destination);
  static void ShrinkHRgb24(TImage* source, TImage* destination);
  static void ShrinkHRgb32(TImage* source, TImage* destination);
  static void ShrinkHRgba32Inv(TImage* source, TImage* destination);
  static void SpreadHBits8(TImage* source, TImage* destination);
  static void SpreadHBits8Inv(TImage* source, TImage* destination);
  static void SpreadHRgb555(TImage* source, TImage* destination);
  static void SpreadHRgb565(TImage* source, TImage* destination);
  static void SpreadHRgb24(TImage* source, TImage* destination);
  static void SpreadHRgb32(TImage* source, TImage* destination);
  static void SpreadHRgba32Inv(TImage* source, TImage* destination);
  static void EnlargeHBits8(TImage* source, TImage* destination);
  static void EnlargeHBits8Inv(TImage* source, TImage* destination);
  static void EnlargeHRgb555(TImage* source, TImage* destination);
  static void EnlargeHRgb565(TImage* source, TImage* destination);
  static void EnlargeHRgb24(TImage* source, TImage* destination);
  static void EnlargeHRgb32(TImage* source, TImage* destination);
  static void EnlargeHRgba32Inv(TImage* source, TImage* destination);
  static void ShrinkHalfVBits8(TImage* source, TImage* destination);
  static void ShrinkHalfVBits8Inv(TImage* source, TImage* destination);
  static void ShrinkHalfVRgb555(TImage* source, TImage* destination);
  static void ShrinkHalfVRgb565(TImage* source, TImage* destination);
  static void ShrinkHalfVRgb24(TImage* source, TImage* destination);
  static void ShrinkHalfVRgb32(TImage* source, TImage* destination);
  static void ShrinkHalfVRgba32Inv(TImage* source, TImage* destination);
  static void ShrinkVBits8(TImage* source, TImage* destination);
  static void ShrinkVBits8Inv(TImage* source, TImage* destination);
  static void ShrinkVRgb555(TImage* source, TImage* destination);
  static void ShrinkVRgb565(TImage* source, TImage* destination);
  static void ShrinkVRgb24(TImage* source, TImage* destination);
  static void ShrinkVRgb32(TImage* source, TImage* destination);
  static void ShrinkVRgba32Inv(TImage* source, TImage* destination);
  static void SpreadVBits8(TImage* source, TImage* destination);
  static void SpreadVBits8Inv(TImage* source, TImage* destination);
  static void SpreadVRgb555(TImage* source, TImage* destination);
  static void SpreadVRgb565(TImage* source, TImage* destination);
  static void SpreadVRgb24(TImage* source, TImage* destination);
  static void SpreadVRgb32(TImage* source, TImage* destination);
  static void SpreadVRgba32Inv(TImage* source, TImage* destination);
  static void EnlargeVBits8(TImage* source, TImage* destination);
  static void EnlargeVBits8Inv(TImage* source, TImage* destination);
  static void EnlargeVRgb555(TImage* source, TImage* destination);
  static void EnlargeVRgb565(TImage* source, TImage* destination);
  static void EnlargeVRgb24(TImage* source, TImage* destination);
  static void EnlargeVRgb32(TImage* source, TImage* destination);
  static void EnlargeVRgba32Inv(TImage* source, TImage* destination);

  // ---- stretching ----
  // Draws the whole 24-bit `source`, scaled, into the rectangle (x, y, width, height) of
  // the 24-bit `destination`, clipped to it: nearest pixel when `bilinear` is 0, else
  // bilinear. Anything but two valid 24-bit images draws nothing.
  static void StretchRect(TImage* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                          TImage* source, int32_t bilinear);

  // ---- colour keys ----
  // An 8-bit image becomes a 32-bit image whose alpha makes palette index `key` (0 to 255)
  // transparent; with -1 the indices of "color_key" and the alpha values of
  // "color_key_table" are used. Keeps size, row order, properties and name.
  static HRESULT ApplyColorKeyIndex(TImage* image, int32_t key);
  // A 16-, 24- or 32-bit image becomes a bottom-up 32-bit image whose alpha makes the colour
  // `key` (R + G x 256 + B x 65536) transparent; -1 takes "color_key_rgb", and without it
  // every pixel is opaque. Keeps size, properties and name.
  static HRESULT ApplyColorKeyRgb(TImage* image, int32_t key);
  // Kernels: B, G, R of `source` into the 32-bit `destination` of its size, alpha by the key
  // (normal: 0 on a match, else 255; Inv: the complement). A source with an alpha channel
  // keeps the drawn alpha where the colour does not match.
  static void ColorKeyRgb555(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyRgb565(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyRgb24(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyRgb32(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyRgba32Inv(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyInvRgb555(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyInvRgb565(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyInvRgb24(TImage* source, TImage* destination, uint32_t key);
  static void ColorKeyInvRgb32(TImage* source, TImage* destination, uint32_t key);

  // ---- blur, smoothing, similarity ----
  // A box blur of radii rx, ry (0 to 32767) over every byte of an 8-, 24- or 32-bit image,
  // in place; the window repeats the edge pixels.
  static HRESULT Blur(TImage* image, int32_t rx, int32_t ry);
  static HRESULT BoxBlurBitmap(const DIBSECTION* record, int32_t rx, int32_t ry);
  // A 3 x 3 mean over every byte of an 8-, 24- or 32-bit image of at least 3 x 3, in place.
  static HRESULT Smooth(TImage* image);
  static HRESULT Smooth3x3Bitmap(const DIBSECTION* record);
  // 1 when the two pictures look alike: both stretched to the smaller one's size times
  // scale / 10 and the spread of their byte differences below 30; else 0.
  static int32_t IsSimilar(TImage* first, TImage* second, int32_t scale);

  // Greatest common divisor by Euclid with the signed remainder; 0 when b is 0.
  static int32_t Gcd(int32_t a, int32_t b);
};
