/*
 * Reduces a 24-bit picture to few colours: a palette is built by median cut, then each pixel takes
 * its nearest entry. The cut counts pixels per coarse colour cell, copies the used cells to a list
 * and keeps splitting runs of that list; each final run, or box, yields its pixel-weighted mean
 * colour. Larger pictures remember the answers already found, which hold for one palette only.
 */
#include "imagelib/formats/GifPalette.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Keeps the top five bits of each byte, byte 0 highest: 255, 128, 8 gives 31 << 10 | 16 << 5 | 1 =
// 32257.
inline uint32_t CellOf(const uint8_t* p) {
  return (uint32_t{p[0]} >> 3) << 10 | (uint32_t{p[1]} >> 3) << 5 | (uint32_t{p[2]} >> 3);
}

inline uint32_t ColourKey(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

// Below this many pixels the nearest colour is searched for every pixel; above it the
// answer is remembered per exact colour, which a photo repeats many times.
constexpr uint64_t kMemoThreshold = 1u << 16;

// Nearest-colour answers by exact colour: one index byte per colour and a bit that says
// whether it is known.
class NearestMemo {
 public:
  bool Init() {
    // Left uninitialised, because an index byte is read only once its bit in known_ is set; those
    // bits do start at zero.
    index_.reset(new (std::nothrow) uint8_t[1u << 24]);
    known_.reset(new (std::nothrow) uint64_t[(1u << 24) / 64]());
    return index_ && known_;
  }
  int Find(const GifPalette& palette, const uint8_t* p) {
    const uint32_t key = ColourKey(p);
    // The key's upper bits choose the 64-bit word and its low six the bit: key 65 is bit 1 of word
    // 1.
    uint64_t& word = known_[key >> 6];
    const uint64_t bit = uint64_t{1} << (key & 63);
    if (!(word & bit)) {
      index_[key] = static_cast<uint8_t>(FindNearestPaletteColor(palette, p[0], p[1], p[2]));
      word |= bit;
    }
    return index_[key];
  }

 private:
  std::unique_ptr<uint8_t[]> index_;
  std::unique_ptr<uint64_t[]> known_;
};

}  // namespace

size_t GifRowBytes(uint32_t width, bool padded) {
  // A width of 5 gives 15 bytes, or 16 when padded; the widening to size_t comes before the
  // multiplication.
  const size_t row = size_t{width} * 3;
  return padded ? (row + 3) & ~size_t{3} : row;
}

bool CompareChannel0(const GifHistogramCell& a, const GifHistogramCell& b) { return a.colour[0] < b.colour[0]; }
bool CompareChannel1(const GifHistogramCell& a, const GifHistogramCell& b) { return a.colour[1] < b.colour[1]; }
bool CompareChannel2(const GifHistogramCell& a, const GifHistogramCell& b) { return a.colour[2] < b.colour[2]; }
bool CompareBoxPixels(const GifColorBox& a, const GifColorBox& b) { return a.pixels > b.pixels; }

uint32_t QuantizeHistogram(GifHistogramCell* cells, const uint8_t* source, uint32_t width, uint32_t height,
                           bool padded) {
  std::memset(cells, 0, sizeof(GifHistogramCell) * kGifHistogramCells);
  const size_t rowBytes = GifRowBytes(width, padded);
  uint32_t used = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = source + rowBytes * y;
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      GifHistogramCell& cell = cells[CellOf(p)];
      // A zero count marks an unused cell. Its first pixel supplies the colour that stands for the
      // whole cell, and later pixels only raise the count.
      if (cell.count == 0) {
        std::memcpy(cell.colour, p, 3);
        ++used;
      }
      ++cell.count;
    }
  }
  return used;
}

