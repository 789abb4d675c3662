// Small pictures for the effects tests: pixels addressed in memory order, stored as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"

namespace effects_test {

inline int BytesOf(uint32_t code) { return static_cast<int>(PixelFormatBits(code) / 8); }

// Pixel (x, y) in memory order: row y is the y-th row stored.
inline uint8_t* At(TImage& image, int x, int y) {
  return static_cast<uint8_t*>(image.GetBits()) + static_cast<ptrdiff_t>(y) * image.GetStride() +
         x * BytesOf(image.GetPixelFormat());
}
inline const uint8_t* At(const TImage& image, int x, int y) {
  return static_cast<const uint8_t*>(image.GetBitsConst()) + static_cast<ptrdiff_t>(y) * image.GetStride() +
         x * BytesOf(image.GetPixelFormat());
}

// The stored value of a pixel of up to 4 bytes, little-endian.
inline uint32_t Stored(const TImage& image, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, At(image, x, y), BytesOf(image.GetPixelFormat()));
  return v;
}
inline void Store(TImage& image, int x, int y, uint32_t v) {
  std::memcpy(At(image, x, y), &v, BytesOf(image.GetPixelFormat()));
}

inline void FillStored(TImage& image, uint32_t v) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) Store(image, x, y, v);
}

// Every byte of the pixel memory, padding included.
inline void FillBytes(TImage& image, uint8_t v) {
  std::memset(image.GetBits(), v, image.GetImageSize());
}

inline std::vector<uint8_t> Snapshot(const TImage& image) {
  const auto* p = static_cast<const uint8_t*>(image.GetBitsConst());
  return std::vector<uint8_t>(p, p + image.GetImageSize());
}

// A pseudo-random but fixed byte per position, so failures reproduce.
inline uint8_t Noise(uint32_t i) {
  i ^= i >> 13;
  i *= 0x5bd1e995u;
  i ^= i >> 15;
  return static_cast<uint8_t>(i);
}

inline void FillNoise(TImage& image, uint32_t seed) {
  auto* p = static_cast<uint8_t*>(image.GetBits());
  for (uint32_t i = 0; i < image.GetImageSize(); ++i) p[i] = Noise(seed * 7919u + i);
}

}  // namespace effects_test
