// Copying and stretching between two surfaces. The work is separable: one table of source
// taps per destination column and one per destination row, so each source row is read
// once per use and every pixel costs a few multiply-adds.
#pragma once

#include <cstdint>
#include <vector>

#include "compat/gdi/surface.h"

namespace compat::gdi {

// A rectangle as the caller gave it; a negative width or height runs the other way.
struct BlitRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
};

// The source taps of one axis. Destination coordinates destBegin .. destBegin + taps.size()
// - 1 are written; tap k reads source coordinates first .. first + count - 1 with weights
// summing to denom.
struct AxisMap {
  struct Tap {
    int32_t first;
    int32_t count;
    uint32_t weightIndex;
    uint32_t denom;
  };
  int32_t destBegin = 0;
  std::vector<Tap> taps;
  std::vector<uint32_t> weights;
  int32_t sourceMin = 0;
  int32_t sourceMax = -1;
  bool singleTaps = true;  // every tap reads one source pixel
};

// Builds the taps for source span [s0, s0 + sl) of a bitmap side sourceLimit drawn onto
// destination span [d0, d0 + dl) of a side destLimit (both lengths positive). `smooth`
// averages the covered area when shrinking and interpolates when enlarging; otherwise each
// destination pixel takes the source pixel under its centre. Destination pixels outside
// the destination, or whose source lies wholly outside the source, get no tap.
AxisMap BuildAxis(int64_t s0, int64_t sl, int32_t sourceLimit, int64_t d0, int64_t dl, int32_t destLimit,
                  bool mirror, bool smooth);

// Draws `from` of src onto `to` of dst. The stretch mode HALFTONE smooths, every other mode
// picks pixels. The two surfaces must not share memory.
void Blit(const Surface& src, const BlitRect& from, const Surface& dst, const BlitRect& to, int mode);

}  // namespace compat::gdi
