// Pixel-format codes of the bitmap model. The low 8 bits are the bits per pixel;
// 0x20000000 marks an indexed format, 0x04000000 an alpha or single channel, 0x10000000
// that channel stored inverted.
#pragma once

#include <cstdint>

enum PixelFormat : uint32_t {
  kPixelFormatNone = 0,
  kPixelIndexed1 = 0x20000001,
  kPixelIndexed4 = 0x20000004,
  kPixelIndexed8 = 0x20000008,
  kPixelBits8 = 0x04000008,
  kPixelBits8Inv = 0x14000008,
  kPixelRgb555 = 0x0014A510,
  kPixelRgb565 = 0x0014C510,
  kPixelRgb24 = 0x00210818,
  kPixelRgbx32 = 0x00210820,  // B, G, R, unused
  kPixelRgb32 = 0x04210820,   // B, G, R, A
  kPixelRgba32Inv = 0x14210820,
};

inline constexpr uint32_t kPixelFlagIndexed = 0x20000000;
inline constexpr uint32_t kPixelFlagInverted = 0x10000000;
inline constexpr uint32_t kPixelFlagAlpha = 0x04000000;
// Any of these bits means the format has an alpha or single channel.
inline constexpr uint32_t kPixelAlphaChannelMask = 0x0F800000;

constexpr uint32_t PixelFormatBits(uint32_t code) { return code & 0xFF; }
