// The resampling kinds that need no weights: exact halves and thirds, and spreading a
// single column or row.
#include "imagelib/effects/ResampleKernels.h"

#include "imagelib/effects/TEffectImage.h"

namespace {

using resample::Plane;

// The mean of an n x m block of pixels from (row, column) of the source, divided by `divisor`
// (a shift for halves, an exact division for thirds) and written to `out`.
template <class P, int N, int M>
void Block(const Plane& s, int32_t row, int32_t column, uint32_t divisor, uint8_t* out) {
  // At most nine pixels are summed here, so 32 bits hold the sums with ample room.
  uint32_t sum[P::kChannels] = {};
  uint32_t v[P::kChannels];
  for (int i = 0; i < N; ++i) {
    const uint8_t* p = s.Row(row + i) + static_cast<ptrdiff_t>(column) * P::kBytes;
    for (int j = 0; j < M; ++j, p += P::kBytes) {
      P::Read(p, v);
      for (int c = 0; c < P::kChannels; ++c) sum[c] += v[c];
    }
  }
  // The division drops the fraction: a 2 x 2 block of 10, 11, 12 and 14 sums to 47 and gives 11.
  for (int c = 0; c < P::kChannels; ++c) sum[c] /= divisor;
  P::Write(out, sum);
}

// Shared driver of the four shrinking kinds: N source rows and M source columns become one
// destination pixel, with N * M as the divisor.
template <class P, int N, int M>
void Reduce(TImage* source, TImage* destination) {
  Plane s, d;
  if (!resample::OpenPair<P>(source, destination, &s, &d)) return;
  // Demands exact multiples, which keeps every block inside the source: for thirds, a destination
  // 100 wide needs a source exactly 300 wide, and 301 writes nothing. The products are taken in 64
  // bits so that they cannot overflow.
  if (int64_t{s.width} != int64_t{d.width} * M || int64_t{s.height} != int64_t{d.height} * N) return;
  for (int32_t r = 0; r < d.height; ++r) {
    uint8_t* out = d.Row(r);
    for (int32_t c = 0; c < d.width; ++c, out += P::kBytes) Block<P, N, M>(s, r * N, c * M, N * M, out);
  }
}

template <class P>
void ShrinkHalf(TImage* source, TImage* destination) {
  Reduce<P, 2, 2>(source, destination);
}
template <class P>
void ShrinkThird(TImage* source, TImage* destination) {
  Reduce<P, 3, 3>(source, destination);
}
// One row by two columns: the width is halved and the heights must be equal.
template <class P>
void ShrinkHalfH(TImage* source, TImage* destination) {
  Reduce<P, 1, 2>(source, destination);
}
// Two rows by one column: the height is halved and the widths must be equal.
template <class P>
void ShrinkHalfV(TImage* source, TImage* destination) {
  Reduce<P, 2, 1>(source, destination);
}

// Repeats the single pixel of each source row across the destination row. This is the case of a
// source one pixel wide, which EnlargeH turns away.
template <class P>
void SpreadH(TImage* source, TImage* destination) {
  Plane s, d;
  if (!resample::OpenPair<P>(source, destination, &s, &d)) return;
  if (s.width != 1 || s.height != d.height) return;
  for (int32_t r = 0; r < d.height; ++r) {
    const uint8_t* in = s.Row(r);
    uint8_t* out = d.Row(r);
    for (int32_t c = 0; c < d.width; ++c, out += P::kBytes) P::Copy(in, out);
  }
}

// Repeats the single source row in every destination row, the counterpart for a source one pixel
// high.
template <class P>
void SpreadV(TImage* source, TImage* destination) {
  Plane s, d;
  if (!resample::OpenPair<P>(source, destination, &s, &d)) return;
  if (s.height != 1 || s.width != d.width) return;
  // Widened before the multiplication, so that the byte count of a very wide row is not computed
  // in 32-bit signed arithmetic.
  const size_t bytes = static_cast<size_t>(d.width) * P::kBytes;
  for (int32_t r = 0; r < d.height; ++r) {
    const uint8_t* in = s.Row(0);
    uint8_t* out = d.Row(r);
    for (size_t at = 0; at < bytes; at += P::kBytes) P::Copy(in + at, out + at);
  }
}

}  // namespace

// Defines the six members for one format. The type in resample has to supply kChannels, kBytes,
// Read, Write and Copy.
#define HAULSERV_BOX_KERNELS(T)                                                                              \
  void TEffectImage::ShrinkHalf##T(TImage* source, TImage* destination) { ShrinkHalf<resample::T>(source, destination); } \
  void TEffectImage::ShrinkThird##T(TImage* source, TImage* destination) { ShrinkThird<resample::T>(source, destination); } \
  void TEffectImage::ShrinkHalfH##T(TImage* source, TImage* destination) { ShrinkHalfH<resample::T>(source, destination); } \
  void TEffectImage::ShrinkHalfV##T(TImage* source, TImage* destination) { ShrinkHalfV<resample::T>(source, destination); } \
  void TEffectImage::SpreadH##T(TImage* source, TImage* destination) { SpreadH<resample::T>(source, destination); } \
  void TEffectImage::SpreadV##T(TImage* source, TImage* destination) { SpreadV<resample::T>(source, destination); }

// A new format needs a line here and in the cubic and area lists, or its members stay undefined
// for those kinds.
HAULSERV_BOX_KERNELS(Bits8)
HAULSERV_BOX_KERNELS(Bits8Inv)
HAULSERV_BOX_KERNELS(Rgb555)
HAULSERV_BOX_KERNELS(Rgb565)
HAULSERV_BOX_KERNELS(Rgb24)
HAULSERV_BOX_KERNELS(Rgb32)
HAULSERV_BOX_KERNELS(Rgba32Inv)
