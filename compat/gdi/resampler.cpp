#include "compat/gdi/resampler.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <optional>

namespace compat::gdi {
namespace {

using Wide = __int128;

// Tap weights stay exact for every span a bitmap can have; only spans far beyond any bitmap
// side are brought down to this total, so that sums of weighted bytes never overflow.
constexpr uint64_t kMaxExactDenom = 1u << 20;
constexpr uint64_t kScaledDenom = 1u << 16;

Wide FloorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct TapBuilder {
  AxisMap& map;
  uint64_t pending[2];  // at most two weights per tap outside the area case
  void Add(int32_t first, const uint64_t* w, int32_t count, uint64_t denom) {
    AxisMap::Tap tap{first, count, static_cast<uint32_t>(map.weights.size()), 0};
    if (denom > kMaxExactDenom) {
      uint64_t used = 0;
      for (int32_t i = 0; i < count; ++i) {
        const uint64_t s = i + 1 == count ? kScaledDenom - used
                                          : static_cast<uint64_t>((Wide(w[i]) * kScaledDenom + denom / 2) / denom);
        used += s;
        map.weights.push_back(static_cast<uint32_t>(s));
      }
      denom = kScaledDenom;
    } else {
      for (int32_t i = 0; i < count; ++i) map.weights.push_back(static_cast<uint32_t>(w[i]));
    }
    tap.denom = static_cast<uint32_t>(denom);
    map.taps.push_back(tap);
    map.sourceMin = std::min(map.sourceMin, first);
    map.sourceMax = std::max(map.sourceMax, first + count - 1);
    if (count != 1) map.singleTaps = false;
  }
};

}  // namespace

AxisMap BuildAxis(int64_t s0, int64_t sl, int32_t sourceLimit, int64_t d0, int64_t dl, int32_t destLimit,
                  bool mirror, bool smooth) {
  AxisMap map;
  map.sourceMin = INT32_MAX;
  const int64_t dBegin = std::max<int64_t>(d0, 0);
  const int64_t dEnd = std::min<int64_t>(d0 + dl, destLimit);
  if (sl <= 0 || dl <= 0 || sourceLimit <= 0 || dBegin >= dEnd) {
    map.sourceMin = 0;
    return map;
  }
  enum class Kind { kNearest, kArea, kLinear };
  const Kind kind = !smooth || sl == dl ? Kind::kNearest : (sl > dl ? Kind::kArea : Kind::kLinear);
  const int64_t clipLo = std::max<int64_t>(s0, 0);
  const int64_t clipHi = std::min<int64_t>(s0 + sl, sourceLimit) - 1;  // last readable source pixel
  TapBuilder builder{map, {0, 0}};
  std::vector<uint64_t> areaWeights;
  bool started = false;

  for (int64_t d = dBegin; d < dEnd; ++d) {
    const Wide t = mirror ? d0 + dl - 1 - d : d - d0;
    bool valid = false;
    if (clipLo <= clipHi) {
      if (kind == Kind::kArea) {
        // Source pixel i covers [i * dl, (i + 1) * dl), destination pixel t covers
        // [t * sl, (t + 1) * sl): the overlaps are exact integer weights.
        const Wide lo = t * sl;
        const Wide hi = lo + sl;
        const int64_t first = std::max<int64_t>(s0 + static_cast<int64_t>(lo / dl), clipLo);
        const int64_t last = std::min<int64_t>(s0 + static_cast<int64_t>((hi - 1) / dl), clipHi);
        if (first <= last) {
          areaWeights.clear();
          uint64_t denom = 0;
          for (int64_t i = first; i <= last; ++i) {
            const Wide rel = i - s0;
            const Wide w = std::min<Wide>((rel + 1) * dl, hi) - std::max<Wide>(rel * dl, lo);
            areaWeights.push_back(static_cast<uint64_t>(w));
            denom += static_cast<uint64_t>(w);
          }
          builder.Add(static_cast<int32_t>(first), areaWeights.data(), static_cast<int32_t>(last - first + 1),
                      denom);
          valid = true;
        }
      } else {
        const Wide centre = s0 + FloorDiv((2 * t + 1) * sl, 2 * Wide(dl));
        if (centre >= 0 && centre < sourceLimit) {
          if (kind == Kind::kNearest) {
            const uint64_t one = 1;
            builder.Add(static_cast<int32_t>(centre), &one, 1, 1);
          } else {
            // Pixel centres line up: destination t sits at source (2t + 1) * sl / (2 dl) - 1/2.
            const Wide denom = 2 * Wide(dl);
            const Wide n = (2 * t + 1) * sl - dl;
            const Wide i0rel = FloorDiv(n, denom);
            const Wide frac = n - i0rel * denom;
            const int64_t i0 = static_cast<int64_t>(s0 + i0rel);
            uint64_t* w = builder.pending;
            if (i0 < clipLo) {
              w[0] = static_cast<uint64_t>(denom);
              builder.Add(static_cast<int32_t>(clipLo), w, 1, w[0]);
            } else if (i0 >= clipHi) {
              w[0] = static_cast<uint64_t>(denom);
              builder.Add(static_cast<int32_t>(clipHi), w, 1, w[0]);
            } else if (frac == 0) {
              w[0] = static_cast<uint64_t>(denom);
              builder.Add(static_cast<int32_t>(i0), w, 1, w[0]);
            } else {
              w[0] = static_cast<uint64_t>(denom - frac);
              w[1] = static_cast<uint64_t>(frac);
              builder.Add(static_cast<int32_t>(i0), w, 2, static_cast<uint64_t>(denom));
            }
          }
          valid = true;
        }
      }
    }
    if (valid) {
      if (!started) map.destBegin = static_cast<int32_t>(d);
      started = true;
    } else if (started) {
      break;  // what can be drawn is one run of destination pixels
    }
  }
  if (map.taps.empty()) map.sourceMin = 0;
  return map;
}

namespace {

bool SameLayout(const Surface& a, const Surface& b) {
  if (a.kind != b.kind || a.bitCount != b.bitCount) return false;
  if (a.kind == PixelKind::kMasked16 || a.kind == PixelKind::kMasked32) {
    return a.codec->red.mask == b.codec->red.mask && a.codec->green.mask == b.codec->green.mask &&
           a.codec->blue.mask == b.codec->blue.mask;
  }
  if (IsIndexed(a.kind)) {
    return a.colorCount == b.colorCount &&
           std::memcmp(a.colors, b.colors, sizeof(RGBQUAD) * (size_t{1} << a.bitCount)) == 0;
  }
  return true;
}

bool IsIdentity(const AxisMap& m) {
  if (!m.singleTaps) return false;
  for (size_t i = 0; i < m.taps.size(); ++i) {
    if (m.taps[i].first != m.sourceMin + static_cast<int32_t>(i)) return false;
  }
  return true;
}

// Source pixels of one row as contiguous bytes: straight from the bitmap when its layout
// already is B, G, R (, A), else decoded into a scratch row.
class SourceRows {
 public:
  SourceRows(const Surface& s, int32_t x0, int32_t x1) : s_(s), x0_(x0), n_(x1 - x0 + 1) {
    direct_ = s.kind == PixelKind::kBgr24 || s.kind == PixelKind::kBgra32;
    step_ = direct_ ? s.bitCount / 8 : 4;
    if (!direct_) scratch_.reset(new uint8_t[4 * static_cast<size_t>(n_)]);
  }
  int Step() const { return step_; }
  bool Scratch() const { return !direct_; }
  // Pointer to the pixel at x0 of row y.
  const uint8_t* Get(int32_t y) {
    if (direct_) return s_.Row(y) + static_cast<int64_t>(x0_) * step_;
    DecodeRow(s_, y, x0_, n_, scratch_.get());
    return scratch_.get();
  }

