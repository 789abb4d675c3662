// Enlarging by any ratio. The first and last destination pixels sit on the first and last
// source pixels; between them a four-tap Lagrange cubic in 16.16 fixed point where four
// source pixels surround the position, linear interpolation in the first and last source
// interval where they do not.
#include <cmath>
#include <new>
#include <vector>

#include "imagelib/effects/ResampleKernels.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

using resample::Line;
using resample::Plane;

// 16.16 fixed point, so 65536 is a weight of 1. Exactly on pixel k the weights are 0, 65536, 0, 0;
// halfway to the next pixel they are -4095, 36864, 36864, -4095.
struct Taps {
  int32_t m, z, one, two;  // weights of source pixels k - 1, k, k + 1, k + 2
};

// Positions of W destination pixels over w source pixels, 2 <= w < W. Conversions to
// integers are C++ casts, which truncate toward zero whatever the rounding mode, so the
// caller's floating-point mode is never changed.
struct Table {
  // For each destination pixel, the source pixel at or before its position. The values never
  // decrease, which CubicLine relies on.
  std::vector<int32_t> index;
  std::vector<Taps> taps;
  int32_t w = 0, W = 0;

  // Maps 0 to 0 and W - 1 to w - 1. With w = 3 and W = 5 the positions are 0, 0.5, 1, 1.5 and 2.
  // The divisor is not 0, because W is greater than w and w is at least 2.
  double Position(int32_t i) const { return static_cast<double>(i) * (w - 1) / (W - 1); }

