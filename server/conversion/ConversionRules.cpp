/*
 * Sorts a picture into a profile by its size, lists the forms it can be offered in and works out
 * the dimensions of a form. Format lookups meet in the MIME name: a raw format GUID becomes a name
 * first and a format code second, and a name without a code gets no forms. The limits 640x480,
 * 1024x768 and 4096x4096 stand both in ProfileForSize and in kBoxes, and the two must change
 * together.
 */
#include "server/conversion/ConversionRules.h"

#include <cmath>

#include "imagelib/core/DecodeLimits.h"

namespace conversion {
namespace {

struct ProfileBox {
  std::u16string_view profile;
  int32_t width;
  int32_t height;
};

constexpr ProfileBox kBoxes[] = {
    {kProfileSmall, 640, 480},
    {kProfileMedium, 1024, 768},
    {kProfileLarge, 4096, 4096},
};

// Truncated toward zero like the rest of the rule, but a sliver of a picture still has
// one row or column.
int32_t Side(double value) {
  // Fitting 10000x5 into 640x480 gives a height of 0.32, which becomes 1.
  const double truncated = std::trunc(value);
  return truncated < 1.0 ? 1 : static_cast<int32_t>(truncated);
}

}  // namespace

// Both sides must fit and the box is not turned for upright pictures: 640x480 is small, but
// 480x640 is medium because its height exceeds 480.
std::u16string_view ProfileForSize(int32_t width, int32_t height) {
  if (width <= 640 && height <= 480) return kProfileSmall;
  if (width <= 1024 && height <= 768) return kProfileMedium;
  if (width <= 4096 && height <= 4096) return kProfileLarge;
  return kProfileOverLarge;
}

// Only ever shrinks: a picture already inside the box, or a profile without a box (empty or
// over-large), keeps its size.
FittedSize FitSizeToProfile(int32_t width, int32_t height, std::u16string_view profile) {
  const ProfileBox* box = nullptr;
  for (const ProfileBox& b : kBoxes) {
    if (b.profile == profile) box = &b;
  }
  if (box == nullptr || (width <= box->width && height <= box->height)) return {width, height};
  // No box is higher than wide, so the height is the limit for a square: 2000x2000 becomes 480x480
  // in the small box.
  if (width == height) return {box->height, box->height};

  const double longer = width > height ? width : height;
  const double shorter = width > height ? height : width;
  const double ratio = shorter / longer;
  if (width > height) {
    double w = box->width;
    double h = box->width * ratio;
    // Filling the width can overshoot the height. For 1000x900 in 640x480 the height would be 576,
    // so it is set to 480 and the width becomes 480 / 0.9, cut to 533.
    if (h > box->height) {
      h = box->height;
      w = box->height / ratio;
    }
    return {Side(w), Side(h)};
  }
  // No width check is needed: the ratio is below 1 and each box is at least as wide as it is high.
  return {Side(box->height * ratio), box->height};
}

// The match is exact, so a name in another case or with parameters after it gives
// kImageFormatNone.
ImageFormatId MimeToFormatCode(std::u16string_view mimeType) {
  if (mimeType == kMimeJpeg) return kImageFormatJPEG;
  if (mimeType == kMimeBmp) return kImageFormatBMP;
  if (mimeType == kMimeTiff) return kImageFormatTIFF;
  if (mimeType == kMimeGif) return kImageFormatGIF;
  if (mimeType == kMimePng) return kImageFormatPNG;
  return kImageFormatNone;
}

std::u16string_view MimeForRawFormat(const GUID& rawFormat) {
  if (rawFormat == ImageFormatMemoryBMP || rawFormat == ImageFormatBMP) return kMimeBmp;
  if (rawFormat == ImageFormatJPEG) return kMimeJpeg;
  if (rawFormat == ImageFormatPNG) return kMimePng;
  if (rawFormat == ImageFormatGIF) return kMimeGif;
  if (rawFormat == ImageFormatTIFF) return kMimeTiff;
  return {};
}

std::u16string_view MimeForFormatId(ImageFormatId format) {
  switch (format) {
    case kImageFormatPNG:
      return kMimePng;
    case kImageFormatGIF:
      return kMimeGif;
    case kImageFormatTIFF:
      return kMimeTiff;
    case kImageFormatJPEG:
      return kMimeJpeg;
    case kImageFormatBMP:
      return kMimeBmp;
    default:
      return {};
  }
}

ImageFormatId FormatIdForRawFormat(const GUID& rawFormat) { return MimeToFormatCode(MimeForRawFormat(rawFormat)); }

bool IsDecodable(const GUID& rawFormat, Gdiplus::PixelFormat pixelFormat, int64_t width, int64_t height) {
  return FormatIdForRawFormat(rawFormat) != kImageFormatNone && pixelFormat != PixelFormatUndefined &&
         IsDecodeSizeAllowed(width, height);
}

int ColorDepthForPixelFormat(Gdiplus::PixelFormat format) {
  struct Depth {
    Gdiplus::PixelFormat format;
    int bits;
  };
  static constexpr Depth kDepths[] = {
      {PixelFormat1bppIndexed, 1},   {PixelFormat4bppIndexed, 4},    {PixelFormat8bppIndexed, 8},
      {PixelFormat16bppRGB555, 16},  {PixelFormat16bppRGB565, 16},   {PixelFormat16bppARGB1555, 16},
      {PixelFormat16bppGrayScale, 16}, {PixelFormat24bppRGB, 24},    {PixelFormat32bppRGB, 32},
      {PixelFormat32bppARGB, 32},    {PixelFormat32bppPARGB, 32},    {PixelFormat32bppCMYK, 32},
      {PixelFormat48bppRGB, 48},     {PixelFormat64bppARGB, 64},     {PixelFormat64bppPARGB, 64},
  };
  for (const Depth& d : kDepths) {
    if (d.format == format) return d.bits;
  }
  // Callers must expect -1 for a pixel format outside the table.
  return -1;
}

// The file itself comes first, then the converted JPEG forms from large to small. A medium PNG
// yields the PNG without a profile, a medium JPEG and a small JPEG.
std::vector<ConversionOutput> OutputsFor(std::u16string_view mimeType, std::u16string_view profile) {
  std::vector<ConversionOutput> outputs;
  if (MimeToFormatCode(mimeType) == kImageFormatNone) return outputs;

  if (mimeType == kMimeJpeg) {
    // A JPEG keeps its own profile, except an over-large one, which has none to announce.
    const bool over = profile == kProfileOverLarge;
    outputs.push_back({over ? std::u16string_view{} : profile, mimeType, false});
    if (over) outputs.push_back({kProfileLarge, kMimeJpeg, true});
    // A small JPEG is offered only as itself, and a large one skips medium.
    if (over || profile == kProfileLarge || profile == kProfileMedium) {
      outputs.push_back({kProfileSmall, kMimeJpeg, true});
    }
    return outputs;
  }

  outputs.push_back({{}, mimeType, false});
  if (profile == kProfileOverLarge || profile == kProfileLarge) {
    outputs.push_back({kProfileLarge, kMimeJpeg, true});
  } else if (profile == kProfileMedium) {
    outputs.push_back({kProfileMedium, kMimeJpeg, true});
  }
  // Without a profile, only the file is offered.
  if (!profile.empty()) outputs.push_back({kProfileSmall, kMimeJpeg, true});
  return outputs;
}

}  // namespace conversion
