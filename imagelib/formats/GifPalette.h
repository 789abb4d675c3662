// The GIF writer's own colour reduction: a median cut over a 5-5-5 histogram of the
// picture, then every pixel replaced by its nearest palette colour. giflib's quantiser
// then only has to index a picture that already holds few colours.
//
// Pictures are 24-bit rows of bytes 0, 1, 2 per pixel (B, G, R), each row padded to a
// multiple of 4 bytes when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Three planes of 256 bytes: byte 0, byte 1 and byte 2 of each colour.
struct GifPalette {
  uint8_t plane[3][256];
};

// One histogram cell: the first exact colour that fell into it and its pixel count.
struct GifHistogramCell {
  uint8_t colour[3];
  uint32_t count;
};

// A run of used cells (indices into the list of used cells) and their pixel total.
struct GifColorBox {
  uint32_t first;
  uint32_t cells;
  uint64_t pixels;
};

inline constexpr int kGifHistogramCells = 32 * 32 * 32;
inline constexpr int kGifMaxBoxes = 256;

// Bytes of one row of a 24-bit picture.
size_t GifRowBytes(uint32_t width, bool padded);

// Fills `cells` (kGifHistogramCells entries, zeroed first) and gives the number of cells used.
uint32_t QuantizeHistogram(GifHistogramCell* cells, const uint8_t* source, uint32_t width, uint32_t height,
                           bool padded);

// Median cut into at most paletteSize - 1 boxes; the entries beyond the boxes stay black.
void QuantizeMedianCut(GifPalette& palette, const uint8_t* source, int paletteSize, uint32_t width,
                       uint32_t height, bool padded);

// The entry of all 256 with the smallest squared distance; the first minimum wins.
int FindNearestPaletteColor(const GifPalette& palette, uint8_t b0, uint8_t b1, uint8_t b2);

bool CompareChannel0(const GifHistogramCell& a, const GifHistogramCell& b);
bool CompareChannel1(const GifHistogramCell& a, const GifHistogramCell& b);
bool CompareChannel2(const GifHistogramCell& a, const GifHistogramCell& b);
// Larger pixel counts first.
bool CompareBoxPixels(const GifColorBox& a, const GifColorBox& b);

// Writes into `destination` (same layout as `source`) the source with every pixel
// replaced by its nearest colour of a palette of at most paletteSize colours.
void ReduceColors(uint8_t* destination, const uint8_t* source, int paletteSize, uint32_t width,
                  uint32_t height, bool padded);
