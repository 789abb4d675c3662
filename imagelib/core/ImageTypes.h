// Codes shared by the bitmap model, the image sources and the format classes.
#pragma once

#include <cstdint>

// What a format class answers to TImage::GetFormatId; an OR of them is a format mask.
enum ImageFormatId : uint32_t {
  kImageFormatNone = 0,
  kImageFormatPNG = 0x40,
  kImageFormatGIF = 0x80,
  kImageFormatTIFF = 0x200,
  kImageFormatJPEG = 0x400,
  kImageFormatBMP = 0x800,
  kImageFormatMovie = 0x8000000,
};

// The source-type word of TImage::SetSource: the kind in the low 8 bits, flags above.
enum ImageSourceType : uint32_t {
  kSourceFile = 1,
  kSourceResource = 2,
  kSourceMemory = 4,
  kSourceFileSection = 8,
  kSourceKindMask = 0xFF,
  kSourceNoOrientation = 0x40000000,  // the JPEG decoder leaves the Exif orientation alone
  kSourceTopDown = 0x80000000,        // the decoders deliver top-down rows
};

// TImage flag bits.
inline constexpr uint32_t kImageTouched = 0x01;
inline constexpr uint32_t kImageDeferredDib = 0x02;
inline constexpr uint32_t kImageInvertedAlpha = 0x04;
inline constexpr uint32_t kImageTopDown = 0x08;
inline constexpr uint32_t kImageDetached = 0x10;
inline constexpr uint32_t kImageDeviceBitmap = 0x20;