 private:
  const Surface& s_;
  int32_t x0_;
  int32_t n_;
  bool direct_;
  int step_;
  std::unique_ptr<uint8_t[]> scratch_;
};

void GatherBlit(const Surface& src, const Surface& dst, const AxisMap& mx, const AxisMap& my,
                std::optional<Quantizer>& quantizer) {
  const int32_t n = static_cast<int32_t>(mx.taps.size());
  const bool identity = IsIdentity(mx);
  const int bpp = BytesPerPixel(src);
  if (identity && bpp != 0 && SameLayout(src, dst)) {
    for (size_t k = 0; k < my.taps.size(); ++k) {
      std::memcpy(dst.Row(my.destBegin + static_cast<int32_t>(k)) + static_cast<int64_t>(mx.destBegin) * bpp,
                  src.Row(my.taps[k].first) + static_cast<int64_t>(mx.sourceMin) * bpp,
                  static_cast<size_t>(n) * bpp);
    }
    return;
  }
  SourceRows rows(src, mx.sourceMin, mx.sourceMax);
  const int step = rows.Step();
  std::unique_ptr<uint8_t[]> out(identity ? nullptr : new uint8_t[static_cast<size_t>(n) * step]);
  for (size_t k = 0; k < my.taps.size(); ++k) {
    const uint8_t* in = rows.Get(my.taps[k].first);
    const uint8_t* px = in;
    if (!identity) {
      uint8_t* o = out.get();
      for (int32_t j = 0; j < n; ++j, o += step) {
        std::memcpy(o, in + static_cast<int64_t>(mx.taps[j].first - mx.sourceMin) * step, step);
      }
      px = out.get();
    }
    EncodeRow(dst, my.destBegin + static_cast<int32_t>(k), mx.destBegin, n, px, step,
              quantizer ? &*quantizer : nullptr);
  }
}

// Exact rounded quotient (n + d / 2) / d for the n and d of one output row, through a
// floating-point estimate and one correction step instead of an integer division.
class RoundedDivider {
 public:
  void Set(uint64_t d) {
    d_ = d;
    half_ = d / 2;
    inverse_ = 1.0 / static_cast<double>(d);
  }
  // Sums stay below 2^48 (255 times two axis totals of at most 2^20 each), so the signed
  // conversions, single instructions unlike the unsigned ones, are exact.
  uint8_t operator()(uint64_t n) const {
    const uint64_t d = d_;
    const uint64_t t = n + half_;
    uint64_t q = static_cast<uint64_t>(static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(t)) * inverse_));
    const uint64_t qd = q * d;
    if (qd > t) {
      --q;
    } else if (t - qd >= d) {
      ++q;
    }
    return static_cast<uint8_t>(q > 255 ? 255 : q);
  }

