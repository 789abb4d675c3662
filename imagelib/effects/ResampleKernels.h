// What the resampling kernels share: the pixel types with their reading and writing of
// channel values, and the addressing of rows in memory order. Private to the effects.
//
// The ten kinds and the sizes each one takes (w x h the source, W x H the destination):
//   ShrinkHalf 2W x 2H, ShrinkThird 3W x 3H, ShrinkHalfH 2W x H, ShrinkH w x H (w > W),
//   SpreadH 1 x H, EnlargeH w x H (2 <= w < W), ShrinkHalfV W x 2H, ShrinkV W x h (h > H),
//   SpreadV W x 1, EnlargeV W x h (2 <= h < H).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImage.h"

namespace resample {

// Channel values are 0 to 255 in their uncomplemented sense; 5- and 6-bit fields are
// widened on reading (top bits repeated) and narrowed on writing (low bits dropped).
constexpr uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
constexpr uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

inline uint32_t Word(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline void PutWord(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
}

struct Bits8 {
  static constexpr uint32_t kCode = kPixelBits8;
  static constexpr int kBytes = 1, kChannels = 1;
  static void Read(const uint8_t* p, uint32_t* v) { v[0] = p[0]; }
  static void Write(uint8_t* p, const uint32_t* v) { p[0] = static_cast<uint8_t>(v[0]); }
  static void Copy(const uint8_t* from, uint8_t* to) { to[0] = from[0]; }
};

struct Bits8Inv {
  static constexpr uint32_t kCode = kPixelBits8Inv;
  static constexpr int kBytes = 1, kChannels = 1;
  static void Read(const uint8_t* p, uint32_t* v) { v[0] = 255u - p[0]; }
  static void Write(uint8_t* p, const uint32_t* v) { p[0] = static_cast<uint8_t>(255u - v[0]); }
  static void Copy(const uint8_t* from, uint8_t* to) { to[0] = from[0]; }
};

// Bit 15 belongs to no channel: every write, copies included, keeps the destination's.
struct Rgb555 {
  static constexpr uint32_t kCode = kPixelRgb555;
  static constexpr int kBytes = 2, kChannels = 3;
  static void Read(const uint8_t* p, uint32_t* v) {
    const uint32_t w = Word(p);
    v[0] = Widen5(w & 31);
    v[1] = Widen5((w >> 5) & 31);
    v[2] = Widen5((w >> 10) & 31);
  }
  static void Write(uint8_t* p, const uint32_t* v) {
    PutWord(p, (Word(p) & 0x8000u) | (v[0] >> 3) | ((v[1] >> 3) << 5) | ((v[2] >> 3) << 10));
  }
  static void Copy(const uint8_t* from, uint8_t* to) { PutWord(to, (Word(to) & 0x8000u) | (Word(from) & 0x7FFFu)); }
};

struct Rgb565 {
  static constexpr uint32_t kCode = kPixelRgb565;
  static constexpr int kBytes = 2, kChannels = 3;
  static void Read(const uint8_t* p, uint32_t* v) {
    const uint32_t w = Word(p);
    v[0] = Widen5(w & 31);
    v[1] = Widen6((w >> 5) & 63);
    v[2] = Widen5((w >> 11) & 31);
  }
  static void Write(uint8_t* p, const uint32_t* v) {
    PutWord(p, (v[0] >> 3) | ((v[1] >> 2) << 5) | ((v[2] >> 3) << 11));
  }
  static void Copy(const uint8_t* from, uint8_t* to) { std::memcpy(to, from, 2); }
};

template <int N>
struct Bytes {
  static constexpr int kBytes = N, kChannels = N;
  static void Read(const uint8_t* p, uint32_t* v) {
    for (int i = 0; i < N; ++i) v[i] = p[i];
  }
  static void Write(uint8_t* p, const uint32_t* v) {
    for (int i = 0; i < N; ++i) p[i] = static_cast<uint8_t>(v[i]);
  }
  static void Copy(const uint8_t* from, uint8_t* to) { std::memcpy(to, from, N); }
};

struct Rgb24 : Bytes<3> {
  static constexpr uint32_t kCode = kPixelRgb24;
};

struct Rgb32 : Bytes<4> {
  static constexpr uint32_t kCode = kPixelRgb32;
};

// B, G, R as stored; alpha complemented.
struct Rgba32Inv : Bytes<4> {
  static constexpr uint32_t kCode = kPixelRgba32Inv;
  static void Read(const uint8_t* p, uint32_t* v) {
    v[0] = p[0];
    v[1] = p[1];
    v[2] = p[2];
    v[3] = 255u - p[3];
  }
  static void Write(uint8_t* p, const uint32_t* v) {
    p[0] = static_cast<uint8_t>(v[0]);
    p[1] = static_cast<uint8_t>(v[1]);
    p[2] = static_cast<uint8_t>(v[2]);
    p[3] = static_cast<uint8_t>(255u - v[3]);
  }
};

// One image's pixel memory, rows in the order they are stored.
struct Plane {
  uint8_t* bits = nullptr;
  ptrdiff_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* Row(int32_t r) const { return bits + static_cast<ptrdiff_t>(r) * stride; }
};

// Both images hold pixels of type P and memory to walk; otherwise a kernel does nothing,
// which keeps a mistaken call from reading or writing outside either bitmap.
template <class P>
bool OpenPair(TImage* source, TImage* destination, Plane* from, Plane* to) {
  if (!source || !destination || source == destination) return false;
  if (source->GetPixelFormat() != P::kCode || destination->GetPixelFormat() != P::kCode) return false;
  if (!source->GetBitsConst() || !destination->GetBitsConst()) return false;
  from->bits = static_cast<uint8_t*>(source->GetBits());
  from->stride = source->GetStride();
  from->width = source->GetWidth();
  from->height = source->GetHeight();
  to->bits = static_cast<uint8_t*>(destination->GetBits());
  to->stride = destination->GetStride();
  to->width = destination->GetWidth();
  to->height = destination->GetHeight();
  return from->width > 0 && from->height > 0 && to->width > 0 && to->height > 0;
}

// A line of pixels: along a row (step = bytes per pixel) or down a column (step = stride).
struct Line {
  const uint8_t* in;
  ptrdiff_t inStep;
  uint8_t* out;
  ptrdiff_t outStep;
};

}  // namespace resample