void QuantizeMedianCut(GifPalette& palette, const uint8_t* source, int paletteSize, uint32_t width,
                       uint32_t height, bool padded) {
  std::unique_ptr<GifHistogramCell[]> cells(new (std::nothrow) GifHistogramCell[kGifHistogramCells]);
  if (!cells) return;
  const uint32_t used = QuantizeHistogram(cells.get(), source, width, height, padded);
  if (used == 0) return;

  try {
    // The used cells in cell order, each a copy that the box sorts may move about.
    std::vector<GifHistogramCell> list;
    list.reserve(used);
    for (int i = 0; i < kGifHistogramCells; ++i)
      if (cells[i].count) list.push_back(cells[i]);
    cells.reset();

    std::vector<GifColorBox> boxes;
    boxes.reserve(kGifMaxBoxes);
    boxes.push_back({0, used, uint64_t{width} * height});
    // A paletteSize of 256 allows 255 boxes; 2 or less leaves the starting box unsplit.
    const size_t maxBoxes = static_cast<size_t>(std::clamp(paletteSize, 1, kGifMaxBoxes) - 1);

    while (boxes.size() < maxBoxes) {
      // The boxes are kept sorted by falling pixel count, so the first with two cells is the most
      // populous one that can still be split.
      auto box = std::find_if(boxes.begin(), boxes.end(), [](const GifColorBox& b) { return b.cells >= 2; });
      if (box == boxes.end()) break;
      const auto begin = list.begin() + box->first;
      const auto end = begin + box->cells;

      int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      for (auto c = begin; c != end; ++c) {
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min<int>(lo[k], c->colour[k]);
          hi[k] = std::max<int>(hi[k], c->colour[k]);
        }
      }
      // Weighted by how much the eye minds an error in blue, green and red.
      const int range0 = (hi[0] - lo[0]) * 1;
      const int range1 = (hi[1] - lo[1]) * 6;
      const int range2 = (hi[2] - lo[2]) * 3;
      // On a tie channel 0 wins, then channel 1: spreads of 60, 10 and 20 all weigh 60, so the run
      // is sorted by channel 0.
      if (range0 >= range1 && range0 >= range2)
        std::stable_sort(begin, end, CompareChannel0);
      else if (range1 < range2)
        std::stable_sort(begin, end, CompareChannel2);
      else
        std::stable_sort(begin, end, CompareChannel1);

      uint64_t sum = 0;
      uint32_t taken = 0;
      for (auto c = begin; c != end; ++c) {
        sum += c->count;
        ++taken;
        // Stops at half the pixels, or earlier so that one cell is left for the other box. Counts
        // 1, 2, 10 reach only 3 of 13 after two cells, yet the split falls there.
        if (sum * 2 >= box->pixels || taken == box->cells - 1) break;
      }
      // Built before the box is shrunk, because it needs the old cell and pixel totals.
      const GifColorBox rest{box->first + taken, box->cells - taken, box->pixels - sum};
      box->cells = taken;
      box->pixels = sum;
      boxes.push_back(rest);
      std::stable_sort(boxes.begin(), boxes.end(), CompareBoxPixels);
    }

    for (size_t i = 0; i < boxes.size(); ++i) {
      const GifColorBox& box = boxes[i];
      uint64_t total[3] = {0, 0, 0};
      // Each cell weighs by its pixels: value 10 with count 3 and value 50 with count 1 average to
      // 80 / 4 = 20.
      for (uint32_t c = box.first; c < box.first + box.cells; ++c)
        for (int k = 0; k < 3; ++k) total[k] += uint64_t{list[c].colour[k]} * list[c].count;
      for (int k = 0; k < 3; ++k)
        palette.plane[k][i] = static_cast<uint8_t>(box.pixels ? total[k] / box.pixels : 0);
    }
  } catch (const std::bad_alloc&) {
    // No memory: the palette stays as it is (black where nothing was filled).
  }
}

int FindNearestPaletteColor(const GifPalette& palette, uint8_t b0, uint8_t b1, uint8_t b2) {
  int best = 0;
  int bestDistance = 0x7FFFFFFF;
  // Unfilled entries take part as well, so a dark pixel may turn black although no box produced
  // black.
  for (int i = 0; i < 256; ++i) {
    const int d0 = palette.plane[0][i] - b0;
    const int d1 = palette.plane[1][i] - b1;
    const int d2 = palette.plane[2][i] - b2;
    const int distance = d0 * d0 + d1 * d1 + d2 * d2;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
      if (distance == 0) break;
    }
  }
  return best;
}

void ReduceColors(uint8_t* destination, const uint8_t* source, int paletteSize, uint32_t width,
                  uint32_t height, bool padded) {
  const size_t rowBytes = GifRowBytes(width, padded);
  // Also zeroes the row padding. It runs before the source is read, so the two buffers must not
  // overlap.
  std::memset(destination, 0, rowBytes * height);
  GifPalette palette;
  std::memset(&palette, 0, sizeof palette);
  QuantizeMedianCut(palette, source, paletteSize, width, height, padded);

  NearestMemo memo;
  // The memo's tables are allocated only above the threshold: 256 x 256 pixels still search
  // directly. If the allocation fails, the direct search gives the same colours.
  const bool useMemo = uint64_t{width} * height > kMemoThreshold && memo.Init();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = source + rowBytes * y;
    uint8_t* d = destination + rowBytes * y;
    for (uint32_t x = 0; x < width; ++x, s += 3, d += 3) {
      const int i = useMemo ? memo.Find(palette, s) : FindNearestPaletteColor(palette, s[0], s[1], s[2]);
      d[0] = palette.plane[0][i];
      d[1] = palette.plane[1][i];
      d[2] = palette.plane[2][i];
    }
  }
}