 private:
  uint64_t d_ = 1;
  uint64_t half_ = 0;
  double inverse_ = 1.0;
};

// Turns the weighted sums of one output row into bytes and writes the row.
template <int C, class Sum>
void FinishRow(const Surface& dst, const AxisMap& mx, const AxisMap& my, size_t k, const Sum* sums, uint8_t* out,
               std::optional<Quantizer>& quantizer) {
  const uint32_t rowDenom = my.taps[k].denom;
  RoundedDivider divide;
  uint64_t current = 0;
  // Held in locals: the byte stores below could alias the vector's own fields.
  const AxisMap::Tap* const taps = mx.taps.data();
  const size_t count = mx.taps.size();
  for (size_t j = 0; j < count; ++j) {
    const uint64_t denom = static_cast<uint64_t>(taps[j].denom) * rowDenom;
    if (denom != current) {
      divide.Set(denom);
      current = denom;
    }
    for (int c = 0; c < C; ++c) out[j * C + c] = divide(sums[j * C + c]);
  }
  EncodeRow(dst, my.destBegin + static_cast<int32_t>(k), mx.destBegin, static_cast<int32_t>(mx.taps.size()), out, C,
            quantizer ? &*quantizer : nullptr);
}

// Weighted sums over the columns of one row of Step-byte pixels, C channels each.
template <int Step, int C, class In, class Out>
void HorizontalPass(const In* in, const AxisMap& mx, Out* out) {
  const uint32_t* weights = mx.weights.data();
  for (const AxisMap::Tap& tap : mx.taps) {
    const In* p = in + static_cast<int64_t>(tap.first - mx.sourceMin) * Step;
    const uint32_t* w = weights + tap.weightIndex;
    Out sum[C] = {};
    for (int32_t q = 0; q < tap.count; ++q, p += Step) {
      for (int c = 0; c < C; ++c) sum[c] += static_cast<Out>(w[q]) * p[c];
    }
    for (int c = 0; c < C; ++c) out[c] = sum[c];
    out += C;
  }
}

