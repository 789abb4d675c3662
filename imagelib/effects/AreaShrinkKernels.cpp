// Area-average shrinking by any ratio. On a common grid a source pixel is u units long and a
// destination pixel s units (u < s); each destination pixel is the weighted sum of the
// source pixels it covers, divided by s through a truncated reciprocal.
#include "imagelib/effects/ResampleKernels.h"

#include "imagelib/effects/TEffectImage.h"

namespace {

using resample::Line;
using resample::Plane;

struct Grid {
  uint32_t u;      // one source pixel
  uint32_t s;      // one destination pixel, the span
  uint64_t recip;  // floor(2^32 / s)
};

// w source pixels onto W destination pixels, 1 <= W < w. The lengths come straight from
// the greatest common divisor, so two large co-prime sizes, whose common multiple does
// not fit 32 bits, still resample.
Grid MakeGrid(int32_t w, int32_t W) {
  const int32_t g = TEffectImage::Gcd(w, W);
  Grid grid;
  grid.u = static_cast<uint32_t>(W / g);
  grid.s = static_cast<uint32_t>(w / g);
  grid.recip = (uint64_t{1} << 32) / grid.s;
  return grid;
}

template <class P>
void AreaLine(const Line& line, int32_t W, const Grid& g) {
  const uint8_t* p = line.in;
  uint8_t* out = line.out;
  uint32_t e = 0;
  uint32_t v[P::kChannels];
  for (int32_t j = 0; j < W; ++j, out += line.outStep) {
    uint32_t acc[P::kChannels] = {};
    // The part of p that the previous destination pixel left over.
    if (e > 0) {
      P::Read(p, v);
      for (int c = 0; c < P::kChannels; ++c) acc[c] += e * v[c];
      p += line.inStep;
    }
    while (e + g.u <= g.s) {
      P::Read(p, v);
      for (int c = 0; c < P::kChannels; ++c) acc[c] += g.u * v[c];
      e += g.u;
      p += line.inStep;
    }
    // p straddles the border; the next destination pixel finishes it.
    if (e < g.s) {
      P::Read(p, v);
      for (int c = 0; c < P::kChannels; ++c) acc[c] += (g.s - e) * v[c];
      e += g.u;
    }
    e -= g.s;
    for (int c = 0; c < P::kChannels; ++c) acc[c] = static_cast<uint32_t>((uint64_t{acc[c]} * g.recip) >> 32);
    P::Write(out, acc);
  }
}

template <class P>
void ShrinkH(TImage* source, TImage* destination) {
  Plane s, d;
  if (!resample::OpenPair<P>(source, destination, &s, &d)) return;
  if (s.height != d.height || d.width >= s.width) return;
  const Grid grid = MakeGrid(s.width, d.width);
  for (int32_t r = 0; r < s.height; ++r) AreaLine<P>(Line{s.Row(r), P::kBytes, d.Row(r), P::kBytes}, d.width, grid);
}

template <class P>
void ShrinkV(TImage* source, TImage* destination) {
  Plane s, d;
  if (!resample::OpenPair<P>(source, destination, &s, &d)) return;
  if (s.width != d.width || d.height >= s.height) return;
  const Grid grid = MakeGrid(s.height, d.height);
  for (int32_t c = 0; c < d.width; ++c) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(c) * P::kBytes;
    AreaLine<P>(Line{s.bits + at, s.stride, d.bits + at, d.stride}, d.height, grid);
  }
}

}  // namespace

#define HAULSERV_AREA_KERNELS(T)                                                                       \
  void TEffectImage::ShrinkH##T(TImage* source, TImage* destination) { ShrinkH<resample::T>(source, destination); } \
  void TEffectImage::ShrinkV##T(TImage* source, TImage* destination) { ShrinkV<resample::T>(source, destination); }

HAULSERV_AREA_KERNELS(Bits8)
HAULSERV_AREA_KERNELS(Bits8Inv)
HAULSERV_AREA_KERNELS(Rgb555)
HAULSERV_AREA_KERNELS(Rgb565)
HAULSERV_AREA_KERNELS(Rgb24)
HAULSERV_AREA_KERNELS(Rgb32)
HAULSERV_AREA_KERNELS(Rgba32Inv)