  // Gives false when memory runs out; the callers then return before writing a pixel. The table
  // depends on the two lengths alone, so one serves every row or column of an image.
  bool Make(int32_t sourceLength, int32_t destinationLength) {
    w = sourceLength;
    W = destinationLength;
    try {
      index.resize(static_cast<size_t>(W));
      taps.resize(static_cast<size_t>(W));
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (int32_t i = 0; i < W; ++i) {
      const double x = Position(i);
      const int32_t k = static_cast<int32_t>(x);
      // Measured from pixel k - 1, so the four source pixels lie at 0, 1, 2 and 3 and t is in the
      // range from 1 up to, but not including, 2. Each weight below is the Lagrange polynomial
      // that is 1 at its own pixel and 0 at the other three.
      const double t = 1.0 + (x - k);
      index[static_cast<size_t>(i)] = k;
      Taps& tap = taps[static_cast<size_t>(i)];
      tap.m = static_cast<int32_t>(0.5 - 65536.0 * (t - 1) * (t - 2) * (t - 3) / 6);
      tap.z = static_cast<int32_t>(0.5 + 65536.0 * t * (t - 2) * (t - 3) / 2);
      tap.one = static_cast<int32_t>(0.5 - 65536.0 * t * (t - 1) * (t - 3) / 2);
      tap.two = static_cast<int32_t>(0.5 + 65536.0 * t * (t - 1) * (t - 2) / 6);
    }
    return true;
  }
};

// Blends pixels k and k + 1, so k must be at most w - 2. The two weights add up to 1, so the
// result stays between the two values and needs no clamping, unlike in Cubic.
template <class P>
void Linear(const Line& line, const Table& table, int32_t j, uint8_t* out) {
  const int32_t k = table.index[static_cast<size_t>(j)];
  const double f = table.Position(j) - k;
  uint32_t a[P::kChannels], b[P::kChannels], r[P::kChannels];
  P::Read(line.in + k * line.inStep, a);
  P::Read(line.in + (k + 1) * line.inStep, b);
  for (int c = 0; c < P::kChannels; ++c) r[c] = static_cast<uint32_t>(b[c] * f + a[c] * (1 - f) + 0.5);
  P::Write(out, r);
}

// Reads pixels k - 1 to k + 2, so k must lie between 1 and w - 3; CubicLine sees to that. The
// 0x8000 in the sum rounds to nearest before the shift.
template <class P>
void Cubic(const Line& line, const Table& table, int32_t j, uint8_t* out) {
  const int32_t k = table.index[static_cast<size_t>(j)];
  const Taps& t = table.taps[static_cast<size_t>(j)];
  uint32_t s0[P::kChannels], s1[P::kChannels], s2[P::kChannels], s3[P::kChannels], r[P::kChannels];
  const uint8_t* p = line.in + (k - 1) * line.inStep;
  P::Read(p, s0);
  P::Read(p + line.inStep, s1);
  P::Read(p + 2 * line.inStep, s2);
  P::Read(p + 3 * line.inStep, s3);
  for (int c = 0; c < P::kChannels; ++c) {
    int32_t v = t.m * static_cast<int32_t>(s0[c]) + t.z * static_cast<int32_t>(s1[c]) +
                t.one * static_cast<int32_t>(s2[c]) + t.two * static_cast<int32_t>(s3[c]) + 0x8000;
    // Negative outer weights let the cubic overshoot. Values 0, 255, 255, 0 at the halfway point
    // would give 287 and are cut to 255; 255, 0, 0, 255 would fall below 0.
    if (v < 0) v = 0;
    if (v > 0xFF0000) v = 0xFF0000;
    r[c] = static_cast<uint32_t>(v) >> 16;
  }
  P::Write(out, r);
}

// Four loops share j and pick the method by k: linear in the first interval, cubic inside, linear
// in the last interval, and a plain copy on the last pixel, where k + 1 would lie outside. With w
// = 4 and W = 7, k runs 0, 0, 1, 1, 2, 2, 3: two linear, two cubic, two linear and one copy. With
// w = 2 the cubic loop does nothing.
template <class P>
void CubicLine(const Line& line, const Table& table) {
  const int32_t w = table.w, W = table.W;
  auto k = [&](int32_t j) { return table.index[static_cast<size_t>(j)]; };
  auto at = [&](int32_t j) { return line.out + j * line.outStep; };
  int32_t j = 0;
  for (; j < W && k(j) < 1; ++j) Linear<P>(line, table, j, at(j));
  for (; j < W && k(j) < w - 2; ++j) Cubic<P>(line, table, j, at(j));
  for (; j < W && k(j) < w - 1; ++j) Linear<P>(line, table, j, at(j));
  for (; j < W; ++j) P::Copy(line.in + (w - 1) * line.inStep, at(j));
}

template <class P>
void EnlargeH(TImage* source, TImage* destination) {
  Plane s, d;
  if (!resample::OpenPair<P>(source, destination, &s, &d)) return;
  // Below two source pixels there is no interval to interpolate in; SpreadH covers a width of one.
  if (s.height != d.height || s.width < 2 || d.width <= s.width) return;
  Table table;
  if (!table.Make(s.width, d.width)) return;
  for (int32_t r = 0; r < d.height; ++r) CubicLine<P>(Line{s.Row(r), P::kBytes, d.Row(r), P::kBytes}, table);
}

template <class P>
void EnlargeV(TImage* source, TImage* destination) {
  Plane s, d;
  if (!resample::OpenPair<P>(source, destination, &s, &d)) return;
  if (s.width != d.width || s.height < 2 || d.height <= s.height) return;
  Table table;
  if (!table.Make(s.height, d.height)) return;
  for (int32_t c = 0; c < d.width; ++c) {
    // A column is handled as a line that starts c pixels into the first row and steps by the
    // stride, so CubicLine needs no vertical version.
    const ptrdiff_t at = static_cast<ptrdiff_t>(c) * P::kBytes;
    CubicLine<P>(Line{s.bits + at, s.stride, d.bits + at, d.stride}, table);
  }
}

}  // namespace

// Pastes the format name both onto the member names and into the resample type, so each format
// needs matching declarations in TEffectImage.
#define HAULSERV_CUBIC_KERNELS(T)                                                                        \
  void TEffectImage::EnlargeH##T(TImage* source, TImage* destination) { EnlargeH<resample::T>(source, destination); } \
  void TEffectImage::EnlargeV##T(TImage* source, TImage* destination) { EnlargeV<resample::T>(source, destination); }

HAULSERV_CUBIC_KERNELS(Bits8)
HAULSERV_CUBIC_KERNELS(Bits8Inv)
HAULSERV_CUBIC_KERNELS(Rgb555)
HAULSERV_CUBIC_KERNELS(Rgb565)
HAULSERV_CUBIC_KERNELS(Rgb24)
HAULSERV_CUBIC_KERNELS(Rgb32)
HAULSERV_CUBIC_KERNELS(Rgba32Inv)