// acc[i] (+)= w0 * a[i] + w1 * b[i], the bulk of a shrink (w1 is 0 when there is one row);
// built twice, for the plain and the wider vector unit. The choice is made at the call rather
// than by an ifunc resolver, which runs before any sanitizer runtime has started.
__attribute__((always_inline)) inline void AccumulateRowsLoop(uint32_t* __restrict acc, const uint8_t* __restrict a,
                                                              uint32_t w0, const uint8_t* __restrict b, uint32_t w1,
                                                              size_t n, bool first) {
  if (first) {
    for (size_t i = 0; i < n; ++i) acc[i] = w0 * a[i] + w1 * b[i];
  } else {
    for (size_t i = 0; i < n; ++i) acc[i] += w0 * a[i] + w1 * b[i];
  }
}

void AccumulateRowsWide(uint32_t* __restrict acc, const uint8_t* __restrict a, uint32_t w0,
                        const uint8_t* __restrict b, uint32_t w1, size_t n, bool first) {
  AccumulateRowsLoop(acc, a, w0, b, w1, n, first);
}

__attribute__((target("avx2"))) void AccumulateRowsWideAvx2(uint32_t* __restrict acc, const uint8_t* __restrict a,
                                                            uint32_t w0, const uint8_t* __restrict b, uint32_t w1,
                                                            size_t n, bool first) {
  AccumulateRowsLoop(acc, a, w0, b, w1, n, first);
}

// The same for weights below 2^15: the bytes of both rows are interleaved and each pair
// takes one 16-bit multiply-add, half the work of widening both rows to 32 bits.
__attribute__((target("avx2"))) void AccumulateRowsPaired(uint32_t* __restrict acc, const uint8_t* __restrict a,
                                                          uint32_t w0, const uint8_t* __restrict b, uint32_t w1,
                                                          size_t n, bool first) {
  const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(w0 | (w1 << 16)));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m256i lo = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(va, vb)), w);
    __m256i hi = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(va, vb)), w);
    auto* out = reinterpret_cast<__m256i*>(acc + i);
    if (!first) {
      lo = _mm256_add_epi32(lo, _mm256_loadu_si256(out));
      hi = _mm256_add_epi32(hi, _mm256_loadu_si256(out + 1));
    }
    _mm256_storeu_si256(out, lo);
    _mm256_storeu_si256(out + 1, hi);
  }
  for (; i < n; ++i) acc[i] = (first ? 0 : acc[i]) + w0 * a[i] + w1 * b[i];
}

void AccumulateRows(uint32_t* __restrict acc, const uint8_t* __restrict a, uint32_t w0,
                    const uint8_t* __restrict b, uint32_t w1, size_t n, bool first) {
  static const bool paired = __builtin_cpu_supports("avx2");
  if (!paired) {
    AccumulateRowsWide(acc, a, w0, b, w1, n, first);
  } else if (w0 < 0x8000 && w1 < 0x8000) {
    AccumulateRowsPaired(acc, a, w0, b, w1, n, first);
  } else {
    AccumulateRowsWideAvx2(acc, a, w0, b, w1, n, first);
  }
}

// An area tap's pixels weigh the same between its first and its last, so those are summed
// as they are and weighed once. For rows, 16 bits a byte, all rows of 64 columns in one go
// instead of a pass over the whole width for each pair of rows. Usable when the middle
// sums stay below 2^15 (at most 128 middle rows) and every weight is below 2^15.
bool RunFits(const uint32_t* w, int32_t count) {
  if (count < 1 || count > 130) return false;
  for (int32_t q = 0; q < count; ++q) {
    if (w[q] >= 0x8000 || (q > 0 && q + 1 < count && w[q] != w[1])) return false;
  }
  return true;
}

