// The fixed rules of picture conversion: DLNA JPEG profiles, fitting into a profile, the
// MIME types of inspected and decoded pictures, colour depths, and which outputs a picture
// offers. None of them depends on a converter's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/base/guid.h"
#include "compat/gdiplus/gdiplus.h"
#include "imagelib/core/ImageTypes.h"

namespace conversion {

inline constexpr std::u16string_view kProfileSmall = u"JPEG_SM";
inline constexpr std::u16string_view kProfileMedium = u"JPEG_MED";
inline constexpr std::u16string_view kProfileLarge = u"JPEG_LRG";
inline constexpr std::u16string_view kProfileOverLarge = u"JPEG_OVER_LRG";

inline constexpr std::u16string_view kMimeJpeg = u"image/jpeg";
inline constexpr std::u16string_view kMimeBmp = u"image/bmp";
inline constexpr std::u16string_view kMimePng = u"image/png";
inline constexpr std::u16string_view kMimeGif = u"image/gif";
inline constexpr std::u16string_view kMimeTiff = u"image/tiff";

// Depends on orientation: the sides are compared as given. A picture with any side over
// 4096 is JPEG_OVER_LRG, so that it is offered reduced like one with both sides over.
std::u16string_view ProfileForSize(int32_t width, int32_t height);

struct FittedSize {
  int32_t width;
  int32_t height;
  bool operator==(const FittedSize&) const = default;
};

// The largest size of the picture's proportions within the profile's box; the picture's
// own size for a profile without a box or a picture that already fits. A side is never 0.
FittedSize FitSizeToProfile(int32_t width, int32_t height, std::u16string_view profile);

// Exact, case-sensitive; kImageFormatNone for anything else.
ImageFormatId MimeToFormatCode(std::u16string_view mimeType);
// Empty for formats without a MIME type (metafiles, icons, movie frames...).
std::u16string_view MimeForRawFormat(const GUID& rawFormat);
std::u16string_view MimeForFormatId(ImageFormatId format);
// The format class that decodes a picture of this container format; kImageFormatNone for
// containers without one.
ImageFormatId FormatIdForRawFormat(const GUID& rawFormat);

// Whether a decode of an inspected picture can succeed as far as its header tells: the
// decoders' own size limits (checked before they allocate), and a pixel layout that they
// read (the inspection gives layouts no decoder reads no pixel format). Converted forms are
// offered only for such a picture.
bool IsDecodable(const GUID& rawFormat, Gdiplus::PixelFormat pixelFormat, int64_t width, int64_t height);

// Bits per pixel of a pixel-format code; -1 for a code outside the known ones.
int ColorDepthForPixelFormat(Gdiplus::PixelFormat format);

struct ConversionOutput {
  std::u16string_view profile;  // empty: never set on the media format
  std::u16string_view mimeType;
  bool converted;
  bool operator==(const ConversionOutput&) const = default;
};

// The outputs a picture of this MIME type and profile is offered in, its unconverted form
// first; empty when the MIME type is none of the five.
std::vector<ConversionOutput> OutputsFor(std::u16string_view mimeType, std::u16string_view profile);

}  // namespace conversion