__attribute__((target("avx2"))) inline __m256i Widen(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Columns i .. i + 16 * Blocks - 1 of one run.
template <int Blocks>
__attribute__((target("avx2"))) inline void AccumulateRunBlocks(uint32_t* __restrict acc, const uint8_t* const* rows,
                                                                int32_t count, size_t i, __m256i middleAndFirst,
                                                                __m256i lastWeight) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i middle[Blocks];
  for (int b = 0; b < Blocks; ++b) middle[b] = zero;
  for (int32_t q = 1; q + 1 < count; ++q) {
    const uint8_t* row = rows[q] + i;
    for (int b = 0; b < Blocks; ++b) middle[b] = _mm256_add_epi16(middle[b], Widen(row + 16 * b));
  }
  for (int b = 0; b < Blocks; ++b) {
    const __m256i f = Widen(rows[0] + i + 16 * b);
    const __m256i l = Widen(rows[count - 1] + i + 16 * b);
    // Within each 128-bit half: lo holds columns 0-3 (and 8-11), hi 4-7 (and 12-15).
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(middle[b], f), middleAndFirst),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(l, zero), lastWeight));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(middle[b], f), middleAndFirst),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(l, zero), lastWeight));
    uint32_t* out = acc + i + 16 * b;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

__attribute__((target("avx2"))) void AccumulateRun(uint32_t* __restrict acc, const uint8_t* const* rows,
                                                   const uint32_t* w, int32_t count, size_t n) {
  const uint32_t wFirst = w[0];
  const uint32_t wMiddle = count >= 3 ? w[1] : 0;
  const uint32_t wLast = count >= 2 ? w[count - 1] : 0;
  const __m256i middleAndFirst = _mm256_set1_epi32(static_cast<int32_t>(wMiddle | (wFirst << 16)));
  const __m256i lastWeight = _mm256_set1_epi32(static_cast<int32_t>(wLast));
  size_t i = 0;
  for (; i + 64 <= n; i += 64) AccumulateRunBlocks<4>(acc, rows, count, i, middleAndFirst, lastWeight);
  for (; i + 16 <= n; i += 16) AccumulateRunBlocks<1>(acc, rows, count, i, middleAndFirst, lastWeight);
  for (; i < n; ++i) {
    uint32_t sum = 0;
    for (int32_t q = 0; q < count; ++q) sum += w[q] * rows[q][i];
    acc[i] = sum;
  }
}

// The column taps laid out for the wide finish below. As runs (first pixel, the pixels
// between, all of one weight, and last pixel) when every tap is one and the unweighted sum
// of a tap's pixels cannot wrap; otherwise each tap padded with zero weights to the longest
// tap's count, so that the loop over a tap's pixels runs the same number of times for
// every pixel (a count that changed from pixel to pixel would be a mispredicted branch).
struct WideTaps {
  bool runs = true;
  int32_t most = 0;                 // the longest tap's count
  std::vector<int32_t> offset;      // of a tap's first pixel, in column values
  std::vector<int32_t> count;
  std::vector<uint64_t> weights;    // runs: first, middle, last; else `most` per tap
  std::vector<uint64_t> denom;      // of each tap

  // `rowDenom`: the largest total of a row tap's weights, which bounds a column value.
  WideTaps(const AxisMap& mx, int step, uint64_t rowDenom) {
    for (const AxisMap::Tap& tap : mx.taps) {
      most = std::max(most, tap.count);
      runs = runs && RunFits(mx.weights.data() + tap.weightIndex, tap.count);
    }
    runs = runs && uint64_t{255} * rowDenom * static_cast<uint64_t>(most) < (uint64_t{1} << 32);
    const size_t n = mx.taps.size();
    const size_t per = runs ? 3 : static_cast<size_t>(most);
    offset.resize(n);
    count.resize(n);
    weights.assign(n * per, 0);
    denom.resize(n);
    for (size_t j = 0; j < n; ++j) {
      const AxisMap::Tap& tap = mx.taps[j];
      const uint32_t* w = mx.weights.data() + tap.weightIndex;
      offset[j] = (tap.first - mx.sourceMin) * step;
      count[j] = tap.count;
      if (runs) {
        weights[3 * j] = w[0];
        weights[3 * j + 1] = tap.count >= 3 ? w[1] : 0;
        weights[3 * j + 2] = tap.count >= 2 ? w[tap.count - 1] : 0;
      } else {
        for (int32_t q = 0; q < tap.count; ++q) weights[j * per + q] = w[q];
      }
      denom[j] = tap.denom;
    }
  }
  // Column values a row must hold past its span: what the padded taps and the four lanes
  // of the last pixel read.
  size_t Padding(int step) const { return static_cast<size_t>(most) * step + 4; }
};

// The divisor of each destination pixel of one output row, as the wide finish uses it:
// half of it to add, itself and its inverse as doubles. Kept while the rows' own divisor
// stays the same, as it does for all rows but the edges.
struct RowDivisors {
  uint64_t rowDenom = 0;
  std::vector<int64_t> half;
  std::vector<double> denom;
  std::vector<double> inverse;

  void Set(const std::vector<uint64_t>& columns, uint64_t row) {
    if (row == rowDenom && half.size() == columns.size()) return;
    rowDenom = row;
    const size_t n = columns.size();
    half.resize(n);
    denom.resize(n);
    inverse.resize(n);
    for (size_t j = 0; j < n; ++j) {
      const uint64_t d = columns[j] * row;
      half[j] = static_cast<int64_t>(d / 2);
      denom[j] = static_cast<double>(d);
      inverse[j] = 1.0 / denom[j];
    }
  }
};

// The rounded quotient (n + d / 2) / d of a pixel's four lanes of sums, taken in doubles.
// Every value is an integer below 2^52, so each double is exact; the quotient's estimate is
// off by at most one and is corrected, so the bytes are those of the integer division.
// Writes four bytes.
__attribute__((target("avx2"))) inline void FinishPixel(__m256i sum, __m256i half, __m256d d, __m256d inverse,
                                                        uint8_t* out) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);  // 2^52 as a double's bits
  const __m256d magicD = _mm256_set1_pd(4503599627370496.0);
  const __m256d one = _mm256_set1_pd(1.0);
  sum = _mm256_add_epi64(sum, half);
  const __m256d t = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(sum, magic)), magicD);
  __m256d q = _mm256_floor_pd(_mm256_mul_pd(t, inverse));
  const __m256d r = _mm256_sub_pd(t, _mm256_mul_pd(q, d));
  q = _mm256_sub_pd(q, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), one));
  q = _mm256_add_pd(q, _mm256_and_pd(_mm256_cmp_pd(r, d, _CMP_GE_OQ), one));
  q = _mm256_min_pd(q, _mm256_set1_pd(255.0));
  const __m256i bits = _mm256_castpd_si256(_mm256_add_pd(q, magicD));
  const __m128i packed = _mm_shuffle_epi8(
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bits, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0))),
      _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const int32_t bytes = _mm_cvtsi128_si32(packed);
  std::memcpy(out, &bytes, 4);
}

__attribute__((target("avx2"))) inline __m256i Weighed(__m128i values, uint64_t weight) {
  return _mm256_mul_epu32(_mm256_cvtepu32_epi64(values), _mm256_set1_epi64x(static_cast<int64_t>(weight)));
}

// HorizontalPass and FinishRow in one, for one output row: the channels of a pixel in four
// 64-bit lanes. `column` holds the taps' padding (zeros) past its span, and `out` one byte
// past its C * taps bytes.
template <int Step, int C, bool Runs>
__attribute__((target("avx2"))) void HorizontalFinishWide(const uint32_t* column, const WideTaps& taps,
                                                          const RowDivisors& divisors, uint8_t* out) {
  static_assert(C == 3 || C == 4, "four lanes hold the channels of one pixel");
  const size_t n = taps.offset.size();
  const int32_t most = taps.most;
  const int32_t* offset = taps.offset.data();
  const int32_t* counts = taps.count.data();
  const uint64_t* weights = taps.weights.data();
  auto load = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (size_t j = 0; j < n; ++j) {
    const uint32_t* p = column + offset[j];
    __m256i sum;
    if (Runs) {
      const int32_t count = counts[j];
      const uint64_t* w = weights + 3 * j;
      // Two sums, so that each add waits for the one before the last.
      __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
      int32_t q = 1;
      for (; q + 2 < count; q += 2) {
        even = _mm_add_epi32(even, load(p + q * Step));
        odd = _mm_add_epi32(odd, load(p + (q + 1) * Step));
      }
      if (q + 1 < count) even = _mm_add_epi32(even, load(p + q * Step));
      sum = _mm256_add_epi64(_mm256_add_epi64(Weighed(load(p), w[0]), Weighed(_mm_add_epi32(even, odd), w[1])),
                             Weighed(load(p + (count - 1) * Step), w[2]));
    } else {
      const uint64_t* w = weights + j * most;
      sum = _mm256_setzero_si256();
      for (int32_t q = 0; q < most; ++q) sum = _mm256_add_epi64(sum, Weighed(load(p + q * Step), w[q]));
    }
    FinishPixel(sum, _mm256_set1_epi64x(divisors.half[j]), _mm256_set1_pd(divisors.denom[j]),
                _mm256_set1_pd(divisors.inverse[j]), out + j * C);
  }
}

// The rows of one row tap summed over the span, a pair of rows at a time.
void AccumulateTap(SourceRows& rows, uint8_t* pair, size_t span, const AxisMap::Tap& ty, const uint32_t* wy,
                   uint32_t* column) {
  for (int32_t q = 0; q < ty.count; q += 2) {
    const uint8_t* a = rows.Get(ty.first + q);
    if (q + 1 < ty.count) {
      // Decoded rows share one scratch buffer, so the first is copied before the second.
      if (rows.Scratch()) {
        std::memcpy(pair, a, span);
        a = pair;
      }
      AccumulateRows(column, a, wy[q], rows.Get(ty.first + q + 1), wy[q + 1], span, q == 0);
    } else {
      AccumulateRows(column, a, wy[q], a, 0, span, q == 0);
    }
  }
}

// Shrinking rows: each output row first sums its source rows over the whole width, a
// straight loop over bytes, and then takes the column taps once.
template <int Step, int C>
void VerticalFirst(const Surface& src, const Surface& dst, const AxisMap& mx, const AxisMap& my,
                   std::optional<Quantizer>& quantizer) {
  const size_t n = mx.taps.size();
  const size_t span = static_cast<size_t>(mx.sourceMax - mx.sourceMin + 1) * Step;
  SourceRows rows(src, mx.sourceMin, mx.sourceMax);
  static const bool wide = __builtin_cpu_supports("avx2");
  std::optional<WideTaps> wideTaps;
  std::unique_ptr<uint64_t[]> sums;
  if (wide) {
    uint64_t rowDenom = 0;
    for (const AxisMap::Tap& ty : my.taps) rowDenom = std::max<uint64_t>(rowDenom, ty.denom);
    wideTaps.emplace(mx, Step, rowDenom);
  } else {
    sums.reset(new uint64_t[n * C]);
  }
  // Zeros past the span, read by the padded taps and never written.
  std::unique_ptr<uint32_t[]> column(new uint32_t[span + (wide ? wideTaps->Padding(Step) : 0)]());
  std::unique_ptr<uint8_t[]> pair(rows.Scratch() ? new uint8_t[span] : nullptr);
  std::unique_ptr<uint8_t[]> out(new uint8_t[n * C + 1]);
  std::vector<const uint8_t*> run;
  RowDivisors divisors;
  for (size_t k = 0; k < my.taps.size(); ++k) {
    const AxisMap::Tap& ty = my.taps[k];
    const uint32_t* wy = my.weights.data() + ty.weightIndex;
    if (wide && !rows.Scratch() && RunFits(wy, ty.count)) {
      run.clear();
      for (int32_t q = 0; q < ty.count; ++q) run.push_back(rows.Get(ty.first + q));
      AccumulateRun(column.get(), run.data(), wy, ty.count, span);
    } else {
      AccumulateTap(rows, pair.get(), span, ty, wy, column.get());
    }
    if (wide) {
      divisors.Set(wideTaps->denom, ty.denom);
      if (wideTaps->runs) {
        HorizontalFinishWide<Step, C, true>(column.get(), *wideTaps, divisors, out.get());
      } else {
        HorizontalFinishWide<Step, C, false>(column.get(), *wideTaps, divisors, out.get());
      }
      EncodeRow(dst, my.destBegin + static_cast<int32_t>(k), mx.destBegin, static_cast<int32_t>(n), out.get(), C,
                quantizer ? &*quantizer : nullptr);
    } else {
      HorizontalPass<Step, C>(column.get(), mx, sums.get());
      FinishRow<C>(dst, mx, my, k, sums.get(), out.get(), quantizer);
    }
  }
}

// Enlarging rows: each source row is taken through the column taps once and kept while
// the output rows around it need it.
template <int Step, int C>
void HorizontalFirst(const Surface& src, const Surface& dst, const AxisMap& mx, const AxisMap& my,
                     std::optional<Quantizer>& quantizer) {
  const size_t n = mx.taps.size();
  const size_t width = n * C;
  SourceRows rows(src, mx.sourceMin, mx.sourceMax);

  // Two cached rows of horizontal sums hold the row pair of an interpolating tap.
  std::unique_ptr<uint32_t[]> cache(new uint32_t[2 * width]);
  int32_t cachedRow[2] = {-1, -1};
  uint64_t lastUse[2] = {0, 0};
  uint64_t clock = 0;
  auto horizontal = [&](int32_t y) -> const uint32_t* {
    ++clock;
    for (int s = 0; s < 2; ++s) {
      if (cachedRow[s] == y) {
        lastUse[s] = clock;
        return cache.get() + s * width;
      }
    }
    const int s = lastUse[0] <= lastUse[1] ? 0 : 1;
    lastUse[s] = clock;
    cachedRow[s] = y;
    uint32_t* h = cache.get() + s * width;
    HorizontalPass<Step, C>(rows.Get(y), mx, h);
    return h;
  };

  std::unique_ptr<uint64_t[]> acc(new uint64_t[width]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[width]);
  for (size_t k = 0; k < my.taps.size(); ++k) {
    const AxisMap::Tap& ty = my.taps[k];
    const uint32_t* wy = my.weights.data() + ty.weightIndex;
    uint64_t* __restrict sum = acc.get();
    std::fill(sum, sum + width, 0);
    for (int32_t q = 0; q < ty.count; ++q) {
      const uint32_t* __restrict h = horizontal(ty.first + q);
      const uint64_t w = wy[q];
      for (size_t i = 0; i < width; ++i) sum[i] += w * h[i];
    }
    FinishRow<C>(dst, mx, my, k, acc.get(), out.get(), quantizer);
  }
}

template <int Step, int C>
void WeightedBlit(const Surface& src, const Surface& dst, const AxisMap& mx, const AxisMap& my,
                  std::optional<Quantizer>& quantizer) {
  const int64_t sourceRows = static_cast<int64_t>(my.sourceMax) - my.sourceMin + 1;
  if (static_cast<int64_t>(my.taps.size()) < sourceRows) {
    VerticalFirst<Step, C>(src, dst, mx, my, quantizer);
  } else {
    HorizontalFirst<Step, C>(src, dst, mx, my, quantizer);
  }
}

void Normalize(int64_t& pos, int64_t& len, bool& mirror) {
  if (len < 0) {
    pos += len;
    len = -len;
    mirror = !mirror;
  }
}

}  // namespace

void Blit(const Surface& src, const BlitRect& from, const Surface& dst, const BlitRect& to, int mode) {
  BlitRect s = from, d = to;
  bool mirrorX = false, mirrorY = false;
  Normalize(s.x, s.w, mirrorX);
  Normalize(s.y, s.h, mirrorY);
  Normalize(d.x, d.w, mirrorX);
  Normalize(d.y, d.h, mirrorY);
  if (s.w == 0 || s.h == 0 || d.w == 0 || d.h == 0) return;
  const bool smooth = mode == HALFTONE;
  const AxisMap mx = BuildAxis(s.x, s.w, src.width, d.x, d.w, dst.width, mirrorX, smooth);
  if (mx.taps.empty()) return;
  const AxisMap my = BuildAxis(s.y, s.h, src.height, d.y, d.h, dst.height, mirrorY, smooth);
  if (my.taps.empty()) return;

  std::optional<Quantizer> quantizer;
  if (IsIndexed(dst.kind)) quantizer.emplace(dst.colors, dst.colorCount);

  if (mx.singleTaps && my.singleTaps) {
    GatherBlit(src, dst, mx, my, quantizer);
    return;
  }
  if (src.kind == PixelKind::kBgr24) {
    WeightedBlit<3, 3>(src, dst, mx, my, quantizer);
  } else if (src.kind == PixelKind::kBgra32 && dst.kind == PixelKind::kBgra32) {
    WeightedBlit<4, 4>(src, dst, mx, my, quantizer);
  } else {
    WeightedBlit<4, 3>(src, dst, mx, my, quantizer);
  }
}

}  // namespace compat::gdi
